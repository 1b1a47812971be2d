// The corpus files in Turbo MPM and Turbo Zeppo: prepared, sent to a wave
// file, received from it and saved, they come back as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "files/save_received.h"
#include "support/testkit.h"
#include "turbo/turbo_signal.h"

namespace bandix::test {
namespace {

struct SilentUi : FileUi {
    std::vector<int> messages;
    std::optional<std::string> chooseSaveFile(const std::string &, int) override { return std::nullopt; }
    std::optional<OpenChoice> chooseOpenFile(int) override { return std::nullopt; }
    void showMessage(int number, const std::string &) override { messages.push_back(number); }
};

std::vector<std::string> CorpusFiles(const std::string &folder, const std::string &extension) {
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(CorpusFile(folder))) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file() && ext == extension)
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_FALSE(paths.empty()) << folder;
    return paths;
}

// Prepares the file for the coding, sends it, receives it and saves what came
// back; returns the prepared data, the received data and the saved file.
struct Trip {
    std::vector<std::uint8_t> sent, received, saved;
};
Trip RoundTrip(const std::string &path, int fileType, int coding) {
    Trip t;
    SilentUi ui;
    CodingIndex = static_cast<std::int8_t>(coding);
    EXPECT_TRUE(PrepareFile(path, fileType, ui));
    EXPECT_EQ(CodingIndex, coding);
    if (!DataStoreExists())
        return t;
    t.sent.assign(DataStoreBytes(), DataStoreBytes() + DataSize);
    ReleaseDataStore();

    TransferResult s = RunSend(BuiltInSendRoutine(coding), t.sent);
    EXPECT_EQ(s.done, 1);
    TransferResult r = RunReceiveSamples(BuiltInReceiveRoutine(coding), s.samples);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(FirstMarkedBlock(r.status), "");
    t.received = r.data;

    TempDir dir;
    EXPECT_TRUE(CreateDataStore(std::max<std::size_t>(r.data.size(), 1)));
    std::memcpy(DataStoreBytes(), r.data.data(), r.data.size());
    DataPos = static_cast<std::int32_t>(r.data.size());
    SaveOptions options;
    options.autoSave = true;
    options.directory = dir.path().string();
    SaveResult saved = SaveReceivedData(ui, options);
    ReleaseDataStore();
    EXPECT_TRUE(saved.saved) << saved.path;
    t.saved = ReadFileBytes(saved.path);
    return t;
}

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t> &v, std::size_t n) {
    return std::vector<std::uint8_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

constexpr int MPM = 2, Zeppo = 3;

// What the loader on the KC does with the received stream: it reads the
// count of bytes at 0xA8 and compares their sum with the byte at 0xD8.
void ExpectLoaderCheckHolds(const std::vector<std::uint8_t> &stream) {
    ASSERT_GT(stream.size(), static_cast<std::size_t>(ZeppoLoaderSize));
    const std::size_t count = ReadWord(&stream[ZeppoCountOffset]);
    ASSERT_LE(ZeppoLoaderSize + count, stream.size() - 1);  // the decoder's sum byte comes last
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + stream[ZeppoLoaderSize + i]);
    EXPECT_EQ(sum, stream[ZeppoCheckOffset]);
}

// A machine program comes back in whole blocks up to the size its header
// announces; a header without a name carries the PC name it was sent with.
TEST(TurboCorpus, MachineProgramsInTurboMPM) {
    BANDIX_REQUIRE_CORPUS();
    for (const std::string &path : CorpusFiles("files/kcc", ".kcc")) {
        SCOPED_TRACE(path);
        std::vector<std::uint8_t> file = ReadFileBytes(path);
        Trip t = RoundTrip(path, FileTypeMachine, MPM);
        if (file[0] == 0)
            std::copy_n(t.sent.begin(), KCNameFieldWidth, file.begin());
        const std::size_t announced = static_cast<std::uint16_t>(ReadWord(&file[KCEndOffset]) -
                                                                 ReadWord(&file[KCLoadOffset])) + 128u;
        const std::size_t held = std::min(announced, file.size());
        EXPECT_EQ(t.saved.size(), std::max<std::size_t>((held + 127) / 128 * 128, 256));
        EXPECT_EQ(Prefix(t.saved, held), Prefix(file, held));
    }
}

// A BASIC program comes back up to its length word's end.
TEST(TurboCorpus, BasicProgramsInTurboMPM) {
    BANDIX_REQUIRE_CORPUS();
    for (const std::string &path : CorpusFiles("files/sss", ".sss")) {
        SCOPED_TRACE(path);
        const std::vector<std::uint8_t> file = ReadFileBytes(path);
        Trip t = RoundTrip(path, FileTypeBasic, MPM);
        const std::size_t used = BasicLengthSize + ReadWord(file.data());
        EXPECT_EQ(Prefix(t.saved, used), Prefix(file, used));
    }
}

// Turbo Zeppo carries the program bytes and the addresses; the name stays
// with the loader, whose own header has none.
TEST(TurboCorpus, MachineProgramsInTurboZeppo) {
    BANDIX_REQUIRE_CORPUS();
    for (const std::string &path : CorpusFiles("files/kcc", ".kcc")) {
        SCOPED_TRACE(path);
        const std::vector<std::uint8_t> file = ReadFileBytes(path);
        Trip t = RoundTrip(path, FileTypeMachine, Zeppo);
        ExpectLoaderCheckHolds(t.received);
        ASSERT_EQ(t.saved.size(), file.size());
        EXPECT_TRUE(std::equal(file.begin() + KCHeaderSize, file.end(), t.saved.begin() + KCHeaderSize));
        EXPECT_EQ(ReadWord(&t.saved[KCLoadOffset]), ReadWord(&file[KCLoadOffset]));
        EXPECT_EQ(ReadWord(&t.saved[KCEndOffset]), ReadWord(&file[KCEndOffset]));
        const bool started = file[KCArgCountOffset] >= 3;
        EXPECT_EQ(t.saved[KCArgCountOffset], started ? 3 : 2);
        EXPECT_EQ(ReadWord(&t.saved[KCStartOffset]), started ? ReadWord(&file[KCStartOffset]) : 0);
    }
}

TEST(TurboCorpus, BasicProgramsInTurboZeppo) {
    BANDIX_REQUIRE_CORPUS();
    for (const std::string &path : CorpusFiles("files/sss", ".sss")) {
        SCOPED_TRACE(path);
        Trip t = RoundTrip(path, FileTypeBasic, Zeppo);
        ExpectLoaderCheckHolds(t.received);
        EXPECT_EQ(t.saved, ReadFileBytes(path));
    }
}

} // namespace
} // namespace bandix::test
