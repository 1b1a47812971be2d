// What becomes of data received through a plug-in: their kind by the name
// hint's extension (a memory dump without one, never the raw Turbo Zeppo
// form), and the hint as the proposed name when the data bring none.
#include <cstring>

#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "files/kc_files.h"
#include "files/save_received.h"
#include "tape.h"

namespace bandix::test {
namespace {

// Saves without asking; remembers what the save dialog would have proposed.
class RecordingUi : public FileUi {
public:
    std::optional<std::string> chooseSaveFile(const std::string &proposed, int) override {
        proposedName = proposed;
        return std::nullopt;
    }
    std::optional<OpenChoice> chooseOpenFile(int) override { return std::nullopt; }
    void showMessage(int textNumber, const std::string &) override { messages.push_back(textNumber); }
    std::string proposedName;
    std::vector<int> messages;
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return v;
}

std::vector<std::uint8_t> BasicTape(const char *name) {
    std::vector<std::uint8_t> v = Pattern(400);
    std::memset(v.data(), 0xD3, 3);
    std::memset(v.data() + 3, ' ', 8);
    std::memcpy(v.data() + 3, name, std::strlen(name));
    return v;
}

std::vector<std::uint8_t> Z1013File(const char *name) {
    std::vector<std::uint8_t> v = Pattern(320);
    std::memset(v.data() + 13, 0xD3, 3);
    std::memset(v.data() + 16, ' ', 16);
    std::memcpy(v.data() + 16, name, std::strlen(name));
    return v;
}

TEST(PluginMendsTest, KindAndNameOfReceivedDataFollowTheHint) {
    TempDir dir(true);
    InstallPlugin(TestPlugin("PROBE.BDX"), dir.path(), "PROBE.BDX");
    const std::vector<std::uint8_t> dump = Pattern(300);   // long enough to pass for Turbo Zeppo data
    const std::vector<std::uint8_t> spiel = MachineProgram("SPIEL", "KCC", 0x300, 200);
    const std::vector<std::uint8_t> nameless = MachineProgram("", "", 0x300, 200);
    struct Case {
        const char *hint;   // nullptr: none given
        std::vector<std::uint8_t> data;
        int type;
        std::string name;   // saved under; "*.x": a number (automatic saving) with that extension
        std::size_t skipped;
    } cases[] = {
        {nullptr, dump, FileTypeDump, "*.bin", 0},
        {"swings.bin", dump, FileTypeDump, "swings.bin", 0},
        {"ohne", dump, FileTypeDump, "ohne.bin", 0},
        {"a/b:c.bin", dump, FileTypeDump, "a_b_c.bin", 0},
        {"prog.kcc", spiel, FileTypeMachine, "SPIEL.KCC", 0},
        {"prog.KCC", nameless, FileTypeMachine, "prog.KCC", 0},
        {"x.SSS", BasicTape("HALLO"), FileTypeBasic, "HALLO.SSS", 11},
        {"x.Z80", Z1013File("SPIEL"), FileTypeZ1013, "*.Z80", 0},
        {"text.bac", dump, FileTypeBasicode, "text.bac", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint ? c.hint : "(no hint)");
        TempDir out;
        WriteFileBytes(out.file("payload"), c.data);
        Probe probe("hint");
        probe.file(out.file("payload"));
        if (c.hint)
            probe.text(c.hint);
        ReceivedFileType = FileTypeNone;   // as after the program's start
        Z1013HeaderKind = 0;
        TransferRoutine routine = LoadEntry("PROBE.BDX", "LOAD");
        ASSERT_NE(routine, nullptr);
        // Keep the store: RunReceive releases it, so receive into it by hand.
        WaveFilePath = out.file("in.wav");
        WriteWave(WaveFilePath, std::vector<std::uint8_t>(100, 128));
        WaveInId = WaveFileId;
        ASSERT_TRUE(CreateDataStore(32768));
        DataPos = 0;
        TransferMode = ModeReceive;
        RecordingObserver observer;
        ASSERT_TRUE(StartTransfer(routine, &observer));
        ASSERT_TRUE(observer.waitForEnd());
        TransferMode = ModeIdle;
        EXPECT_EQ(observer.doneFlag(), 1);
        EXPECT_EQ(ReceivedFileType, c.type);

        RecordingUi ui;
        SaveOptions options;
        options.autoSave = true;
        options.directory = out.path().string();
        SaveResult saved = SaveReceivedData(ui, options);
        ASSERT_TRUE(saved.saved);
        if (c.name[0] == '*')
            EXPECT_EQ(saved.name.substr(saved.name.size() - 4), c.name.substr(1)) << saved.name;
        else
            EXPECT_EQ(saved.name, c.name);
        std::vector<std::uint8_t> expected(c.data.begin() + static_cast<long>(c.skipped), c.data.end());
        EXPECT_EQ(ReadFileBytes(saved.path), expected);   // never converted as Turbo Zeppo data
        if (c.type == FileTypeDump && c.hint) {
            options.autoSave = false;   // the save dialog proposes the hint as well
            SaveReceivedData(ui, options);
            EXPECT_EQ(ui.proposedName, c.name);
        }
        ReleaseCodingPlugin();
        ReleaseDataStore();
        EXPECT_EQ(CodingPluginNameHint(), "");   // the next, built-in receive has none
    }
}

} // namespace
} // namespace bandix::test
