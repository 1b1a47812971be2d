/*
 * Checks what is read out of a KC header block: file type, size and the name line shown in the
 * status. The table test passes each header through AnalyzeKCHeader and looks at its return value,
 * the global ReceivedFileType and the last status line. The tests behind it call the name
 * formatters and the character mapping directly, where the text is in single bytes (0xE4 for ä)
 * and not in UTF-8 as in the table.
 */
#include <cstring>
#include <string>
#include <vector>

#include "decoders/header_analysis.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "signal.h"

namespace bandix {
namespace {

// Works on its own copy of the header; each pair is an offset in the block and the byte to put
// there.
test::Block WithBytes(test::Block h, std::vector<std::pair<int, std::uint8_t>> bytes) {
    for (auto [at, v] : bytes)
        h[static_cast<std::size_t>(at)] = v;
    return h;
}

struct HeaderCase {
    const char *name;
    test::Block header;
    const char *text;  // UTF-8
    std::int32_t size;
    int fileType;
};
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

// BASIC headers have three equal marker bytes, and 0xD3 and 0xD7 give a size: 0x0123 + 14 = 305.
// Machine programs have an address count of 2 to 10 and take end - load + 128, so 0x1300 - 0x0300
// + 128 = 4224. The difference is cut to 16 bits: 0x7F80 - 0x8000 becomes 65408. A third address
// is shown only from a count of 3 on. In the 0xDB case, bytes 17 to 20 hold load and end, low byte
// first.
std::vector<HeaderCase> HeaderCases() {
    using test::KCHeader;
    return {
        {"BasicProgram", test::KCBasicHeader(0xD3, "HALLO", 0x0123), "HALLO.SSS 0123", 305, 3},
        {"BasicProgramW", test::KCBasicHeader(0xD7, "HALLO", 0xFFFF), "HALLO.WWW FFFF", 65535 + 14, 3},
        {"OtherBasicFile", test::KCBasicHeader(0xD4, "HALLO", 0x0123), "HALLO.TTT", SizeUnknown, 3},
        {"HighestBasicMarker", test::KCBasicHeader(0xDA, "X", 0x0123), "X.ZZZ", SizeUnknown, 3},
        {"MarkerAboveBasicIsMachineProgram", WithBytes(test::KCBasicHeader(0xDB, "X", 0), {{16, 2}, {17, 0}, {18, 3}, {19, 0}, {20, 4}}),
         "X.[[[ 0300 0400", 256 + 128, 1},
        {"UnequalMarkersAreNoBasic", WithBytes(test::KCBasicHeader(0xD3, "X", 0), {{2, 0xD4}}), "X.SST", SizeUnknown, 1},
        {"ThreeEqualLettersAreNoMarker", KCHeader("AAAPROG", "COM", 3, 0x0200, 0x0280, 0x0200),
         "AAAPROG.COM 0200 0280 0200", 256, 1},
        {"MachineProgram", KCHeader("SPIEL", "KCC", 3, 0x0300, 0x1300, 0x0300),
         "SPIEL.KCC 0300 1300 0300", 4224, 1},
        {"TwoAddressesHideStart", KCHeader("SPIEL", "KCC", 2, 0x0300, 0x1300, 0x0300),
         "SPIEL.KCC 0300 1300", 4224, 1},
        {"TenAddresses", KCHeader("SPIEL", "KCC", 10, 0x0300, 0x0300, 0x1234), "SPIEL.KCC 0300 0300 1234", 128, 1},
        {"EndBelowLoadWraps", KCHeader("W", "KCC", 2, 0x8000, 0x7F80, 0), "W.KCC 8000 7F80", 65408 + 128, 1},
        {"ElevenAddressesAreNoMachineProgram", KCHeader("D", "DMP", 11, 0x0300, 0x1300, 0), "D.DMP", SizeUnknown, 1},
        {"OneAddressZeroTestSet", WithBytes(KCHeader("D", "", 1, 0, 0, 0), {{15, 1}}), "D", SizeUnknown, 3},
        {"BlankNameAndType", KCHeader("", "", 0, 0, 0, 0), "", SizeUnknown, 1},
        {"InnerBlankStays", KCHeader("AB CD", "", 0, 0, 0, 0), "AB CD", SizeUnknown, 1},
        {"BlankNameKeepsType", KCHeader("", "COM", 0, 0, 0, 0), ".COM", SizeUnknown, 1},
        {"ControlCharactersAreBlanks", WithBytes(KCHeader("A", "KCC", 0, 0, 0, 0), {{1, 0x01}, {2, 'B'}, {3, 0x00}}),
         "A B.KCC", SizeUnknown, 1},
        {"KCCharacters", WithBytes(KCHeader("", "", 0, 0, 0, 0), {{0, 0x7B}, {1, 0x7E}, {2, 0x7C}, {3, 0x7D}, {4, 0x5C}, {5, 0x5D}, {6, 0xC1}}),
         "äßöü|¬A", SizeUnknown, 1},
    };
}

class HeaderAnalysis : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderAnalysis, TypeSizeAndName) {
    const HeaderCase &c = GetParam();
    std::int32_t size = 0;
    // A value no case expects, so a call that leaves the type unset is noticed.
    ReceivedFileType = 9;
    // The analysis gets a copy, so that the comparison with c.header at the end can show a write
    // to the block.
    test::Block copy = c.header;
    auto r = test::RunInTask([&] { size = AnalyzeKCHeader(copy.data()); });
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(ReceivedFileType, c.fileType);
    ASSERT_FALSE(r.status.empty());
    EXPECT_EQ(r.status.back(), c.text);
    EXPECT_EQ(copy, c.header) << "the block is left as it was";
}

// The case name becomes part of the test name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderAnalysis, ::testing::ValuesIn(HeaderCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KCNames, BasicLayoutAndLength) {
    test::Block h = test::KCBasicHeader(0xD3, "PROG", 0);
    char text[32];
    // Four letters of the name, the dot and the three marker letters: trailing blanks of the name
    // are not counted.
    EXPECT_EQ(FormatKCName(text, h.data()), 8);
    EXPECT_STREQ(text, "PROG.SSS");
    // Covers the 3 marker bytes and the 8 of the name, so nothing is cut and the length reaches 8
    // + 1 + 3 = 12.
    std::memset(h.data(), 0xFF, 11);  // 0x7F after bit 7 is cleared: visible
    EXPECT_EQ(FormatKCName(text, h.data()), 12);
}

