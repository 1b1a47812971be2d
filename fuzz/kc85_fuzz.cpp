// Arbitrary bytes through the wave file reader and a KC85 standard receive.
//
// Byte 0 chooses how the rest reaches the decoder: as the whole wave file
// (0), as samples read from memory (1), or as swing lengths read from memory
// (2: each byte a half-wave of 1..64 samples, the polarity alternating), which
// lets the fuzzer build leaders, separators and blocks directly.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "engine/wave_file.h"
#include "fuzz/fuzz_support.h"

using namespace bandix;
using namespace bandix::fuzz;

namespace {

// Longest a single input may take; a receive from a file always ends at the
// end of its data, so this only guards against a decoder that stops reading.
constexpr auto InputBudget = std::chrono::seconds(2);

// Every status line the decoder shows fits the status line.
class StatusCheck : public TransferObserver {
public:
    void transferDone(int) override {}
    void showStatus() override {
        std::string text = StatusTextCp1252();
        Require(text.size() <= 31);
    }
    void openFailed(int) override {}
};

const std::string &WavePath() {
    static const std::string *path = [] {
        char pattern[] = "/tmp/bandix-fuzz-kc85-XXXXXX";
        char *made = mkdtemp(pattern);
        Require(made != nullptr);
        auto *p = new std::string(std::string(made) + "/BANDIX.WAV");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(WavePath()).parent_path(), ec);
        });
        return p;
    }();
    return *path;
}

std::vector<std::uint8_t> SwingSamples(const std::uint8_t *swings, std::size_t count) {
    std::vector<std::uint8_t> samples;
    bool high = true;
    for (std::size_t i = 0; i < count; ++i, high = !high)
        samples.insert(samples.end(), (swings[i] & 0x3F) + 1u, high ? 200 : 56);
    return samples;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // The wave file goes through the file; samples are read from memory.
    std::vector<std::uint8_t> samples;
    switch (data[0] % 3) {
    case 0: {
        std::ofstream out(WavePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
        Require(out.good());
        break;
    }
    case 1: samples.assign(data + 1, data + size); break;
    default: samples = SwingSamples(data + 1, size - 1); break;
    }
    static const std::uint8_t none[1] = {128};
    WaveInputSamples = data[0] % 3 == 0 ? nullptr : samples.empty() ? none : samples.data();
    WaveInputCount = samples.size();

    StatusCheck observer;
    ReceiveRequest request;
    request.routine = ReceiveKC85;
    request.observer = &observer;
    request.waveInId = WaveFileId;
    request.waveFilePath = WavePath();
    request.readAttempts = 4;
    const auto begin = std::chrono::steady_clock::now();
    const ReceiveResult got = ReceiveWithin(request, begin, InputBudget);
    Require(got.bytes % 128 == 0);
    ReleaseTransfer();
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    return 0;
}
