/*
 * Builds test tapes as 8-bit samples and reads an encoder's swings back into blocks. A wave is two
 * swings of opposite level, so the level afterwards is what it was before, and bytes, blocks and
 * the tail are strung together from such waves. By default 21 samples make a leader wave or a one
 * bit, 11 a zero bit, and 39 a separator or byte end. The reader takes the same lengths apart
 * again.
 */
#include "signal.h"

#include <cstring>

#include "engine/state.h"

namespace bandix::test {

Signal::Signal() {
    swing(40);
    swing(40);
}

void Signal::swing(int n) {
    samples.insert(samples.end(), static_cast<std::size_t>(n), high ? 200 : 56);
    high = !high;
}

void Signal::wave(int n) {
    // An odd length puts its extra sample into the second swing: 21 becomes 10 and 11.
    swing(n / 2);
    swing(n - n / 2);
}

void Signal::waves(int n, int count) {
    for (int i = 0; i < count; ++i)
        wave(n);
}

void Signal::byte(std::uint8_t value) {
    for (int bit = 0; bit < 8; ++bit)
        wave((value >> bit) & 1 ? oneWave : zeroWave);
    wave(39);
}

void Signal::block(std::uint8_t number, const Block &data, bool goodCheck, int leader) {
    waves(21, leader);
    wave(39);
    byte(number);
    for (std::uint8_t b : data)
        byte(b);
    byte(static_cast<std::uint8_t>(CheckSum(data) + (goodCheck ? 0 : 1)));
}

void Signal::end() { waves(21, 4); }

std::uint8_t CheckSum(const Block &data) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : data)
        sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

std::vector<SentBlock> ParseKC85Signal(const std::vector<int> &swings) {
    std::vector<SentBlock> blocks;
    std::size_t i = 0;
    auto nextWave = [&]() -> int {
        if (i + 1 >= swings.size()) {
            ADD_FAILURE() << "signal ends inside a block";
            i = swings.size();
            return 0;
        }
        int w = swings[i] + swings[i + 1];
        i += 2;
        return w;
    };
    auto nextByte = [&]() -> std::uint8_t {
        unsigned v = 0;
        for (int bit = 0; bit < 8; ++bit) {
            int w = nextWave();
            EXPECT_TRUE(w == 21 || w == 11) << "bit wave " << w;
            if (w == 21)
                v |= 1u << bit;
        }
        EXPECT_EQ(nextWave(), 39) << "byte end wave";
        return static_cast<std::uint8_t>(v);
    };
    while (i + 1 < swings.size() && !::testing::Test::HasFailure()) {
        SentBlock b;
        int w;
        // The 0 that nextWave gives at the end of the swings stops this loop too, so leader waves
        // behind the last block count as a failure.
        while ((w = nextWave()) == 21)
            ++b.leader;
        EXPECT_EQ(w, 39) << "separator of block " << blocks.size();
        b.number = nextByte();
        for (auto &d : b.data)
            d = nextByte();
        b.check = nextByte();
        blocks.push_back(b);
    }
    return blocks;
}

TransferResult ReceiveSignal(TransferRoutine routine, const Signal &signal, int readAttempts) {
    SignalLevel = 0;
    return RunReceiveSamples(routine, signal.samples, readAttempts);
}

namespace {
// RunBody takes no argument, so the body reaches it through this variable.
std::function<void()> Body;
void RunBody() { Body(); }
} // namespace

TransferResult RunInTask(std::function<void()> body) {
    Body = std::move(body);
    return RunReceiveSamples(RunBody, std::vector<std::uint8_t>(64, 128));
}

} // namespace bandix::test
