/*
 * Checks reading and writing of wave files, both through the reader alone and through whole
 * transfers. For reading, files are put together byte by byte from chunks, including wrong and
 * truncated ones, and must be refused with a code or deliver exactly their samples. For writing, a
 * send's file is compared with a header built here, and a send that fails or is cancelled must
 * leave no file behind. The last tests pin down where a cancel takes effect and where a receive
 * starts. Input start, memory limit and process limits outlast a single transfer, so a test that
 * needs other values sets them around its run.
 */
#include <filesystem>
#include <numeric>
#include <optional>
#include <signal.h>
#include <sys/resource.h>

#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/wave_file.h"
#include "engine_run.h"
#include "support/swings.h"

namespace bandix {
namespace {
using namespace test;
using Bytes = std::vector<std::uint8_t>;

// Writes the low n bytes of v, lowest first, as RIFF files store their numbers: 22050 in 4 bytes
// becomes 0x22, 0x56, 0, 0.
void PutLe(Bytes &b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Chunk {
    std::string id;
    Bytes body;
    // Lets the size field disagree with the body, which is still written whole.
    std::optional<std::uint32_t> declared = {};  // size field, when not the body's size
};

// A body of odd length gets a zero byte behind it that its own size field does not count but the
// RIFF size does: a chunk with 3 bytes says 3 and takes up 4. The RIFF size also covers the 4
// bytes of the form type, so without chunks it is 4.
Bytes Riff(const std::vector<Chunk> &chunks, const char *riffId = "RIFF", const char *form = "WAVE",
           std::optional<std::uint32_t> riffSize = {}) {
    Bytes inner(form, form + 4);
    for (const Chunk &c : chunks) {
        inner.insert(inner.end(), c.id.begin(), c.id.end());
        PutLe(inner, c.declared.value_or(static_cast<std::uint32_t>(c.body.size())), 4);
        inner.insert(inner.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1)
            inner.push_back(0);
    }
    Bytes f(riffId, riffId + 4);
    PutLe(f, riffSize.value_or(static_cast<std::uint32_t>(inner.size())), 4);
    f.insert(f.end(), inner.begin(), inner.end());
    return f;
}

Bytes Fmt(int tag, int channels, int rate, int bits) {
    Bytes b;
    // Bytes per frame: 1 for mono with 8 bits, 2 for stereo with 8 bits. The byte rate is derived
    // from it, so a format the reader must refuse is still consistent in itself.
    int align = channels * bits / 8;
    PutLe(b, tag, 2);
    PutLe(b, channels, 2);
    PutLe(b, rate, 4);
    PutLe(b, rate * align, 4);
    PutLe(b, align, 2);
    PutLe(b, bits, 2);
    return b;
}

const Bytes Fixed = Fmt(1, 1, 22050, 8);
// Ends before the bits per sample, the last field of the 16 bytes.
const Bytes Fixed14(Fixed.begin(), Fixed.begin() + 14);
// The two zero bytes are the size of a format extension that is empty.
const Bytes Fixed18 = Fixed + Bytes{0, 0};

// Twenty samples of a square wave: swings of 1 to 4, none saturating.
const Bytes Signal = {50, 200, 200, 50, 50, 50, 200, 200, 200, 200,
                      50, 200, 50, 50, 200, 200, 200, 50, 50, 200};
// An INFO list with one ISFT entry: 3 bytes of text with its zero, then a pad byte, 16 bytes in
// all.
const Bytes ListBody = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 0, 0};

Bytes Cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

struct FormatCase {
    const char *name;
    Bytes file;
    // What opening must return: 0 when the file is accepted, 8 when it is refused.
    int code;
    Bytes samples;  // delivered when accepted
};

// Sizes are chosen to hit one check each. Cutting at 30 leaves 10 of the 16 format bytes, since 20
// bytes of heads come first; the size 0xFFFFFFF0 is -16 when read as signed. A data size of 1000
// with 20 bytes present must still deliver those 20.
const FormatCase FormatCases[] = {
    {"plain file", Riff({{"fmt ", Fixed}, {"data", Signal}}), 0, Signal},
    {"first chunk not RIFF", Riff({{"fmt ", Fixed}, {"data", Signal}}, "RIFX"), 8, {}},
    {"form type not WAVE", Riff({{"fmt ", Fixed}, {"data", Signal}}, "RIFF", "AVI "), 8, {}},
    {"empty file", {}, 8, {}},
    {"only the RIFF chunk head", Cut(Riff({}), 8), 8, {}},
    {"no format chunk", Riff({{"data", Signal}}), 8, {}},
    {"format chunk of 14 bytes", Riff({{"fmt ", Fixed14}, {"data", Signal}}), 8, {}},
    {"format chunk of negative size", Riff({{"fmt ", Fixed, 0xFFFFFFF0u}, {"data", Signal}}), 8, {}},
    {"file ends inside the format", Cut(Riff({{"fmt ", Fixed}}), 30), 8, {}},
    {"44100 Hz", Riff({{"fmt ", Fmt(1, 1, 44100, 8)}, {"data", Signal}}), 8, {}},
    {"stereo", Riff({{"fmt ", Fmt(1, 2, 22050, 8)}, {"data", Signal}}), 8, {}},
    {"16 bits", Riff({{"fmt ", Fmt(1, 1, 22050, 16)}, {"data", Signal}}), 8, {}},
    {"not PCM", Riff({{"fmt ", Fmt(3, 1, 22050, 8)}, {"data", Signal}}), 8, {}},
    {"format chunk of 18 bytes", Riff({{"fmt ", Fixed18}, {"data", Signal}}), 0, Signal},
    {"no data chunk", Riff({{"fmt ", Fixed}, {"LIST", ListBody}}), 8, {}},
    {"data chunk before the format", Riff({{"data", Signal}, {"fmt ", Fixed}}), 8, {}},
    {"odd chunk between format and data", Riff({{"fmt ", Fixed}, {"junk", {1, 2, 3}}, {"data", Signal}}), 0, Signal},
    {"LIST chunk behind the data", Riff({{"fmt ", Fixed}, {"data", Signal}, {"LIST", ListBody}}), 0, Signal},
    {"data size 0 reads to the end", Riff({{"fmt ", Fixed}, {"data", Signal, 0u}}), 0, Signal},
    {"data cut off", Riff({{"fmt ", Fixed}, {"data", Signal, 1000u}}), 0, Signal},
    {"cut off while being written", Riff({{"fmt ", Fixed}, {"data", Signal, 0u}}, "RIFF", "WAVE", 0u), 0, Signal},
};

TEST(WaveFile, ChecksAndDataOfAFileToRead) {
    for (const FormatCase &c : FormatCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("in.wav");
        WriteFileBytes(path, c.file);

        WaveFileReader reader;
        ASSERT_EQ(reader.open(path), c.code);
        reader.close();
        if (c.code == 0) {
            EXPECT_EQ(ReadWaveSamples(path), c.samples);
        }

        // The same through a receive: the code, or every sample as swings.
        PrepareSwingRecord({.level = -78});
        auto r = RunReceive(RecordSwings, path);
        EXPECT_EQ(r.endMessages, 1);
        if (c.code != 0) {
            EXPECT_EQ(r.openFailed, c.code);
            EXPECT_FALSE(r.done.has_value());
        } else {
            // No limit was set for the record, so the routine reads on until the samples run out,
            // and that ends a receive as a failure even for an accepted file.
            EXPECT_EQ(r.done, 0);
            const std::vector<std::uint16_t> &swings = RecordedSwings();
            ASSERT_GE(swings.size(), 2u);
            // The last two entries are the 65535s that mark the end of the recording. The swings
            // before them must add up to the number of samples, so a lost sample or a byte taken
            // from a neighbouring chunk would show.
            std::size_t total = std::accumulate(swings.begin(), swings.end() - 2, std::size_t{0});
            EXPECT_EQ(total, c.samples.size());
        }
    }
}

TEST(WaveFile, MissingFileIsCode5) {
    TempDir dir;
    WaveFileReader reader;
    EXPECT_EQ(reader.open(dir.file("none.wav")), 5);
}

// --- the file a send writes ----------------------------------------------------

std::int16_t SendLength;

void WriteSamples() {
    // Cuts the length into swings of 1000 and a rest, and the rest decides the closing wave: 5001
    // ends with a swing of 1, which is raised to 4, and 4096 ends with one of 96. A length of 0
    // writes nothing.
    for (std::int16_t left = SendLength; left > 0; left = static_cast<std::int16_t>(left - 1000))
        WriteSwing(std::min<std::int16_t>(left, 1000));
}

TEST(WaveFile, SendWritesACompleteFile) {
    // The routine's samples, then the end every send gets: a closing wave of
    // two swings as long as the last swing (at least 4) and 441 samples of quiet.
    const struct {
        std::int16_t written;
        std::uint32_t n;   // in the file
    } cases[] = {{5000, 5000 + 2 * 1000 + 441}, {5001, 5001 + 2 * 4 + 441}, {4096, 4096 + 2 * 96 + 441}, {0, 0}};
    for (const auto &c : cases) {
        const std::uint32_t n = c.n;
        SCOPED_TRACE(n);
        TempDir dir;
        std::string path = dir.file("out.wav");
        SendLength = c.written;
        RecordingObserver obs;
        ASSERT_TRUE(BeginSend(WriteSamples, path, obs));
        ASSERT_TRUE(obs.waitForEnd());
        EndRun();
        EXPECT_EQ(obs.doneFlag(), 1);

        // A data chunk of odd length is padded: 5000 written samples make 7441 in the file, so one
        // zero byte follows.
        std::uint32_t pad = n & 1;
        Bytes file = ReadFileBytes(path);
        ASSERT_EQ(file.size(), 44u + n + pad);
        Bytes header = {'R', 'I', 'F', 'F'};
        // 36 is the form type with 4 bytes, the format chunk with 8 and 16, and the head of the
        // data chunk with 8. The pad byte counts here but not in the data size below.
        PutLe(header, 36 + n + pad, 4);
        header = header + Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0} + Fixed;
        header = header + Bytes{'d', 'a', 't', 'a'};
        PutLe(header, n, 4);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), header);
        if (pad) {
            EXPECT_EQ(file.back(), 0);
        }
        // Read back: the samples and nothing else (the pad byte lies
        // outside the data chunk).
        Bytes samples = ReadWaveSamples(path);
        EXPECT_EQ(samples, Bytes(file.begin() + 44, file.begin() + 44 + n));
    }
}

