// Real files and recordings: every Z1013 program and BASICODE text of the
// corpus goes prepare -> send -> receive -> save and comes back; the
// truncated Z1013 recording ends without hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "files/save_received.h"
#include "tape.h"

namespace bandix::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

class SaveToFolder : public FileUi {
public:
    explicit SaveToFolder(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> chooseSaveFile(const std::string &, int) override { return path_; }
    std::optional<OpenChoice> chooseOpenFile(int) override { return std::nullopt; }
    void showMessage(int textNumber, const std::string &argument) override {
        messages.push_back(std::to_string(textNumber) + " " + argument);
    }
    std::vector<std::string> messages;

private:
    std::string path_;
};

// What PrepareFile left in the store for the send coding.
Bytes Prepared(const std::string &path, int fileType, int codingIndex, FileUi &ui) {
    CodingIndex = static_cast<std::int8_t>(codingIndex);
    EXPECT_TRUE(PrepareFile(path, fileType, ui)) << path;
    Bytes data;
    if (DataStoreExists())
        data.assign(DataStoreBytes(), DataStoreBytes() + DataSize);
    ReleaseDataStore();
    return data;
}

// Saves received data as the dialog does after a receive; the bytes of the file written.
Bytes Saved(const Bytes &received, const std::string &path) {
    EXPECT_TRUE(CreateDataStore(std::max<std::size_t>(received.size(), 1)));
    std::memcpy(DataStoreBytes(), received.data(), received.size());
    DataPos = static_cast<std::int32_t>(received.size());
    SaveToFolder ui(path);
    SaveResult s = SaveReceivedData(ui, SaveOptions{});
    ReleaseDataStore();
    EXPECT_TRUE(s.saved) << path;
    return ReadFileBytes(s.path);
}

std::vector<std::string> CorpusFolder(const std::string &folder) {
    std::vector<std::string> names;
    if (CorpusFile("").empty())
        return names;
    for (const auto &e : fs::directory_iterator(CorpusFile(folder)))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Z1013Corpus, EveryProgramComesBackInWholeBlocks) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    int tried = 0;
    for (const std::string &name : CorpusFolder("files/z80")) {
        if (fs::path(name).extension() != ".z80" || name == "headerprint_1_1(2).z80")
            continue;
        SCOPED_TRACE(name);
        ++tried;
        const std::string path = CorpusFile("files/z80/" + name);
        const Bytes file = ReadFileBytes(path);
        SaveToFolder ui(dir.file("unused"));
        const Bytes data = Prepared(path, FileTypeZ1013, 4, ui);
        ASSERT_EQ(data, file);
        TransferResult sent = RunSend(BuiltInSendRoutine(SendCoding()), data);
        ASSERT_EQ(sent.done, 1);
        TransferResult r = RunReceiveSamples(BuiltInReceiveRoutine(4), sent.samples);
        ASSERT_EQ(r.done, 1) << JoinStatus(r);
        EXPECT_EQ(JoinStatus(r).find('!'), std::string::npos);
        EXPECT_EQ(Z1013HeaderKind, 1);
        const Bytes saved = Saved(r.data, dir.file(name));
        ASSERT_EQ(saved.size(), (file.size() + 31) / 32 * 32);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), saved.begin()));
    }
    EXPECT_EQ(tried, 15);
}

// headerprint announces data that it does not hold: its recording comes
// back as the same file of only its header.
TEST(Z1013Corpus, HeaderWithoutItsProgramComesBack) {
    BANDIX_REQUIRE_CORPUS();
    const Bytes file = CorpusBytes("files/z80/headerprint_1_1(2).z80");
    TransferResult sent = RunSend(SendZ1013, file);
    ASSERT_EQ(sent.done, 1);
    TransferResult r = RunReceiveSamples(ReceiveZ1013, sent.samples);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.data, file);
}

// "Z1013 (alles)" sends in the Z1013 coding; received in the same entry the
// blocks come back whatever their addresses.
TEST(Z1013Corpus, WholeEntrySendsAsZ1013) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string path = CorpusFile("files/z80/C.HACKER.COM.z80");
    SaveToFolder ui(dir.file("unused"));
    const Bytes data = Prepared(path, FileTypeZ1013, 6, ui);
    EXPECT_EQ(CodingIndex, 6);
    ASSERT_EQ(SendCoding(), 4);
    ASSERT_EQ(BuiltInSendRoutine(SendCoding()), SendZ1013);
    TransferResult sent = RunSend(BuiltInSendRoutine(SendCoding()), data);
    Z1013WholeMode = true;
    TransferResult r = RunReceiveSamples(BuiltInReceiveRoutine(6), sent.samples);
    Z1013WholeMode = false;
    ASSERT_EQ(r.done, 1);
    EXPECT_EQ(r.data, data);
}

TEST(BasicodeCorpus, EveryTextComesBack) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    int tried = 0;
    for (const std::string &name : CorpusFolder("files/bac")) {
        SCOPED_TRACE(name);
        ++tried;
        const std::string path = CorpusFile("files/bac/" + name);
        const Bytes file = ReadFileBytes(path);
        SaveToFolder ui(dir.file("unused"));
        const Bytes data = Prepared(path, FileTypeBasicode, 1, ui);
        EXPECT_EQ(CodingIndex, 5);   // switched to BASICODE
        ASSERT_EQ(data, file);
        TransferResult sent = RunSend(BuiltInSendRoutine(SendCoding()), data);
        ASSERT_EQ(sent.done, 1);
        TransferResult r = RunReceiveSamples(BuiltInReceiveRoutine(5), sent.samples);
        ASSERT_EQ(r.done, 1);
        EXPECT_EQ(JoinStatus(r).find("Lesefehler"), std::string::npos);
        EXPECT_EQ(Saved(r.data, dir.file(name)), file);
    }
    EXPECT_EQ(tried, 14);
}

// A recording made elsewhere (16 kHz) that stops right behind the last bit
// of its last block, with no pause: the engine hands over the last swing as
// far as it goes, and the file is complete.
TEST(Z1013Corpus, RecordingCutBehindItsLastBitEndsWithWhatItHolds) {
    BANDIX_REQUIRE_CORPUS();
    const Bytes file = CorpusBytes("files/z80/B.FUNKTION.z80");
    const std::size_t lastBlock = file.size() - 32;
    for (TransferRoutine routine : {ReceiveZ1013, DetectCoding}) {
        TransferResult r = RunReceiveSamples(routine, CorpusSamples("wav/z1013/B.FUNKTION.wav"));
        ASSERT_EQ(r.done, 1) << JoinStatus(r);
        EXPECT_NE(JoinStatus(r).find("|FUNKTION 2BC0 36EC|"), std::string::npos) << JoinStatus(r);
        EXPECT_EQ(JoinStatus(r).find('!'), std::string::npos) << JoinStatus(r);
        ASSERT_EQ(r.data.size(), file.size());
        // The header carries another start address and a tag in bytes 4..11;
        // behind the end address 0x36EC (offset 13 of the last block) the
        // recording holds what the machine's memory held there.
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + 4, file.begin()));
        EXPECT_TRUE(std::equal(r.data.begin() + 12, r.data.begin() + lastBlock + 13, file.begin() + 12));
    }
}

} // namespace
} // namespace bandix::test
