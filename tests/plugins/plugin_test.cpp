// The contract between the engine and a coding plug-in, with real shared
// libraries built from plain C: finding the files, loading an entry, and
// the nine functions a plug-in calls, also where it misuses them.
#include <dirent.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "files/kc_files.h"
#include "plugins/bandix_plugin.h"
#include "tape.h"

namespace bandix::test {
namespace {

// A short recording: enough signal for a plug-in that reads a little.
std::vector<std::uint8_t> SquareWave(std::size_t samples) {
    std::vector<std::uint8_t> s(samples);
    for (std::size_t i = 0; i < samples; ++i)
        s[i] = (i / 10) % 2 ? 56 : 200;
    return s;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"PROBE.BDX", "LOADONLY.BDX", "NOENTRY.BDX"})
            InstallPlugin(TestPlugin(name), dir_.path(), name);
    }
    void TearDown() override { ReleaseCodingPlugin(); }

    TransferResult Receive(const char *entryFile = "PROBE.BDX", std::size_t samples = 1000) {
        TransferRoutine routine = LoadEntry(entryFile, "LOAD");
        if (!routine)
            return {};
        return RunReceiveSamples(routine, SquareWave(samples));
    }
    TransferResult Send(const std::vector<std::uint8_t> &data) {
        TransferRoutine routine = LoadEntry("PROBE.BDX", "SAVE");
        if (!routine)
            return {};
        return RunSend(routine, data);
    }

    TempDir dir_{true};
};

std::vector<std::string> ReaddirOrder(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    return names;
}

TEST(PluginListTest, OrdinaryFilesEndingInBdxInDirectoryOrder) {
    TempDir dir;
    InstallPlugin(TestPlugin("PROBE.BDX"), dir.path(), "ZWEI.BDX");
    InstallPlugin(TestPlugin("LOADONLY.BDX"), dir.path(), "EINS.BDX");
    // Not listed: another case, a folder, a hidden file, other endings, a
    // link that leads nowhere.
    for (const char *name : {"klein.bdx", ".VERSTECKT.BDX", "A.BDX.txt", "B.BDx", "BDX"})
        WriteFileBytes(dir.file(name), {1, 2, 3});
    std::filesystem::create_directory(dir.path() / "ORDNER.BDX");
    std::filesystem::create_symlink(dir.path() / "fehlt", dir.path() / "LINK.BDX");

    std::vector<std::string> expected;
    for (const std::string &name : ReaddirOrder(dir.path()))
        if (name == "ZWEI.BDX" || name == "EINS.BDX")
            expected.push_back(name);
    std::vector<std::string> listed = ListCodingPlugins(dir.path().string());
    EXPECT_EQ(listed, expected);
    // Behind the seven built-in entries: nine, index 8 the second file.
    ASSERT_EQ(7 + listed.size(), 9u);
    EXPECT_EQ(listed[8 - 7], expected[1]);
}

TEST(PluginListTest, TheCurrentDirectoryByDefault) {
    TempDir dir(true);
    InstallPlugin(TestPlugin("LOADONLY.BDX"), dir.path(), "X.BDX");
    EXPECT_EQ(ListCodingPlugins(), std::vector<std::string>{"X.BDX"});
}