void WriteThenFail() {
    // More than one buffer of 4096 samples, so part of the signal has been handed over before the
    // routine fails.
    SendLength = 5000;
    WriteSamples();
    EndTransfer(0);
}

// Counts the swings whose WriteSwing came back; the call that ends the routine is not counted.
int Written;
void CancelThenWrite() {
    CancelTransfer();
    for (Written = 0;; ++Written)
        WriteSwing(1);
}

// More than the file's own buffer holds.
void WriteLots() {
    for (int i = 0; i < 1000; ++i)
        WriteSwing(1000);
}

// A failed or cancelled send leaves no file, not even the recording that
// was there before it.
struct FailedSend {
    const char *name;
    TransferRoutine routine;
    // In bytes; SIZE_MAX leaves the engine's memory unlimited.
    std::size_t memoryLimit;
    rlim_t fileSizeLimit;
};

TEST(WaveFile, FailedSendLeavesNoFile) {
    const FailedSend cases[] = {
        {"routine ends with failure", WriteThenFail, SIZE_MAX, RLIM_INFINITY},
        {"cancelled", CancelThenWrite, SIZE_MAX, RLIM_INFINITY},
        {"a write fails", WriteLots, SIZE_MAX, 10000},
        {"no memory for the buffer", WriteLots, 100, RLIM_INFINITY},
    };
    for (const FailedSend &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("out.wav");
        // The recording that must be gone afterwards is written before the file size limit is
        // lowered.
        WriteWave(path, Signal);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write returns an error instead and the send can report it.
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit changes; the hard one stays, so the saved value can be restored
        // without special rights.
        limit.rlim_cur = c.fileSizeLimit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

        RecordingObserver obs;
        SetEngineMemoryLimit(c.memoryLimit);
        // The three bytes of data fit below the limit of 100 in the memory case, so it is the wave
        // buffer that cannot be had.
        ASSERT_TRUE(BeginSend(c.routine, path, obs, {1, 2, 3}));
        ASSERT_TRUE(obs.waitForEnd());
        EndRun();
        // Both settings belong to the whole process and are put back before the checks, so a
        // failed check cannot leave them behind.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(obs.doneFlag(), 0);
        EXPECT_EQ(obs.endMessages(), 1);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(WaveFile, SendThatCannotCreateTheFileIsCode5) {
    TempDir dir;
    RecordingObserver obs;
    // Starting succeeds, because the file is only created by the task; the code comes as an open
    // failure, without a done flag.
    ASSERT_TRUE(BeginSend(WriteLots, dir.file("no/such/dir/out.wav"), obs));
    ASSERT_TRUE(obs.waitForEnd());
    EndRun();
    EXPECT_EQ(obs.openFailure(), 5);
    EXPECT_FALSE(obs.doneFlag().has_value());
}

// The quit request is seen where a buffer has been handed over: a send
// cancelled before its first sample stops at the 4096th.
TEST(WaveFile, CancelledSendStopsAtTheBufferBoundary) {
    TempDir dir;
    RecordingObserver obs;
    ASSERT_TRUE(BeginSend(CancelThenWrite, dir.file("out.wav"), obs));
    ASSERT_TRUE(obs.waitForEnd());
    EndRun();
    EXPECT_EQ(obs.doneFlag(), 0);
    // Each swing is one sample. The 4096th fills the buffer, and its call does not return, so 4095
    // swings were counted.
    EXPECT_EQ(Written, 4095);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
}

std::uint64_t ReadWhenCancelled;
void ReadAndCancel() {
    std::uint64_t consumed = 0;
    for (;;) {
        consumed += ReadSwing();
        // Each swing of the test's signal is one sample long, so the sum grows by 1 and meets 100
        // exactly.
        if (consumed == 100)
            CancelTransfer();
        // Stored after each swing, so the last value tells how far the routine came before it was
        // ended.
        ReadWhenCancelled = consumed;
    }
}

TEST(WaveFile, CancelledReceiveEndsAsAFailureAtTheBufferBoundary) {
    Bytes samples;
    for (int i = 0; i < 10000; ++i)
        samples.push_back(i % 2 ? 255 : 0);
    TempDir dir;
    WriteWave(dir.file("in.wav"), samples);
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "samples in memory" : "wave file");
        // With a positive level the first sample, 0, ends a swing at once, and each swing is then
        // one sample long.
        SignalLevel = 100;
        RecordingObserver obs;
        if (fromMemory)
            ASSERT_TRUE(BeginReceiveSamples(ReadAndCancel, samples, obs));
        else
            ASSERT_TRUE(BeginReceive(ReadAndCancel, dir.file("in.wav"), obs));
        ASSERT_TRUE(obs.waitForEnd());
        EndRun();
        EXPECT_EQ(obs.doneFlag(), 0);
        // The cancel is made at sample 100, yet the rest of the buffer is still delivered: the
        // routine ends only when it asks for a new one.
        EXPECT_EQ(ReadWhenCancelled, 4096u);
        EXPECT_EQ(ReceivePosition(), 4096u);
    }
}

void ReadEverything() {
    for (;;)
        ReadSwing();
}

TEST(WaveFile, ReceiveBeginsAtTheGivenOffset) {
    Bytes samples;
    for (int i = 0; i < 10000; ++i)
        samples.push_back(i % 2 ? 255 : 0);
    TempDir dir;
    WriteWave(dir.file("in.wav"), samples);
    LevelObserver obs;
    WaveFilePath = dir.file("in.wav");
    WaveInId = WaveFileId;
    // The offset counts samples. The first buffer then runs from 5000 to 9096 and the second holds
    // the remaining 904.
    WaveInputStart = 5000;
    ASSERT_TRUE(CreateDataStore(32768));
    DataPos = 0;
    TransferMode = ModeReceive;
    ASSERT_TRUE(StartTransfer(ReadEverything, &obs));
    ASSERT_TRUE(obs.waitForEnd());
    // The start is a global, so without this the receives of later tests would skip their first
    // 5000 samples.
    WaveInputStart = 0;
    EndRun();
    EXPECT_EQ(obs.positions(), (std::vector<std::uint64_t>{5000, 9096, 10000}));
}

} // namespace
} // namespace bandix
