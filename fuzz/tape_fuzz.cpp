// Whole-tape receives: several files in a row, each sent in one of the
// built-in codings, with damage from the input, read back file after file
// as `receive --all` does (going on where each receive stopped reading) and
// saved under automatic saving.
//
// Input: byte 0 chooses the receive coding (0 automatic recognition, 1..6);
// then records of [coding 1..5, kind 0..5, length, length bytes of data, a
// pause in tenths of a second]; after the records, pairs of bytes damage the
// signal (a position scaled to the tape and a sample value).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/transfer.h"
#include "engine/wave_file.h"
#include "files/kc_files.h"
#include "files/save_received.h"
#include "fuzz/fuzz_support.h"

using namespace bandix;
using namespace bandix::fuzz;

namespace {

constexpr auto InputBudget = std::chrono::seconds(4);

const std::string &WorkDir() { return fuzz::WorkDir("tape"); }

// The samples that the encoder of a send coding writes for these bytes.
std::vector<std::uint8_t> Encode(int coding, int kind, const std::vector<std::uint8_t> &bytes) {
    const std::string path = WorkDir() + "/send.wav";
    CurrentFileType = static_cast<std::uint8_t>(kind);
    SendRequest request;
    request.routine = BuiltInSendRoutine(coding);
    request.waveOutId = WaveFileId;
    request.waveFilePath = path;
    request.data = bytes;
    const SendResult sent = Send(request);
    ReleaseTransfer();
    std::vector<std::uint8_t> samples;
    if (!sent.succeeded())
        return samples;
    WaveFileReader reader;
    if (reader.open(path) == 0) {
        samples.resize(reader.dataBytes());
        samples.resize(reader.read(samples.data(), samples.size()));
    }
    Require(samples.size() >= LeastSendSamples(coding, bytes.size()));
    std::filesystem::remove(path);
    return samples;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const int receiveCoding = data[0] % 7;
    std::size_t at = 1;
    std::vector<std::uint8_t> tape(2205, 128);
    for (int files = 0; files < 4 && at + 3 <= size; ++files) {
        const int coding = data[at] % 5 + 1;
        const int kind = data[at + 1] % 6;
        const std::size_t length = std::min<std::size_t>(data[at + 2] * 4u, size - at - 3);
        at += 3;
        std::vector<std::uint8_t> bytes(data + at, data + at + length);
        at += length;
        if (bytes.empty())
            bytes.push_back(0);
        const std::vector<std::uint8_t> samples = Encode(coding, kind, bytes);
        tape.insert(tape.end(), samples.begin(), samples.end());
        const std::size_t pause = at < size ? data[at++] % 20 : 5;
        tape.insert(tape.end(), pause * 2205 + 1, 128);
    }
    for (; at + 2 <= size; at += 2)
        tape[data[at] * (tape.size() - 1) / 255] = data[at + 1];

    // Receive as `receive --all` does: file after file until the tape ends.
    WaveInputSamples = tape.data();
    WaveInputCount = tape.size();
    Z1013WholeMode = receiveCoding == 6;
    SaveOptions save;
    save.autoSave = true;
    save.directory = WorkDir();
    SilentUi ui;
    const auto begin = std::chrono::steady_clock::now();
    std::uint64_t start = 0;
    for (int round = 0; round < 64; ++round) {
        ReceiveRequest request;
        request.routine = BuiltInReceiveRoutine(receiveCoding);
        request.waveInId = WaveFileId;
        request.start = start;
        request.fileType = FileTypeDump;
        bool cancelled = false;
        const ReceiveResult got = ReceiveWithin(request, begin, InputBudget, &cancelled);
        Require(got.stopped <= tape.size());
        if (got.succeeded() && got.bytes > 0) {
            const std::optional<std::int32_t> announced =
                AnnouncedReceivedBytes(DataStoreBytes(), got.bytes, got.fileType, got.z1013HeaderKind);
            Require(!announced || *announced >= 0);
            const SaveResult saved = SaveReceivedData(ui, save);
            Require(saved.saved);
            Require(std::filesystem::path(saved.path).parent_path() == WorkDir());
            std::filesystem::remove(saved.path);
        }
        ReleaseTransfer();
        if (!got.succeeded() || cancelled || got.stopped <= start)
            break;
        start = got.stopped;
    }
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    Z1013WholeMode = false;
    // Nothing but what was saved and removed again: no temporary file stays.
    Require(std::filesystem::is_empty(WorkDir()));
    return 0;
}