// The installed plug-ins follow those of the current directory; a listed file
// of the same name there hides one, and a bare name is loaded from where the
// list took it.
TEST(PluginListTest, InstalledPluginsFollowUnlessACurrentFileHidesThem) {
    TempDir here, installed;
    InstallPlugin(TestPlugin("LOADONLY.BDX"), here.path(), "KC87.BDX");
    InstallPlugin(TestPlugin("PROBE.BDX"), here.path(), "EIGEN.BDX");
    std::filesystem::create_directory(here.path() / "SWINGS.BDX");   // no file: hides nothing
    InstallPlugin(BANDIX_KC87_PLUGIN, installed.path(), "KC87.BDX");
    InstallPlugin(BANDIX_SWINGS_PLUGIN, installed.path(), "SWINGS.BDX");
    const std::string h = here.path().string(), i = installed.path().string();

    std::vector<std::string> expected = ListCodingPlugins(h);
    ASSERT_EQ(expected.size(), 2u);
    expected.push_back("SWINGS.BDX");
    EXPECT_EQ(CodingPluginEntries(h, i), expected);
    EXPECT_EQ(CodingPluginEntries(h, ""), ListCodingPlugins(h));

    struct Case {
        const char *entry;
        std::string path;
    } cases[] = {
        {"KC87.BDX", h + "/KC87.BDX"},       {"EIGEN.BDX", h + "/EIGEN.BDX"},
        {"SWINGS.BDX", i + "/SWINGS.BDX"},   {"FEHLT.BDX", h + "/FEHLT.BDX"},
        {"ab/KC87.BDX", "ab/KC87.BDX"},      {"/x/SWINGS.BDX", "/x/SWINGS.BDX"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CodingPluginPath(c.entry, h, i), c.path) << c.entry;
    EXPECT_EQ(CodingPluginPath("SWINGS.BDX", h, ""), h + "/SWINGS.BDX");

    // The real libraries behind those paths: the installed SWINGS.BDX
    // receives; the KC87.BDX in front is the receive-only one.
    std::string message;
    EXPECT_NE(LoadCodingPlugin(CodingPluginPath("SWINGS.BDX", h, i), "LOAD", message), nullptr) << message;
    EXPECT_EQ(LoadCodingPlugin(CodingPluginPath("KC87.BDX", h, i), "SAVE", message), nullptr);
    EXPECT_EQ(message, "Ausgewählte DLL hat keinen Eintrittspunkt SAVE");
    EXPECT_NE(LoadCodingPlugin(i + "/KC87.BDX", "SAVE", message), nullptr) << message;
    ReleaseCodingPlugin();
}

TEST_F(PluginTest, LibrariesThatCannotServeGiveTheirMessageAndStayUnloaded) {
    WriteFileBytes(dir_.file("TEXT.BDX"), std::vector<std::uint8_t>(200, 'x'));
    struct Case {
        const char *file, *entry, *firstLine;
        bool reason;   // a second line with the loader's reason
    } cases[] = {
        {"LOADONLY.BDX", "SAVE", "Ausgewählte DLL hat keinen Eintrittspunkt SAVE", false},
        {"NOENTRY.BDX", "LOAD", "Ausgewählte DLL hat keinen Eintrittspunkt LOAD", false},
        {"NOENTRY.BDX", "SAVE", "Ausgewählte DLL hat keinen Eintrittspunkt SAVE", false},
        {"TEXT.BDX", "LOAD", "Kann DLL \"TEXT.BDX\" nicht laden", true},
        {"FEHLT.BDX", "LOAD", "Kann DLL \"FEHLT.BDX\" nicht laden", true},
        {"", "LOAD", "Kann DLL \"\" nicht laden", true},   // an index that names no entry
        // Found in the library path, but not in the current directory.
        {"libc.so.6", "LOAD", "Kann DLL \"libc.so.6\" nicht laden", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.entry);
        std::string message;
        EXPECT_EQ(LoadCodingPlugin(c.file, c.entry, message), nullptr);
        std::size_t newline = message.find('\n');
        EXPECT_EQ(message.substr(0, newline), c.firstLine);
        if (c.reason) {
            EXPECT_GT(message.size(), newline + 1);
        } else {
            EXPECT_EQ(newline, std::string::npos);
        }
        EXPECT_FALSE(CodingPluginLoaded());
    }
    std::string message;
    LoadCodingPlugin("TEXT.BDX", "LOAD", message);
    EXPECT_NE(message.find("ELF"), std::string::npos) << message;
}

TEST_F(PluginTest, LoadThatReturnsAtOnceIsASuccessWithoutData) {
    ReceivedFileType = FileTypeNone;
    TransferResult r = Receive("LOADONLY.BDX");
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.endMessages, 1);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(ReceivedFileType, FileTypeDump);
    ReleaseCodingPlugin();
    EXPECT_FALSE(CodingPluginLoaded());
}

TEST_F(PluginTest, StatusTextsByNumberOrText) {
    struct Case {
        long number;
        std::string text, shown;
        long taken;
    } cases[] = {
        {16, "", "Suche...", 8},
        {0, std::string(40, 'x'), std::string(31, 'x'), 31},
        {0, "Pr\xfc" "fsumme", "Prüfsumme", 9},   // code page 1252 in, UTF-8 on screen
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Probe probe("status", c.number);
        if (!c.text.empty())
            probe.text(c.text);
        TransferResult r = Receive();
        ASSERT_FALSE(r.status.empty());
        EXPECT_EQ(r.status.back(), c.shown);
        EXPECT_EQ(probe.report().at("taken"), c.taken);
    }
}

