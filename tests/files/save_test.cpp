/*
 * Puts data straight into the store, as a finished reception would leave them, and checks what
 * SaveReceivedData and the naming and conversion functions around it make of them. Receive fills
 * the store and sets the globals that describe it; SaveAuto adds a save under automatic options
 * into the "out" directory, while other tests go through the dialog answers and messages of the
 * FakeUi. The store, DataPos, the type globals and AutoSaveCounter are shared with the code under
 * test, so SetUp resets what names depend on and TearDown releases the store. The Zeppo tests also
 * run PrepareFile first, to get data in the form that is really sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "engine/data_store.h"
#include "engine/state.h"
#include "fake_ui.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "files/save_received.h"
#include "support/testkit.h"

using namespace bandix;
using bandix::test::FakeUi;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

// The step 13 is odd, so the bytes run through all 256 values before they repeat: 1, 14, 27 and so
// on for seed 1. A shifted or lost byte therefore shows up in a comparison.
Bytes Pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

// A received KC85 machine program: header with this name field, whole blocks.
Bytes ReceivedKC(const std::string &field, std::size_t blocks = 2) {
    // Only the first 128 bytes are cleared for the header; the blocks behind it keep the pattern.
    // The name field takes 11 bytes, eight for the name and three for the extension, and a longer
    // string is cut there.
    Bytes b = Pattern(128 * blocks);
    std::memset(b.data(), 0, 128);
    std::memcpy(b.data(), field.data(), std::min<std::size_t>(field.size(), 11));
    b[KCArgCountOffset] = 2;
    return b;
}

Bytes ReceivedZ1013(const std::string &name, std::size_t blocks = 3) {
    // The name sits in bytes 16 to 31, padded with blanks; the 16 bytes before it keep the
    // pattern. The default of three blocks gives the 96 bytes that the naming tests pass as size.
    Bytes b = Pattern(32 * blocks);
    std::memset(b.data() + 16, ' ', 16);
    std::memcpy(b.data() + 16, name.data(), std::min<std::size_t>(name.size(), 16));
    return b;
}

// The iterator's order is unspecified, so a set makes the comparison independent of it.
// Subdirectories are listed too, but not what is in them.
std::set<std::string> Entries(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        AutoSaveCounter = 0;
        Z1013HeaderKind = 0;
        CurrentFileType = 0;
        // The output directory lies inside the temporary one, so that a file written one level too
        // high would be seen beside it.
        out = dir.path() / "out";
        fs::create_directory(out);
        autoSave.autoSave = true;
        autoSave.directory = out.string();
    }
    void TearDown() override { ReleaseDataStore(); }

    // Returns void because ASSERT_TRUE can only be used in such a function. Empty data still ask
    // for a store of one byte; DataPos holds the real length, here 0.
    void Receive(const Bytes &data, int type, int z1013Kind = 0) {
        ASSERT_TRUE(CreateDataStore(std::max<std::size_t>(data.size(), 1)));
        if (!data.empty())
            std::memcpy(DataStoreBytes(), data.data(), data.size());
        DataPos = static_cast<std::int32_t>(data.size());
        ReceivedFileType = static_cast<std::uint8_t>(type);
        Z1013HeaderKind = static_cast<std::uint8_t>(z1013Kind);
    }
    SaveResult SaveAuto(const Bytes &data, int type, int z1013Kind = 0) {
        Receive(data, type, z1013Kind);
        return SaveReceivedData(ui, autoSave);
    }

    bandix::test::TempDir dir;
    fs::path out;
    SaveOptions autoSave;
    FakeUi ui;
};

TEST_F(SaveTest, SaveDialogProposesHeaderNameAndWritesTheFile) {
    Bytes data = ReceivedKC("SPIEL   KCC");
    Receive(data, FileTypeMachine);
    ui.saveAnswer = dir.file("chosen.kcc");
    // Default options leave automatic saving off, so the dialog is asked and its answer is the
    // path.
    SaveResult r = SaveReceivedData(ui, {});
    ASSERT_EQ(ui.saveAsked.size(), 1u);
    EXPECT_EQ(ui.saveAsked[0], std::make_pair(std::string("SPIEL.KCC"), 1));
    EXPECT_TRUE(r.saved);
    EXPECT_EQ(r.path, dir.file("chosen.kcc"));
    EXPECT_EQ(r.bytes, 256);
    EXPECT_EQ(bandix::test::ReadFileBytes(r.path), data);
    EXPECT_EQ(CurrentFileType, FileTypeMachine);

    ui.saveAnswer.reset();   // cancelled: nothing stored, no message
    // No new Receive is needed: the first save left the data in the store.
    SaveResult c = SaveReceivedData(ui, {});
    EXPECT_TRUE(c.cancelled);
    EXPECT_FALSE(c.saved);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(SaveTest, ProposedNamesAreSanitised) {
    std::int16_t counter = 0;
    // The first eight and the last three characters are trimmed at the end and joined with a dot,
    // so the blank inside "AB CD" stays. The literal with 0x5C is split because the B after it is
    // a hex digit and would be read as part of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"A/B:C   KCC", "A_B_C.KCC"},
        {"A\x5C" "B     KCC", "A_B.KCC"},          // KC 0x5C shows as the vertical bar
        {"M\x7BRZ    BAS", "M\xE4RZ.BAS"},          // code page 1252 inside
        // no extension: that of its kind, to be sent back as the same kind
        {"AB CD      ", "AB CD.KCC"},
        {"        KCC", ".KCC"},
    };
    for (const auto &[field, name] : cases) {
        Bytes data = ReceivedKC(field);
        EXPECT_EQ(ProposeFileName(data.data(), 256, FileTypeMachine, 0, false, counter), name) << field;
    }
    // Without automatic saving no number is used up, not even for the field that has only an
    // extension.
    EXPECT_EQ(counter, 0);
}

TEST_F(SaveTest, Z1013NamesCountUnderAutomaticSaving) {
    // The name in the header is not used here. The counter is raised before it is used, so 0 gives
    // "1"; header kind 1 brings .Z80 and kind 0 .Z13.
    EXPECT_EQ(SaveAuto(ReceivedZ1013("SPIEL"), FileTypeZ1013, 1).name, "1.Z80");
    EXPECT_EQ(SaveAuto(ReceivedZ1013("SPIEL"), FileTypeZ1013, 1).name, "2.Z80");
    EXPECT_EQ(SaveAuto(ReceivedZ1013("SPIEL"), FileTypeZ1013, 0).name, "3.Z13");
    EXPECT_EQ(AutoSaveCounter, 3);
    EXPECT_EQ(Entries(out), (std::set<std::string>{"1.Z80", "2.Z80", "3.Z13"}));

    // With the automatic flag false the same kind of header does give its name, and a blank one
    // leaves the extension alone.
    std::int16_t counter = 0;
    Bytes named = ReceivedZ1013("HACKER");
    Bytes blank = ReceivedZ1013("");
    EXPECT_EQ(ProposeFileName(named.data(), 96, FileTypeZ1013, 1, false, counter), "HACKER.Z80");
    EXPECT_EQ(ProposeFileName(blank.data(), 96, FileTypeZ1013, 0, false, counter), ".Z13");
    EXPECT_EQ(counter, 0);
    counter = 32767;   // the counter goes on at -32768; a name never begins with '-'
    EXPECT_EQ(ProposeFileName(named.data(), 96, FileTypeZ1013, 1, true, counter), "_-32768.Z80");
}

TEST_F(SaveTest, AutomaticSavingNamesWhatBringsNoName) {
    // The same counter as the Z1013 files numbers everything without a name.
    EXPECT_EQ(SaveAuto(Pattern(50), FileTypeBasicode).name, "1.bac");
    EXPECT_EQ(SaveAuto(Pattern(50), FileTypeDump).name, "2.bin");
    EXPECT_EQ(SaveAuto(ReceivedZ1013("X"), FileTypeZ1013, 1).name, "3.Z80");
    // An extension without a name keeps the extension and gets a number in front; the entirely
    // blank field in the next call falls back to .bin.
    EXPECT_EQ(SaveAuto(ReceivedKC("        KCC"), FileTypeMachine).name, "4.KCC");
    EXPECT_EQ(SaveAuto(ReceivedKC("           "), FileTypeMachine).name, "5.bin");
    EXPECT_EQ(SaveAuto(Pattern(50), FileTypeNone).name, "6.bin");   // plug-in data, too short for Zeppo
    EXPECT_EQ(Entries(out).size(), 6u);
}

TEST_F(SaveTest, AutomaticSavingNeverReplacesAFile) {
    // Two and three blocks, 256 and 384 bytes, so that one file written over the other could not
    // go unnoticed.
    Bytes first = ReceivedKC("SPIEL   KCC", 2), second = ReceivedKC("SPIEL   KCC", 3);
    EXPECT_EQ(SaveAuto(first, FileTypeMachine).name, "SPIEL.KCC");
    EXPECT_EQ(SaveAuto(second, FileTypeMachine).name, "SPIEL-1.KCC");
    EXPECT_EQ(SaveAuto(second, FileTypeMachine).name, "SPIEL-2.KCC");
    EXPECT_EQ(bandix::test::ReadFileBytes((out / "SPIEL.KCC").string()), first);
    EXPECT_EQ(bandix::test::ReadFileBytes((out / "SPIEL-1.KCC").string()), second);

    // The extension is added before the search for a free name, so the second file becomes
    // NOEXT-1.KCC.
    EXPECT_EQ(SaveAuto(ReceivedKC("NOEXT      "), FileTypeMachine).name, "NOEXT.KCC");
    EXPECT_EQ(SaveAuto(ReceivedKC("NOEXT      "), FileTypeMachine).name, "NOEXT-1.KCC");
    fs::create_directory(out / "DIR.KCC");   // whatever is there, it stays
    EXPECT_EQ(SaveAuto(ReceivedKC("DIR     KCC"), FileTypeMachine).name, "DIR-1.KCC");
    // SPIEL.KCC, SPIEL-1.KCC and SPIEL-2.KCC exist by now, so 3 is the first free number; a name
    // not yet taken comes back unchanged.
    EXPECT_EQ(UniqueFileName(out.string(), "SPIEL.KCC"), "SPIEL-3.KCC");
    EXPECT_EQ(UniqueFileName(out.string(), "NEW.KCC"), "NEW.KCC");
}

TEST_F(SaveTest, FailedCreateShowsMessageAndKeepsTheData) {
    Bytes data = ReceivedKC("SPIEL   KCC");
    Receive(data, FileTypeMachine);
    SaveOptions missing = autoSave;
    missing.directory = (dir.path() / "missing").string();
    SaveResult r = SaveReceivedData(ui, missing);
    EXPECT_FALSE(r.saved);
    EXPECT_TRUE(r.failed);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].first, 106);
    EXPECT_EQ(ui.messages[0].second, (dir.path() / "missing" / "SPIEL.KCC").string());
    // The received data are still there, unchanged, to be saved again.
    ASSERT_TRUE(DataStoreExists());
    EXPECT_EQ(DataPos, 256);
    EXPECT_EQ(Bytes(DataStoreBytes(), DataStoreBytes() + DataPos), data);
    ui.saveAnswer = dir.file("again.kcc");
    EXPECT_TRUE(SaveReceivedData(ui, {}).saved);
    EXPECT_EQ(bandix::test::ReadFileBytes(dir.file("again.kcc")), data);

    // The save dialog's choice in a directory that is not there: the same.
    ui.messages.clear();
    ui.saveAnswer = (dir.path() / "missing" / "x.kcc").string();
    SaveResult d = SaveReceivedData(ui, {});
    EXPECT_TRUE(d.failed);
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_TRUE(DataStoreExists());
}

TEST_F(SaveTest, ReceivedBasicProgramIsSavedWithoutItsTapeHeader) {
    Bytes basic = Pattern(200);
    // The length word does not count itself: 198 + 2 gives the 200 bytes of the program.
    WriteWord(basic.data(), 198);
    Bytes data(256, 0);   // whole blocks
    std::memcpy(data.data(), "\xD3\xD3\xD3HALLO   ", 11);
    std::copy(basic.begin(), basic.end(), data.begin() + 11);
    SaveResult r = SaveAuto(data, FileTypeBasic);
    EXPECT_EQ(r.name, "HALLO.SSS");
    // Only the 11 header bytes go, 256 - 11 = 245. The 45 zeros that fill the last block stay in
    // the file, which is why just the first 200 bytes are compared below.
    EXPECT_EQ(r.bytes, 245);
    Bytes saved = bandix::test::ReadFileBytes(r.path);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 200), basic);
}

TEST_F(SaveTest, HostileHeadersStayInTheOutputDirectory) {
    struct Case {
        std::string field, name;
    };
    // Separators and 0x7F become underscores, 0x01 a blank. A name of dots alone turns into
    // underscores, while one that merely begins with a dot gets the next number in front: "../x"
    // becomes ".._x" and then "1.._x". The result's name is UTF-8, so 0x7B to 0x7E arrive as two
    // bytes each.
    const Case cases[] = {
        {"..         ", "__"},
        {".          ", "_"},
        {"../x       ", "1.._x"},
        {"/etc/x     ", "_etc_x.KCC"},
        {"..      /..", "2..._.."},
        {"A\x7F" "B\x01" "C   KCC", "A_B C.KCC"},
        {"\x7B\x7C\x7D\x7E    KCC", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F.KCC"},
    };
    for (const Case &c : cases) {
        SaveResult r = SaveAuto(ReceivedKC(c.field), FileTypeMachine);
        EXPECT_TRUE(r.saved) << c.field;
        EXPECT_EQ(r.name, c.name) << c.field;
        // Both sides are made canonical, since the temporary directory may itself be reached
        // through a link.
        EXPECT_EQ(fs::canonical(fs::path(r.path)).parent_path(), fs::canonical(out)) << c.field;
    }
    // Z1013 names pass bytes of 0x80 and above; the save dialog gets them clean.
    Bytes z = ReceivedZ1013("../\x81/x\x9D\xE4");
    Receive(z, FileTypeZ1013, 1);
    ui.saveAnswer.reset();
    SaveReceivedData(ui, {});
    ASSERT_EQ(ui.saveAsked.size(), 1u);
    // Both slashes and the bytes 0x81 and 0x9D, which have no character in code page 1252, become
    // underscores; 0xE4 arrives as UTF-8. No number is put before the dots when the dialog is
    // asked.
    EXPECT_EQ(ui.saveAsked[0].first, "..___x_\xC3\xA4.Z80");
    // Nothing appeared beside the output directory.
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out"});
    // One file for each case; the cancelled dialog added none.
    EXPECT_EQ(Entries(out).size(), std::size(cases));
}

// What the Turbo Zeppo decoder stores for prepared data: the loader, the
// program bytes and the sum it appends.
Bytes ZeppoReceive(const Bytes &prepared) {
    Bytes r = prepared;
    // The sum leaves out the 256 loader bytes and keeps only its low byte.
    r.push_back(static_cast<std::uint8_t>(std::accumulate(prepared.begin() + 256, prepared.end(), 0u)));
    return r;
}

TEST_F(SaveTest, ZeppoConversionGivesBackWhatWasSent) {
    // A BASIC program comes back byte for byte (no padding in the fast part).
    Bytes basic = Pattern(0x0125, 7);
    // 0x0123 plus the two bytes of the word itself is 0x0125, the size of the whole file.
    WriteWord(basic.data(), 0x0123);
    bandix::test::WriteFileBytes(dir.file("p.sss"), basic);
    CodingIndex = 3;
    ASSERT_TRUE(PrepareFile(dir.file("p.sss"), FileTypeBasic, ui));
    // Copied out before SaveAuto, which creates the store anew for the received form.
    Bytes sent(DataStoreBytes(), DataStoreBytes() + DataSize);
    SaveResult r = SaveAuto(ZeppoReceive(sent), FileTypeNone);
    EXPECT_EQ(r.fileType, FileTypeBasic);
    EXPECT_EQ(bandix::test::ReadFileBytes(r.path), basic);
    // Named from the loader as a machine program from Turbo Zeppo is, not
    // from the length word and the first program bytes.
    EXPECT_EQ(r.name, "1.#");
    EXPECT_EQ(CurrentFileType, FileTypeBasic);
    // The store keeps the raw data, so the save can be repeated.
    EXPECT_EQ(ReceivedFileType, FileTypeNone);
    EXPECT_EQ(DataPos, static_cast<std::int32_t>(sent.size() + 1));

    // A machine program: the header is rebuilt from the loader's fields.
    Bytes kc(128 + 64, 0x5A);
    std::memset(kc.data(), 0, 128);
    kc[16] = 3;
    // Load address, end address and start address. The end is exclusive: 0x0340 - 0x0300 = 64
    // program bytes, which with the 128 header bytes make the 192 expected below.
    WriteWord(&kc[17], 0x0300);
    WriteWord(&kc[19], 0x0340);
    WriteWord(&kc[21], 0x0308);
    bandix::test::WriteFileBytes(dir.file("m.kcc"), kc);
    CodingIndex = 3;
    ASSERT_TRUE(PrepareFile(dir.file("m.kcc"), FileTypeMachine, ui));
    Bytes zeppo = ZeppoReceive(Bytes(DataStoreBytes(), DataStoreBytes() + DataSize));
    int type = 0;
    // Works in place: the header and program move to the front of the buffer, and the return value
    // is the new length.
    std::int32_t size = ConvertZeppoData(zeppo.data(), static_cast<std::int32_t>(zeppo.size()), type);
    EXPECT_EQ(type, FileTypeMachine);
    ASSERT_EQ(size, 192);
    EXPECT_EQ(Bytes(zeppo.begin(), zeppo.begin() + 11), Bytes(ZeppoLoader.begin(), ZeppoLoader.begin() + 11));
    EXPECT_EQ(zeppo[16], 3);
    EXPECT_EQ(ReadWord(&zeppo[17]), 0x0300);
    EXPECT_EQ(ReadWord(&zeppo[19]), 0x0340);
    EXPECT_EQ(ReadWord(&zeppo[21]), 0x0308);
    // The loader's code must not shine through in the unused part of the header.
    EXPECT_TRUE(std::all_of(zeppo.begin() + 23, zeppo.begin() + 128, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(zeppo.begin() + 128, zeppo.begin() + 192, kc.begin() + 128));
}

TEST_F(SaveTest, ZeppoConversionEdges) {
    Bytes r(ZeppoLoader.begin(), ZeppoLoader.end());
    r[0x80] = 0x21;
    WriteWord(&r[0x81], 0x1000);
    WriteWord(&r[0x84], 0x1000);
    r.push_back(0x00);   // no program byte, only the sum: N = 257
    Bytes noStart = r;
    // 0xCD is the Z80's CALL, 0xC3 its JP. With the CALL there is no start address, so the header
    // counts two arguments; the JP further down supplies 0x1234 as the third.
    noStart[0xE0] = 0xCD;
    int type = 0;
    EXPECT_EQ(ConvertZeppoData(noStart.data(), 257, type), 128);
    EXPECT_EQ(noStart[16], 2);
    EXPECT_EQ(ReadWord(&noStart[21]), 0);

    r[0xE0] = 0xC3;
    WriteWord(&r[0xE1], 0x1234);
    EXPECT_EQ(ConvertZeppoData(r.data(), 257, type), 128);
    EXPECT_EQ(r[16], 3);
    EXPECT_EQ(ReadWord(&r[21]), 0x1234);

    Bytes small(100, 0);   // plug-in data too short for a ZeppoStream: untouched
    // Cleared because the conversions above have set it.
    type = 0;
    EXPECT_EQ(ConvertZeppoData(small.data(), 100, type), 100);
    EXPECT_EQ(type, 0);

    // The store form updates DataPos and ReceivedFileType.
    Receive(noStart, FileTypeNone);
    DataPos = 257;
    std::memcpy(DataStoreBytes(), r.data(), 257);
    ConvertZeppoData();
    EXPECT_EQ(DataPos, 128);
    EXPECT_EQ(ReceivedFileType, FileTypeMachine);
}

} // namespace