// Bit 7 is dropped first, then codes up to 0x20 turn into blanks: 0x9F becomes 0x1F and so a
// blank, 0xFE becomes 0x7E and so 0xDF. A few codes have a character of their own, such as 0x5C,
// which gives the bar.
TEST(KCNames, MapKCChar) {
    struct {
        std::uint8_t in;
        char out;
        bool blank;
    } cases[] = {{'A', 'A', false}, {0xC1, 'A', false}, {0x20, ' ', true}, {0x00, ' ', true},
                 {0x9F, ' ', true}, {0xA0, ' ', true}, {0x7B, '\xE4', false}, {0xFE, '\xDF', false},
                 {0x5C, '|', false}, {0x5D, '\xAC', false}, {0x21, '!', false}};
    for (const auto &c : cases) {
        MappedChar m = MapKCChar(c.in);
        EXPECT_EQ(m.c, c.out) << int(c.in);
        EXPECT_EQ(m.blank, c.blank) << int(c.in);
    }
}

TEST(Z1013Names, CutBehindLastVisibleByteAndKeepHighBytes) {
    // The name field is the 16 bytes from offset 16 on.
    std::uint8_t block[32] = {};
    const char name[] = "MY PROG\xE4";
    std::memcpy(block + 16, name, std::strlen(name));
    char text[32];
    EXPECT_EQ(FormatZ1013Name(text, block), 8);
    EXPECT_STREQ(text, "MY PROG\xE4");
    // Name bytes 8 and 9 hold 0x00 and 0x01 and show as two blanks, because a visible Z follows at
    // 10. The length is therefore 11.
    block[16 + 9] = 0x01;
    block[16 + 10] = 'Z';
    EXPECT_EQ(FormatZ1013Name(text, block), 11);
    EXPECT_STREQ(text, "MY PROG\xE4  Z");
    // A full field has no terminator of its own; the length must stop at 16.
    std::memset(block + 16, 'x', 16);
    EXPECT_EQ(FormatZ1013Name(text, block), 16);
    std::memset(block + 16, 0, 16);
    EXPECT_EQ(FormatZ1013Name(text, block), 0);
}

} // namespace
} // namespace bandix