TEST_F(PluginTest, GetNameTakesTheNameWithoutItsDirectoryAndKeepsToMax) {
    std::strcpy(FileNameBuffer, "/home/kc/programme/ABCDEFGH.KCC");
    struct Case {
        long max;
        std::string expected;   // what stands before the zero; nothing written when max < 1
        bool written;
    } cases[] = {
        {9, "ABCDEFGH", true}, {13, "ABCDEFGH.KCC", true}, {100, "ABCDEFGH.KCC", true},
        {1, "", true},         {0, "", false},            {-5, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        Probe probe("getname", c.max);
        TransferResult r = Receive();
        ASSERT_EQ(r.data.size(), 16u);
        std::size_t used = c.written ? c.expected.size() + 1 : 0;
        EXPECT_EQ(std::string(r.data.begin(), r.data.begin() + c.expected.size()), c.expected);
        if (c.written) {
            EXPECT_EQ(r.data[c.expected.size()], 0);
        }
        for (std::size_t i = used; i < 16; ++i)
            EXPECT_EQ(r.data[i], 0xAA) << "written past max at " << i;
    }
}

TEST_F(PluginTest, NameHintKeeps255Characters) {
    Probe probe("hint");
    probe.text(std::string(300, 'n') + ".kcc");
    TransferResult r = Receive();
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(std::string(FileNameBuffer), std::string(255, 'n'));
    EXPECT_EQ(CodingPluginNameHint(), std::string(255, 'n'));
    ReleaseCodingPlugin();
    EXPECT_EQ(CodingPluginNameHint(), "");
}

// ENDPROCESS two hundred frames down in C code without unwind tables: the
// transfer ends once, with the flag's low 8 bits, and nothing of the
// plug-in runs after it.
TEST_F(PluginTest, EndProcessFromDeepInsideAReceive) {
    struct Case {
        long flag;
        int done;
    } cases[] = {{1, 1}, {0, 0}, {0x105, 5}, {0x100, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        Probe probe("deep", c.flag);
        TransferResult r = Receive();
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.endMessages, 1);
        EXPECT_EQ(r.data, Bytes("abc"));
        EXPECT_EQ(probe.report().count("returned"), 0u);
        ReleaseCodingPlugin();
    }
}

TEST_F(PluginTest, EndProcessFromDeepInsideASend) {
    {
        Probe probe("deep", 1);
        TransferResult r = Send(Bytes("data"));
        EXPECT_EQ(r.done, 1);
        EXPECT_EQ(r.endMessages, 1);
        // the swings written before the end, then the end of every send
        // (closing swing, quiet tail): ENDPROCESS(1) ends a send as a return does
        EXPECT_EQ(StripSignalEnd(r.samples, 10).size(), 10000u);
        EXPECT_EQ(probe.report().count("returned"), 0u);
    }
    ReleaseCodingPlugin();
    {
        Probe probe("deep", 0);
        TransferResult r = Send(Bytes("data"));
        EXPECT_EQ(r.done, 0);
        EXPECT_EQ(r.endMessages, 1);
        EXPECT_TRUE(r.samples.empty());   // a failed send leaves no wave file
    }
}

// The engine's own ends, met inside an export the plug-in called.
TEST_F(PluginTest, EndOfRecordingCancelAndMemoryEndTheTransferInsideTheExports) {
    {
        Probe probe("read");
        TransferResult r = Receive("PROBE.BDX", 50000);
        EXPECT_EQ(r.done, 0);   // the recording ran out
        EXPECT_EQ(r.endMessages, 1);
    }
    ReleaseCodingPlugin();
    {
        Probe probe("memory");
        SetEngineMemoryLimit(200000);
        TransferResult r = Receive();
        SetEngineMemoryLimit(SIZE_MAX);
        EXPECT_EQ(r.done, 0);
        EXPECT_EQ(r.endMessages, 1);
    }
    ReleaseCodingPlugin();
    // Cancelled: a recording far too long to be read before the cancel comes,
    // a send that would never end.
    const std::vector<std::uint8_t> recording = SquareWave(50000000);
    for (std::uint8_t mode : {ModeReceive, ModeSend}) {
        SCOPED_TRACE(int(mode));
        Probe probe(mode == ModeReceive ? "read" : "write");
        TransferRoutine routine = LoadEntry("PROBE.BDX", mode == ModeReceive ? "LOAD" : "SAVE");
        WaveFilePath = dir_.file("out.wav");
        WaveInputSamples = recording.data();
        WaveInputCount = recording.size();
        WaveInId = WaveFileId;
        WaveOutId = WaveFileId;
        ASSERT_TRUE(CreateDataStore(32768));
        DataPos = 0;
        DataSize = 0;
        StartSendLevel();
        TransferMode = mode;
        RecordingObserver observer;
        ASSERT_TRUE(StartTransfer(routine, &observer));
        CancelTransfer();   // seen at the first buffer boundary
        ASSERT_TRUE(observer.waitForEnd());
        WaveInputSamples = nullptr;
        WaveInputCount = 0;
        EXPECT_EQ(observer.doneFlag(), 0);
        EXPECT_EQ(observer.endMessages(), 1);
        if (mode == ModeReceive) {
            EXPECT_LT(ReceivePosition(), recording.size());
        } else {
            EXPECT_FALSE(std::filesystem::exists(WaveFilePath));
        }
        ReleaseDataStore();
        TransferMode = ModeIdle;
        ReleaseCodingPlugin();
    }
}

TEST_F(PluginTest, SendTakesNoMoreThanTheData) {
    Probe probe("sizes");
    TransferResult r = Send(std::vector<std::uint8_t>(100, 7));
    EXPECT_EQ(r.done, 1);
    auto report = probe.report();
    EXPECT_EQ(report["size_before"], 100);
    EXPECT_EQ(report["first"], 100);
    EXPECT_EQ(report["second"], 0);
    EXPECT_EQ(report["size_after"], 0);
    EXPECT_EQ(report["untouched"], 1);
    EXPECT_EQ(report["swing"], 0);      // READSWING while sending: nothing
    EXPECT_EQ(report["size_end"], 0);   // ADDDATABLOCK while sending: nothing
    EXPECT_EQ(StripSignalEnd(r.samples, 10).size(), 1000u);
}

TEST_F(PluginTest, ReceiveIgnoresTheSendFunctions) {
    Probe probe("direction");
    TransferResult r = Receive();
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(probe.report().at("block"), 0);
    EXPECT_EQ(r.data, Bytes("ok"));
}

TEST_F(PluginTest, CallsFromAnotherThreadDoNothing) {
    Probe probe("thread");
    std::strcpy(FileNameBuffer, "vorher");
    testing::internal::CaptureStderr();
    TransferResult r = Receive();
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.endMessages, 1);
    EXPECT_EQ(r.data, Bytes("ok"));
    EXPECT_EQ(probe.report().at("thread_swing"), 0);
    EXPECT_EQ(probe.report().at("thread_size"), 0);
    EXPECT_STREQ(FileNameBuffer, "vorher");
    EXPECT_EQ(ReceivedFileType, FileTypeDump);
    EXPECT_NE(warnings.find("ADDDATABLOCK"), std::string::npos) << warnings;
}

TEST_F(PluginTest, CallsOutsideATransferDoNothing) {
    ASSERT_NE(LoadEntry("PROBE.BDX", "LOAD"), nullptr);   // a fresh count of warnings
    std::strcpy(FileNameBuffer, "vorher");
    DataPos = 0;
    char name[8];
    std::memset(name, 0x55, sizeof name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(READSWING(), 0);
    WRITESWING(10);
    ENDPROCESS(1);   // returns: there is nothing to end
    EXPECT_EQ(SETSTATUS(16), 0);
    EXPECT_EQ(GETSIZEDATA(), 0);
    EXPECT_EQ(GETDATABLOCK(name, 8), 0);
    ADDDATABLOCK("abc", 3);
    GETNAME(name, 8);
    SETNAMEHINT("neu.kcc");
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DataPos, 0);
    EXPECT_EQ(name[0], 0x55);
    EXPECT_STREQ(FileNameBuffer, "vorher");
    EXPECT_NE(warnings.find("READSWING"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("SETNAMEHINT"), std::string::npos) << warnings;
}

} // namespace
} // namespace bandix::test
