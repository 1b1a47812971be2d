/*
 * Checks the conversion from UTF-8 to code page 1252, with a table feeding one parameterized test
 * and a last test that goes to UTF-8 first and back again. Input that cannot be converted is
 * expected as underscores: one for each byte of a broken sequence, but a single one for a whole
 * well-formed character outside the code page.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/texts.h"

namespace bandix {
namespace {

struct Utf8Case {
    const char *name;
    std::string utf8;
    std::string cp1252;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

// Each byte of broken UTF-8 becomes one replacement, and the byte behind it
// is read afresh: nothing is swallowed and nothing turns into a control.
const Utf8Case Utf8Cases[] = {
    {"plain ASCII", "BANDIX.WAV", "BANDIX.WAV"},
    {"Latin-1 letters", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e"},
    {"the high controls of code page 1252", "\xE2\x82\xAC \xE2\x80\x9E\xE2\x80\x9C", "\x80 \x84\x93"},
    {"a character outside the code page", "\xE2\x86\x92", "_"},
    {"four bytes", "a\xF0\x9F\x98\x80z", "a_z"},
    {"an overlong NUL", "A\xC0\x80Z", "A__Z"},
    {"an overlong slash in three bytes", "\xE0\x80\xAF", "___"},
    {"a missing continuation byte", "\xE2\x28\xA1", "_(_"},
    {"a lead byte at the end", "ab\xC3", "ab_"},
    {"a stray continuation byte", "\xA9x", "_x"},
    {"a surrogate", "\xED\xA0\x80", "___"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", "____"},
    {"an invalid lead byte", "\xFF", "_"},
};

class Utf8ToCp1252Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToCp1252Table, Converts) { EXPECT_EQ(Utf8ToCp1252(GetParam().utf8), GetParam().cp1252); }

INSTANTIATE_TEST_SUITE_P(Texts, Utf8ToCp1252Table, ::testing::ValuesIn(Utf8Cases));

TEST(Texts, Cp1252RoundTripsThroughUtf8) {
    std::string all;
    // The five codes left out have no character assigned in code page 1252.
    for (int c = 1; c < 256; ++c)
        if (c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D)
            all += static_cast<char>(c);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

} // namespace
} // namespace bandix
