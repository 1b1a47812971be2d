/*
 * Runs PrepareFile on files written to a temporary directory and compares the bytes it leaves in
 * the data store with what each file type and coding should send. The fixture's Prepare sets the
 * global coding index, calls PrepareFile and copies the store; FakeUi records the list selections
 * and messages made on the way. File type, coding index and store are global state, so the fixture
 * resets them before each test. Further tests cover refused files, the open dialog, the size table
 * for each pair of type and index, and the loader's checksum over real corpus programs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "engine/data_store.h"
#include "engine/state.h"
#include "fake_ui.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "support/testkit.h"

using namespace bandix;
using bandix::test::FakeUi;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The term i >> 8 shifts the pattern by one in each further 256-byte block. Without it the bytes
// would repeat every 256, because 7 * 256 wraps to 0, and a lost or swapped block would go
// unnoticed.
Bytes Pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// A BASICODE text: the pattern without the end mark 03H, which no text holds.
Bytes BasicodeText(std::size_t n) {
    // Pattern does hold the mark: at i = 110 it gives 1 + 770 = 771, which is 03H in a byte.
    // Replacing it instead of removing it keeps the length at n.
    Bytes b = Pattern(n);
    std::replace(b.begin(), b.end(), std::uint8_t{0x03}, std::uint8_t{0x0D});
    return b;
}

// A machine program: KCHeader and program bytes.
Bytes MachineProgram(const char *name, int args, std::uint16_t load, std::uint16_t end, std::uint16_t start,
                     std::size_t programBytes) {
    // The order counts: the header is cleared, the name field is filled with blanks, then name and
    // addresses go on top. The program bytes behind the header keep the pattern. The name must not
    // be longer than the name field.
    Bytes b = Pattern(KCHeaderSize + programBytes, 3);
    std::memset(b.data(), 0, KCHeaderSize);
    std::memset(b.data(), ' ', KCNameFieldWidth);
    std::memcpy(b.data(), name, std::strlen(name));
    b[KCArgCountOffset] = static_cast<std::uint8_t>(args);
    WriteWord(&b[KCLoadOffset], load);
    WriteWord(&b[KCEndOffset], end);
    WriteWord(&b[KCStartOffset], start);
    return b;
}

// Length word and text size are separate parameters, so that a test can announce more text than
// the file holds.
Bytes BasicProgram(std::uint16_t length, std::size_t textBytes) {
    Bytes b = Pattern(BasicLengthSize + textBytes, 5);
    WriteWord(b.data(), length);
    return b;
}

// The end address is inclusive here, unlike in MachineProgram: 0100H to 013FH means 40H bytes.
// Header bytes that are not set keep the pattern, so a comparison of the whole header also shows
// whether it was copied or built anew.
Bytes Z1013Program(std::uint8_t fileType, std::uint16_t load, std::uint16_t end, std::uint16_t start,
                   std::size_t programBytes) {
    Bytes b = Pattern(Z1013HeaderSize + programBytes, 9);
    WriteWord(&b[Z1013LoadOffset], load);
    WriteWord(&b[Z1013EndOffset], end);
    WriteWord(&b[Z1013StartOffset], start);
    b[Z1013FileTypeOffset] = fileType;
    std::memset(&b[Z1013MarkerOffset], Z1013MarkerByte, 3);
    std::memcpy(&b[Z1013NameOffset], "Z-PROGRAMM      ", 16);
    return b;
}

// The sum is built in unsigned and cut to its low byte, that is modulo 256, as the loader's check
// byte needs it.
std::uint8_t Sum8(const std::uint8_t *p, std::size_t n) {
    return static_cast<std::uint8_t>(std::accumulate(p, p + n, 0u));
}

// The ui object lives for a whole test and collects over all its Prepare calls. A test that counts
// entries per case has to clear the lists between cases.
class PrepareFileTest : public ::testing::Test {
protected:
    // PrepareFile changes these globals, so a value left by an earlier test would otherwise decide
    // the coding or file type of the next one.
    void SetUp() override {
        CodingIndex = 1;
        CurrentFileType = 0;
        ReleaseDataStore();
    }
    void TearDown() override { ReleaseDataStore(); }

    // Writes the file, prepares it with the coding index, and returns the store.
    Bytes Prepare(const std::string &name, const Bytes &file, int type, int codingIndex, bool expectOk = true) {
        std::string path = dir.file(name);
        bandix::test::WriteFileBytes(path, file);
        CodingIndex = static_cast<std::int8_t>(codingIndex);
        bool ok = PrepareFile(path, type, ui);
        EXPECT_EQ(ok, expectOk) << name;
        if (!ok)
            return {};
        // A copy, so that a result stays valid when the next Prepare call replaces the store; some
        // tests hold two results side by side.
        return Bytes(DataStoreBytes(), DataStoreBytes() + DataSize);
    }

    bandix::test::TempDir dir;
    FakeUi ui;
};

TEST_F(PrepareFileTest, MemoryDumpGetsHeaderAnnouncingItsRealSize) {
    Bytes dump = Pattern(1000);
    Bytes data = Prepare("test.bin", dump, FileTypeDump, 1);
    // 1000 bytes behind a 128-byte header.
    ASSERT_EQ(data.size(), 1128u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 11), "test    bin");
    EXPECT_EQ(data[KCArgCountOffset], 2);
    EXPECT_EQ(ReadWord(&data[KCLoadOffset]), 0);
    // load 0, end n: the header announces exactly the 1000 bytes that follow.
    EXPECT_EQ(ReadWord(&data[KCEndOffset]), 1000);
    // The rest of the header has to be zero. The end address takes two bytes, low byte first, so
    // both are left out of the check.
    for (int i = 11; i < KCHeaderSize; ++i) {
        if (i != KCArgCountOffset && i != KCEndOffset && i != KCEndOffset + 1) {
            EXPECT_EQ(data[i], 0) << i;
        }
    }
    EXPECT_EQ(Bytes(data.begin() + 128, data.end()), dump);
    EXPECT_EQ(CurrentFileType, FileTypeDump);
}

// This coding only puts an 11-byte name header in front: 500 + 11 = 511. The length word is just
// pattern here and plays no part. D3H is the letter S with bit 7 set, written three times for the
// extension sss.
TEST_F(PrepareFileTest, BasicProgramInMPMGetsBasicHeader) {
    Bytes file = Pattern(500);
    Bytes data = Prepare("prog.sss", file, FileTypeBasic, 2);
    ASSERT_EQ(data.size(), 511u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 11), "\xD3\xD3\xD3prog    ");
    EXPECT_EQ(Bytes(data.begin() + 11, data.end()), file);
}

TEST_F(PrepareFileTest, MachineProgramInZeppo) {
    // The argument count decides whether the loader starts the program: 3 brings a start address,
    // 2 does not.
    for (int args : {3, 2}) {
        Bytes file = MachineProgram("SPIEL   KCC", args, 0x0300, 0x0700, 0x0300, 1024);
        Bytes data = Prepare("spiel.kcc", file, FileTypeMachine, 3);
        // The 128-byte KC header gives way to the 256-byte loader: 1152 - 128 + 256 = 1280.
        ASSERT_EQ(data.size(), 1280u) << args;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x80, ZeppoLoader.begin()));
        EXPECT_EQ(data[0x80], 0x21);
        EXPECT_EQ(ReadWord(&data[0x81]), 0x0300);
        EXPECT_EQ(ReadWord(&data[0x84]), 0x0700);
        // The count is end minus load: 0700H - 0300H = 0400H, here all 1024 program bytes.
        EXPECT_EQ(ReadWord(&data[0xA8]), 0x0400);
        EXPECT_EQ(data[0xD8], Sum8(&file[128], 1024));
        if (args == 3) {
            // C3H is the Z80 jump, followed by the start address 0300H with its low byte first.
            EXPECT_EQ(Bytes(data.begin() + 0xE0, data.begin() + 0xE3), (Bytes{0xC3, 0x00, 0x03}));
        } else {
            // Without a start the loader's own call to F003H stays in place.
            EXPECT_EQ(Bytes(data.begin() + 0xE0, data.begin() + 0xE3), (Bytes{0xCD, 0x03, 0xF0}));
        }
        EXPECT_EQ(Bytes(data.begin() + 256, data.end()), Bytes(file.begin() + 128, file.end()));
    }
}

TEST_F(PrepareFileTest, BasicProgramInZeppoUsesBasicBeginning) {
    Bytes file = BasicProgram(0x0123, 0x0123);
    Bytes data = Prepare("prog.sss", file, FileTypeBasic, 3);
    // The two bytes of the length word are dropped and the 256-byte loader is put in front, hence
    // 254 more.
    ASSERT_EQ(data.size(), file.size() + 254);
    EXPECT_EQ(data[0x80], 0x11);
    // For BASIC the code begins with another instruction (11H instead of 21H), and the seven bytes
    // behind its operand come from 73H in the loader. The end address therefore stands at 81H and
    // not at 84H.
    EXPECT_TRUE(std::equal(data.begin() + 0x83, data.begin() + 0x8A, ZeppoLoader.begin() + 0x73));
    // BASIC text begins at 0401H, so the end is 0401H + 0123H = 0524H.
    EXPECT_EQ(ReadWord(&data[0x81]), 0x0524);
    EXPECT_EQ(ReadWord(&data[0xA8]), 0x0123);
    EXPECT_EQ(data[0xE0], 0xCD);
    EXPECT_EQ(data[0xD8], Sum8(&file[2], 0x0123));
    EXPECT_EQ(Bytes(data.begin() + 256, data.end()), Bytes(file.begin() + 2, file.end()));
}

TEST_F(PrepareFileTest, ZeppoLoaderCountsAndChecksWhatItReads) {
    // The count is what the loader is told to read, sent is what really follows it. The two differ
    // when the file is padded.
    struct Case {
        const char *what;
        Bytes file;
        int type;
        std::uint16_t count, end;
        std::size_t sent;   // program bytes behind the loader
    };
    const Case cases[] = {
        // padding behind the end address: sent, but neither counted nor summed
        {"kc padded", MachineProgram("P       KCC", 2, 0x0200, 0x0250, 0, 128), 1, 0x50, 0x0250, 128},
        // the header promises more than the file holds: count what is there
        {"kc short", MachineProgram("P       KCC", 2, 0x0200, 0x0600, 0, 100), 1, 100, 0x0600, 100},
        // Z1013 end address inclusive: one byte more, end made exclusive
        {"z1013", Z1013Program('C', 0x0100, 0x013F, 0x0100, 96), 4, 0x40, 0x0140, 96},
        {"basic short", BasicProgram(500, 300), 3, 300, 0x0401 + 500, 300},
        // no type: read as a KCHeader like a machine program
        {"raw", MachineProgram("P       KCC", 3, 0x1000, 0x1010, 0x1000, 64), 0, 0x10, 0x1010, 64},
    };
    for (const Case &c : cases) {
        Bytes data = Prepare("f.bin", c.file, c.type, 3);
        ASSERT_EQ(data.size(), 256 + c.sent) << c.what;
        EXPECT_EQ(ReadWord(&data[0xA8]), c.count) << c.what;
        // Summing only count bytes shows that padding stays out of the check byte: "kc padded"
        // sends 128 bytes but sums the first 50H.
        EXPECT_EQ(data[0xD8], Sum8(&data[256], c.count)) << c.what;
        if (c.type == FileTypeBasic)
            EXPECT_EQ(ReadWord(&data[0x81]), c.end) << c.what;
        else
            EXPECT_EQ(ReadWord(&data[0x84]), c.end) << c.what;
    }
    // A file of no type in Turbo Zeppo: addresses and start from its KCHeader.
    Bytes data = Prepare("raw", MachineProgram("P       KCC", 3, 0x1000, 0x1010, 0x1234, 16), 0, 3);
    EXPECT_EQ(ReadWord(&data[0x81]), 0x1000);
    EXPECT_EQ(Bytes(data.begin() + 0xE0, data.begin() + 0xE3), (Bytes{0xC3, 0x34, 0x12}));
}

TEST_F(PrepareFileTest, Z1013StartOnlyForUpperCaseC) {
    Bytes lower = Prepare("p.z80", Z1013Program('c', 0x0100, 0x011F, 0x0100, 32), FileTypeZ1013, 3);
    EXPECT_EQ(lower[0xE0], 0xCD);
    // The start 0123H differs from the load address 0100H, so the jump target can only come from
    // the start field.
    Bytes upper = Prepare("p.z80", Z1013Program('C', 0x0100, 0x011F, 0x0123, 32), FileTypeZ1013, 3);
    EXPECT_EQ(Bytes(upper.begin() + 0xE0, upper.begin() + 0xE3), (Bytes{0xC3, 0x23, 0x01}));
    EXPECT_EQ(upper.size(), 64u + 224);
}

TEST_F(PrepareFileTest, CodingSwitchSelectsTheListEntry) {
    struct Case {
        const char *name;
        int type, index, switchedTo;
    };
    const Case cases[] = {
        {"text.bac", FileTypeBasicode, 1, 5},
        {"dump.bin", FileTypeDump, 3, 1},
        {"prog.sss", FileTypeBasic, 4, 1},
        {"prog.sss", FileTypeBasic, 6, 1},
        {"dump.bin", FileTypeDump, 5, 1},
    };
    for (const Case &c : cases) {
        ui.selected.clear();
        // All cases use a text without 03H, because the one switched to BASICODE would be refused
        // otherwise.
        Prepare(c.name, BasicodeText(300), c.type, c.index);
        EXPECT_EQ(CodingIndex, c.switchedTo) << c.name;
        // Exactly one entry: the list is told of the switch once, with the same index that
        // CodingIndex now holds.
        EXPECT_EQ(ui.selected, std::vector<int>{c.switchedTo}) << c.name;
    }
    // BASICODE goes out unchanged.
    Bytes text = BasicodeText(300);
    EXPECT_EQ(Prepare("text.bac", text, FileTypeBasicode, 1), text);
}

TEST_F(PrepareFileTest, NoSwitchUnderAutomaticRecognitionOrWholeZ1013) {
    Bytes file = Z1013Program('C', 0x0100, 0x011F, 0x0100, 32);
    // Index 0 takes the coding from the file type, here Z1013, in which a Z1013 file goes out
    // unchanged.
    EXPECT_EQ(Prepare("p.z80", file, FileTypeZ1013, 0), file);
    EXPECT_EQ(CodingIndex, 0);
    EXPECT_EQ(SendCoding(), 4);
    // "Z1013 (alles)": a dump goes out in the Z1013 coding; the list stays.
    Bytes dump = Prepare("d.bin", Pattern(100), FileTypeDump, 6);
    EXPECT_EQ(CodingIndex, 6);
    EXPECT_EQ(SendCoding(), 4);
    // The 100 bytes get a 32-byte Z1013 header in front.
    EXPECT_EQ(dump.size(), 132u);
    EXPECT_TRUE(ui.selected.empty());
}

TEST_F(PrepareFileTest, NamelessMachineProgramGetsPCName) {
    Bytes file = MachineProgram("XXXXXXXXXXX", 3, 0x0300, 0x0400, 0x0300, 256);
    // Only the first byte marks the header as nameless. The X bytes left behind it would show up
    // if the name field were not filled completely.
    file[0] = 0;
    Bytes data = Prepare("m\xC3\xA4rz.kcc", file, FileTypeMachine, 1);   // UTF-8 path
    ASSERT_EQ(data.size(), file.size());
    // The UTF-8 letter C3H A4H becomes E4H in code page 1252 and then 7BH in the KC character set.
    EXPECT_EQ(std::string(data.begin(), data.begin() + 11), "m\x7Brz    kcc");
    EXPECT_TRUE(std::equal(data.begin() + 11, data.end(), file.begin() + 11));
    EXPECT_EQ(SendFilePath, dir.file("m\xC3\xA4rz.kcc"));
    EXPECT_NE(std::strstr(FileNameBuffer, "m\xE4rz.kcc"), nullptr);   // code page 1252 inside
    // A named header stays as it is.
    file[0] = 'X';
    // The PC name other.kcc must not appear, since the header brings its own name.
    EXPECT_EQ(Prepare("other.kcc", file, FileTypeMachine, 1), file);
}

TEST_F(PrepareFileTest, Z1013ProgramInKC85CodingCarriesItsHeader) {
    Bytes file = Z1013Program('C', 0x0100, 0x013F, 0x0100, 64);
    Bytes data = Prepare("game.z80", file, FileTypeZ1013, 1);
    // 96 bytes in front and the 32 of the Z1013 header fill one 128-byte block, so the program
    // itself begins at 128, as behind a KC header.
    ASSERT_EQ(data.size(), file.size() + 96);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 11), "game    z80");
    EXPECT_TRUE(std::all_of(data.begin() + 11, data.begin() + 96, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin() + 96, data.end(), file.begin()));
}

TEST_F(PrepareFileTest, MachineProgramAndDumpInZ1013GoBehindRealZ1013Header) {
    // Built from the KC header: end made inclusive, type C with start.
    Bytes file = MachineProgram("SPIEL   KCC", 3, 0x0300, 0x0340, 0x0310, 64);
    Bytes data = Prepare("spiel.kcc", file, FileTypeMachine, 4);
    // 128 header bytes are replaced by 32, so the file shrinks by 96.
    ASSERT_EQ(data.size(), file.size() - 96);
    EXPECT_EQ(ReadWord(&data[Z1013LoadOffset]), 0x0300);
    EXPECT_EQ(ReadWord(&data[Z1013EndOffset]), 0x033F);
    EXPECT_EQ(ReadWord(&data[Z1013StartOffset]), 0x0310);
    EXPECT_EQ(data[Z1013FileTypeOffset], 'C');
    EXPECT_EQ(Bytes(data.begin() + 13, data.begin() + 16), (Bytes{0xD3, 0xD3, 0xD3}));
    // The name comes from the PC name without its extension, not from the KC header, which has
    // SPIEL in capitals.
    EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 32), "spiel           ");
    EXPECT_TRUE(std::equal(data.begin() + 32, data.end(), file.begin() + 128));

    Bytes twoArgs = Prepare("spiel.kcc", MachineProgram("S       KCC", 2, 0x0300, 0x0340, 0x0310, 64),
                            FileTypeMachine, 4);
    EXPECT_EQ(twoArgs[Z1013FileTypeOffset], 'M');
    // With two arguments the start 0310H in the KC header does not count, and the field is zero.
    EXPECT_EQ(ReadWord(&twoArgs[Z1013StartOffset]), 0);

    // A Z1013 program that came back from a KC85 tape: its own header is used.
    Bytes z = Z1013Program('C', 0x0100, 0x013F, 0x0105, 64);
    // The same layout as the KC85 coding of a Z1013 program produces: name, zeros up to 95, Z1013
    // header at 96, program at 128.
    Bytes carried = MachineProgram("GAME    Z80", 0, 0, 0, 0, 64);
    std::memset(carried.data() + 11, 0, 85);
    std::copy(z.begin(), z.begin() + 32, carried.begin() + 96);
    std::copy(z.begin() + 32, z.end(), carried.begin() + 128);
    EXPECT_EQ(Prepare("game.kcc", carried, FileTypeMachine, 4), z);

    Bytes dump = Pattern(100);
    Bytes d = Prepare("dump.bin", dump, FileTypeDump, 4);
    ASSERT_EQ(d.size(), 132u);
    EXPECT_EQ(ReadWord(&d[Z1013LoadOffset]), 0);
    // 100 bytes loaded at 0 end at 99, since the Z1013 end address is inclusive.
    EXPECT_EQ(ReadWord(&d[Z1013EndOffset]), 99);
    EXPECT_EQ(d[Z1013FileTypeOffset], 'D');
    EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 32), "dump            ");
    EXPECT_TRUE(std::equal(d.begin() + 32, d.end(), dump.begin()));
}

TEST_F(PrepareFileTest, FailuresShowMessage105AndLeaveNoStore) {
    struct Case {
        const char *what;
        Bytes file;
        int type, index;
        std::string reason;   // what message 105 adds behind the path
    };
    Bytes basicodeEndMark = BasicodeText(50);
    // The position in the message counts from 0, so index 17 is reported as 17.
    basicodeEndMark[17] = 0x03;
    // The size cases lie one byte above their limit. A dump may have 65535 bytes, because its end
    // address equals its length and 65536 needs a 17th bit. BASIC text starts at 0401H, which
    // leaves 10000H - 0401H = 64511 bytes, or 64513 with the length word.
    const Case cases[] = {
        {"empty", {}, FileTypeMachine, 1, "die Datei ist leer"},
        {"shorter than header in Zeppo", Pattern(100), FileTypeMachine, 3, ""},
        {"BASIC without length word in Zeppo", Pattern(1), FileTypeBasic, 3, ""},
        {"Z1013 header cut in Zeppo", Pattern(31), FileTypeZ1013, 3, ""},
        {"no program bytes in Z1013", MachineProgram("E       KCC", 3, 0x300, 0x300, 0x300, 0), 1, 4, ""},
        {"KC header cut in Z1013", Pattern(100), FileTypeMachine, 4, ""},
        // Data beyond the 16-bit address range would come back wrapped.
        {"dump of 64 KiB", Pattern(65536), FileTypeDump, 1,
         "die Daten passen nicht in den 16-Bit-Adressraum: 65536 Bytes, höchstens 65535 für einen "
         "Speicherabzug (Endadresse 16 Bit)"},
        {"dump of 64 KiB in Z1013", Pattern(65536), FileTypeDump, 4,
         "die Daten passen nicht in den 16-Bit-Adressraum: 65536 Bytes, höchstens 65535 für einen "
         "Speicherabzug (Endadresse 16 Bit)"},
        {"machine program beyond 64 KiB", Pattern(128 + 65537), FileTypeMachine, 3,
         "die Daten passen nicht in den 16-Bit-Adressraum: 65665 Bytes, höchstens 65664 für ein "
         "Maschinenprogramm (128 Bytes Kopf und 64 KiB)"},
        {"BASIC text beyond FFFFH", Pattern(2 + 0x10000 - 0x401 + 1), FileTypeBasic, 1,
         "die Daten passen nicht in den 16-Bit-Adressraum: 64514 Bytes, höchstens 64513 für ein BASIC-Programm "
         "(Längenwort und Text ab 0401H)"},
        {"Z1013 program beyond 64 KiB", Pattern(32 + 65537), FileTypeZ1013, 4,
         "die Daten passen nicht in den 16-Bit-Adressraum: 65569 Bytes, höchstens 65568 für ein "
         "Z1013-Programm (32 Bytes Kopf und 64 KiB)"},
        // BASICODE ends its text at 03H: the send would cut it there.
        {"BASICODE end mark", basicodeEndMark, FileTypeBasicode, 5,
         "das Byte 03H an Stelle 17 ist in BASICODE das Textende; der Text käme dort abgeschnitten an"},
    };
    for (const Case &c : cases) {
        ui.messages.clear();
        Prepare("bad.kcc", c.file, c.type, c.index, false);
        EXPECT_FALSE(DataStoreExists()) << c.what;
        ASSERT_EQ(ui.messages.size(), 1u) << c.what;
        EXPECT_EQ(ui.messages[0].first, 105);
        EXPECT_EQ(ui.messages[0].second,
                  dir.file("bad.kcc") + (c.reason.empty() ? std::string() : " (" + c.reason + ")"))
            << c.what;
        // The file type is set even when the file is refused.
        EXPECT_EQ(CurrentFileType, c.type);
    }
    // Only a regular file is read: a directory or a pipe without writer
    // (which would hold the send forever) is refused at once, saying why.
    const std::string folder = dir.file("folder.kcc"), pipe = dir.file("pipe.kcc");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // /dev/zero never reaches an end, so reading until the end of file would not return.
    for (const auto &[path, reason] : {std::pair<std::string, std::string>{folder, "ein Verzeichnis, keine Datei"},
                                       std::pair<std::string, std::string>{pipe, "eine Pipe, keine Datei"},
                                       std::pair<std::string, std::string>{"/dev/zero", "ein Gerät, keine Datei"}}) {
        ui.messages.clear();
        EXPECT_FALSE(PrepareFile(path, FileTypeMachine, ui));
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].second, path + " (" + reason + ")");
        EXPECT_FALSE(DataStoreExists());
    }
    ui.messages.clear();
    EXPECT_FALSE(PrepareFile(dir.file("vanished.kcc"), FileTypeMachine, ui));
    EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(PrepareFileTest, DataSizeFollowsSizeChangeForEveryTypeAndCoding) {
    // The index in this array is the file type, 0 to 5.
    const Bytes files[6] = {
        MachineProgram("R       BIN", 3, 0x0300, 0x0400, 0x0300, 256),
        MachineProgram("P       KCC", 3, 0x0300, 0x0400, 0x0300, 256),
        Pattern(384),
        BasicProgram(382, 382),
        Z1013Program('C', 0x0100, 0x01FF, 0x0100, 256),
        BasicodeText(384),
    };
    for (int type = 0; type <= 5; ++type)
        for (int index = 0; index <= 7; ++index) {
            // Sent in BASICODE, a file holding 03H (here the headers' load
            // addresses) is refused: the end mark would cut it.
            const bool cut = SendCodingFor(SwitchedCodingIndex(type, index), type) == 5 &&
                             std::find(files[type].begin(), files[type].end(), 0x03) != files[type].end();
            Bytes data = Prepare("f.xyz", files[type], type, index, !cut);
            if (cut)
                continue;
            // Prepare has already switched CodingIndex, so SendCoding() names the coding really
            // used. BASIC with index 4, for example, is sent with coding 1 and grows by 11.
            std::optional<int> d = SizeChange(type, SendCoding());
            ASSERT_TRUE(d) << type << "/" << index;
            // Signed numbers are needed because the change can be negative: a machine program in
            // Z1013 goes from 384 to 384 - 96 = 288 bytes.
            EXPECT_EQ(static_cast<long>(data.size()), static_cast<long>(files[type].size()) + *d)
                << type << "/" << index;
        }
}

TEST_F(PrepareFileTest, OpenDialogCancelChangesNothing) {
    CurrentFileType = 4;
    ui.openAnswer.reset();
    EXPECT_FALSE(PrepareSendFile(ui));
    // The dialog is opened with the current file type as its proposal.
    EXPECT_EQ(ui.openAsked, std::vector<int>{4});
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(DataStoreExists());

    bandix::test::WriteFileBytes(dir.file("t.bac"), Pattern(10));
    // The type chosen in the dialog replaces the earlier 4. SetUp left the index at 1, which is
    // switched to BASICODE for this type, so the ten bytes go out without a header.
    ui.openAnswer = OpenChoice{dir.file("t.bac"), FileTypeBasicode};
    EXPECT_TRUE(PrepareSendFile(ui));
    EXPECT_EQ(CurrentFileType, FileTypeBasicode);
    EXPECT_EQ(DataSize, 10);
}

// The real loader reads exactly the count at 0xA8 and compares their sum with
// the byte at 0xD8: it must pass for every KC and Z1013 program of the corpus.
TEST_F(PrepareFileTest, CorpusProgramsPassTheLoadersCheck) {
    BANDIX_REQUIRE_CORPUS();
    int checked = 0;
    for (const char *folder : {"files/kcc", "files/z80"}) {
        for (const auto &entry : std::filesystem::directory_iterator(bandix::test::CorpusFile(folder))) {
            std::string path = entry.path().string();
            int type = std::string(folder) == "files/kcc" ? FileTypeMachine : FileTypeZ1013;
            Bytes file = bandix::test::ReadFileBytes(path);
            // Set again for each file, because PrepareFile may change the index.
            CodingIndex = 3;
            bool ok = PrepareFile(path, type, ui);
            // This has to stand before the check of ok, so that a file with no program bytes does
            // not fail the test if it is refused.
            if (file.size() <= static_cast<std::size_t>(type == FileTypeZ1013 ? 32 : 128)) {
                continue;   // a header without its program (headerprint)
            }
            ASSERT_TRUE(ok) << path;
            const std::uint8_t *d = DataStoreBytes();
            std::uint16_t count = ReadWord(d + 0xA8);
            // Sum8 reads count bytes behind the loader, so a count beyond the store must stop the
            // test first.
            ASSERT_LE(count, DataSize - 256) << path;
            EXPECT_EQ(d[0xD8], Sum8(d + 256, count)) << path;
            std::uint16_t load = ReadWord(d + 0x81), end = ReadWord(d + 0x84);
            std::size_t held = file.size() - (type == FileTypeZ1013 ? 32 : 128);
            // The loader holds an exclusive end for both types, so one formula serves. The cast
            // keeps the difference in 16 bits: an end that wrapped to 0000H with load C000H still
            // gives 4000H. A file shorter than announced limits the count to what it holds.
            EXPECT_EQ(count, std::min<std::size_t>(static_cast<std::uint16_t>(end - load), held)) << path;
            ++checked;
        }
    }
    // Keeps the test from passing when the folders hold hardly any usable programs.
    EXPECT_GE(checked, 30);
}

} // namespace
