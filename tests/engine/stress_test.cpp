// Many transfers in a row over the wave file, each cancelled somewhere.
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/data_store.h"
#include "engine/state.h"
#include "engine_run.h"

namespace bandix {
namespace {
using namespace test;

constexpr int Transfers = 1000;
constexpr int ReceiveSwings = 2000;  // of 9 samples: the file holds 20000
constexpr int SendSwings = 3000;     // 27000 samples, not a whole number of buffers

std::atomic<int> CancelAtSwing;      // the routine cancels itself here (-1: never)
std::atomic<bool> Completed;

void Receive() {
    for (int i = 0; i < ReceiveSwings; ++i) {
        if (i == CancelAtSwing)
            CancelTransfer();
        ReadSwing();
    }
    Completed = true;
}

void Send() {
    for (int i = 0; i < SendSwings; ++i) {
        if (i == CancelAtSwing)
            CancelTransfer();
        WriteSwing(9);
    }
    Completed = true;
}

TEST(TransferStress, ThousandCancelledTransfers) {
    TempDir dir;
    std::vector<std::uint8_t> square;
    for (int k = 0; k < 20000 / 18 + 1; ++k)
        square = square + Steady(9, 200) + Steady(9, 50);
    square.resize(20000);
    WriteWave(dir.file("in.wav"), square);
    const std::string out = dir.file("out.wav");

    std::mt19937 random(20240611);
    int cancelledByOwner = 0, completed = 0;
    for (int t = 0; t < Transfers; ++t) {
        SCOPED_TRACE("transfer " + std::to_string(t));
        const bool send = t % 2 == 1;
        const bool fromMemory = t % 4 == 2;
        const bool ownerCancels = random() % 2 == 0;
        const int swings = send ? SendSwings : ReceiveSwings;
        // A point inside the transfer, or now and then one behind its end.
        CancelAtSwing = ownerCancels ? -1 : static_cast<int>(random() % (swings + swings / 8));
        const auto ownerDelay = std::chrono::microseconds(random() % 400);
        Completed = false;

        RecordingObserver obs;
        bool started = send ? BeginSend(Send, out, obs)
                     : fromMemory ? BeginReceiveSamples(Receive, square, obs)
                                  : BeginReceive(Receive, dir.file("in.wav"), obs);
        ASSERT_TRUE(started);
        if (ownerCancels) {
            auto until = std::chrono::steady_clock::now() + ownerDelay;
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            cancelledByOwner += CancelTransfer();
        }
        ASSERT_TRUE(obs.waitForEnd(10000)) << "the transfer hangs";
        EndRun();
        ASSERT_EQ(obs.endMessages(), 1);
        ASSERT_FALSE(obs.openFailure().has_value());
        ASSERT_TRUE(obs.doneFlag().has_value());
        const int flag = *obs.doneFlag();
        // A success is exactly a routine that got to its end and, for a
        // send, a complete file; a failure leaves no file behind.
        if (flag == 1) {
            ASSERT_TRUE(Completed);
            ++completed;
        }
        if (send) {
            if (flag == 1)
                // the swings, the closing wave of 2 x 9, the quiet tail of 441
                // and the pad byte behind the odd data chunk
                ASSERT_EQ(std::filesystem::file_size(out), 44u + SendSwings * 9 + 2 * 9 + 441 + 1);
            else
                ASSERT_FALSE(std::filesystem::exists(out));
        }
        std::filesystem::remove(out);
    }
    EXPECT_EQ(EngineMemoryInUse(), 0u);
    // Both kinds of end happened, and the owner's cancels did reach tasks.
    EXPECT_GT(completed, 0);
    EXPECT_LT(completed, Transfers);
    EXPECT_GT(cancelledByOwner, 0);
}

} // namespace
} // namespace bandix
