// Real KC85 recordings through KC87.BDX: the same data, and the same file
// saved from them, as the built-in decoder gives.
#include "convert/convert.h"
#include "decoders/decoders.h"
#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "files/save_received.h"
#include "tape.h"

namespace bandix::test {
namespace {

// Answers each file choice with none and drops messages, so saving cannot wait for a user.
class NoDialogs : public FileUi {
public:
    std::optional<std::string> chooseSaveFile(const std::string &, int) override { return std::nullopt; }
    std::optional<OpenChoice> chooseOpenFile(int) override { return std::nullopt; }
    void showMessage(int, const std::string &) override {}
};

struct Saved {
    // Stays -1 if the observer received no done flag, which differs from the 1 that the test
    // expects.
    int done = -1;
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Receives the samples with the routine and saves what came as automatic
// saving does.
Saved ReceiveAndSave(TransferRoutine routine, const std::vector<std::uint8_t> &samples) {
    Saved s;
    TempDir out;
    // Only a pointer is handed over, so the samples must outlive the transfer; it is cleared again
    // once the end has been seen.
    WaveInputSamples = samples.data();
    WaveInputCount = samples.size();
    WaveInId = WaveFileId;
    // The store and its position are set up afresh before the start, so the second decoder does
    // not continue behind the data of the first.
    EXPECT_TRUE(CreateDataStore(32768));
    DataPos = 0;
    TransferMode = ModeReceive;
    RecordingObserver observer;
    EXPECT_TRUE(StartTransfer(routine, &observer));
    EXPECT_TRUE(observer.waitForEnd());
    TransferMode = ModeIdle;
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    s.done = observer.doneFlag().value_or(-1);
    NoDialogs ui;
    SaveOptions options;
    options.autoSave = true;
    options.directory = out.path().string();
    // Saving gets no data as an argument and works on the global store, so the store is released
    // only afterwards.
    SaveResult saved = SaveReceivedData(ui, options);
    ReleaseDataStore();
    EXPECT_TRUE(saved.saved);
    s.name = saved.name;
    // The contents are read into memory here, so the caller needs nothing from the output
    // directory.
    s.bytes = ReadFileBytes(saved.path);
    return s;
}

TEST(Kc87CorpusTest, RecordingsGiveTheFileOfTheBuiltInDecoder) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir(true);
    InstallPlugin(BANDIX_KC87_PLUGIN, dir.path(), "KC87.BDX");
    for (const char *recording :
         {"wav/kc85/caos_e-anfang.wav", "wav/kc85/gleest_KC85-3_0200H.wav", "wav/kc85/gleest_KC85-4_0200H.wav",
          "wav/kc85/kcc2wav_sample_SCRDUMP.wav", "wav/kc85/generated-mame/CAOS_E.KCC.wav",
          "wav/kc85/generated-mame/HEX-DEZ.KCC.wav", "wav/kc85/generated-mame/QCLS.SSS.wav",
          "wav/kc85/generated-mame/AIRRAID.853.wav"}) {
        SCOPED_TRACE(recording);
        std::vector<std::uint8_t> samples;
        // An empty string means success; otherwise the returned text appears in the failure. Both
        // decoders then get the very same samples.
        ASSERT_EQ(cli::ConvertToFixedFormat(CorpusFile(recording), cli::Channel::Mix, samples), "");
        Saved builtIn = ReceiveAndSave(ReceiveKC85, samples);
        std::string message;
        TransferRoutine load = LoadCodingPlugin("KC87.BDX", "LOAD", message);
        ASSERT_NE(load, nullptr) << message;
        Saved plugin = ReceiveAndSave(load, samples);
        // The routine lies in the library, so this must wait until the receive has ended. Each
        // recording loads it anew.
        ReleaseCodingPlugin();
        // Both flags are checked against 1, and the bytes for not being empty, because two equally
        // failed receives would also compare equal.
        EXPECT_EQ(builtIn.done, 1);
        EXPECT_EQ(plugin.done, 1);
        EXPECT_EQ(plugin.name, builtIn.name);
        EXPECT_EQ(plugin.bytes, builtIn.bytes);
        EXPECT_FALSE(plugin.bytes.empty());
    }
    // The recording of CAOS_E is the corpus file byte for byte.
    std::vector<std::uint8_t> samples;
    ASSERT_EQ(cli::ConvertToFixedFormat(CorpusFile("wav/kc85/caos_e-anfang.wav"), cli::Channel::Mix, samples),
              "");
    std::string message;
    Saved plugin = ReceiveAndSave(LoadCodingPlugin("KC87.BDX", "LOAD", message), samples);
    ReleaseCodingPlugin();
    EXPECT_EQ(plugin.name, "CAOS_E.KCC");
    // The loop only compares the two decoders with each other; this compares the plug-in's result
    // with a known file, which would also show an error common to both.
    EXPECT_EQ(plugin.bytes, ReadFileBytes(CorpusFile("files/kcc/CAOS_E.KCC")));
}

} // namespace
} // namespace bandix::test
