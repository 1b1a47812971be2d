#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/state.h"
#include "files/kc_files.h"

using namespace bandix;

namespace {

struct NameCase {
    const char *path;   // code page 1252
    int type;
    std::string field;  // the 11 bytes written; '~' marks a byte left as it was
    bool basic;
};

TEST(FillKCName, WritesNameFieldFromPCName) {
    const NameCase cases[] = {
        {"spiel.kcc", 1, "spiel   kcc", false},
        {"hallo.sss", 3, "\xD3\xD3\xD3hallo   ", true},
        {"HALLO.UUU", 3, "\xD5\xD5\xD5HALLO   ", true},
        {"x.zzz", 3, "\xDA\xDA\xDAx       ", true},
        {"x.rrr", 3, "x       rrr", false},          // R is below S
        {"hallo.sss", 2, "hallo   sss", false},
        {"brief.txw", 3, "brief   txw", false},
        {"abc.SsS", 3, "abc     SsS", false},          // the three letters differ in case
        {"hallo.ss", 3, "hallo   ss ", false},
        {"m\xE4rz.bac", 5, "m\x7Brz    bac", false},
        {"a|b\xAC\xF6\xFC\xDF.kcc", 1, "a\x5C" "b\x5D\x7C\x7D\x7E" " kcc", false},
        {"achtzeic.kcc", 1, "achtzeickcc", false},
        {"neunzeich.kcco", 1, "neunzeickcc", false},
        {"a.b.c", 1, "a       c  ", false},            // the extension is behind the last point
        {"/tmp/x.y/spiel.kcc", 1, "spiel   kcc", false},  // a point in the directory counts not
        {"noext", 1, "noext   ~~~", false},            // no extension: type bytes kept
        {"/dir.kcc/noext", 3, "noext   ~~~", false},
        {"Gro\xDF" "BUCH.KCC", 1, "Gro\x7E" "BUCH" "KCC", false},   // no change of case
    };
    for (const NameCase &c : cases) {
        std::uint8_t dest[12];
        std::memset(dest, '~', sizeof dest);
        bool basic = FillKCName(dest, c.path, c.type);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(dest), 11), c.field) << c.path << " type " << c.type;
        EXPECT_EQ(basic, c.basic) << c.path;
        EXPECT_EQ(dest[11], '~') << c.path << ": wrote beyond the name field";
    }
}

TEST(MapPCChar, MapsTableOnlyAndNothingElse) {
    const std::pair<int, int> table[] = {{0x7C, 0x5C}, {0xAC, 0x5D}, {0xE4, 0x7B},
                                         {0xF6, 0x7C}, {0xFC, 0x7D}, {0xDF, 0x7E}};
    for (int c = 0; c < 256; ++c) {
        int expected = c;
        for (auto [pc, kc] : table)
            if (pc == c)
                expected = kc;
        EXPECT_EQ(MapPCChar(static_cast<std::uint8_t>(c)), expected) << c;
    }
}

TEST(SanitizeFileName, ReplacesTheSevenForbiddenCharacters) {
    char text[] = "a\"b<c|d>e:f\\g/h i.K?*";
    SanitizeFileName(text);
    EXPECT_STREQ(text, "a_b_c_d_e_f_g_h i.K?*");
}

TEST(FileTypeFromExtension, FollowsTheFilterPatterns) {
    const std::pair<const char *, int> cases[] = {
        {"a.kcc", 1}, {"A.KCB", 1}, {"x/y.Kc1", 1}, {"a.kc", 2},   {"a.kccc", 2},
        {"b.sss", 3}, {"b.TTT", 3}, {"b.uuU", 3},   {"b.txw", 3},  {"b.vvv", 2},
        {"c.z80", 4}, {"c.Z80", 4}, {"c.z13", 2},   {"d.BAC", 5},  {"d.bc2", 5},
        {"d.bc", 5},    {"d.BC3", 5},   {"d.bc4", 2},
        {"plain", 2}, {"dir.kcc/plain", 2},
    };
    for (auto [path, type] : cases)
        EXPECT_EQ(FileTypeFromExtension(path), type) << path;
}

TEST(SendCoding, FollowsIndexOrFileTypeAndSendsWholeZ1013AsZ1013) {
    for (int type = 0; type <= 5; ++type) {
        int automatic = type == 4 ? 4 : type == 5 ? 5 : 1;
        EXPECT_EQ(SendCodingFor(0, type), automatic) << type;
        for (int index : {1, 2, 3, 4, 5, 7, 9})
            EXPECT_EQ(SendCodingFor(index, type), index);
        EXPECT_EQ(SendCodingFor(6, type), 4);   // "Z1013 (alles)"
    }
    CodingIndex = 0;
    CurrentFileType = 5;
    EXPECT_EQ(SendCoding(), 5);
}

TEST(CodingSwitch, RestrictsCodingsByFileType) {
    // A pinned design table: it copies the design's coding switch on purpose
    // (not the code), so that a change of the rule shows as a failure here.
    // Index 0..8 for each file type: what the coding list shows afterwards.
    const int expected[6][9] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {0, 1, 2, 1, 4, 1, 6, 1, 1},   // dump: "Z1013 (alles)" sends as Z1013 and stays
        {0, 1, 2, 3, 1, 1, 1, 1, 1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {0, 5, 5, 5, 5, 5, 5, 5, 5},
    };
    for (int type = 0; type <= 5; ++type)
        for (int index = 0; index <= 8; ++index)
            EXPECT_EQ(SwitchedCodingIndex(type, index), expected[type][index]) << type << "/" << index;
}

TEST(SizeChange, TableByTypeAndSendCoding) {
    // A pinned design table: the size changes as the design fixes them, copied
    // on purpose, so that a change shows as a failure here.
    constexpr int X = 999;   // never: the coding switch rules the pair out
    // Send codings 1..7 (6 and 7 stand for plug-ins).
    const int expected[6][7] = {
        {0, 0, 128, 0, 0, 0, 0},
        {0, 0, 128, -96, 0, 0, 0},
        {128, 128, X, 32, X, X, X},
        {11, 11, 254, X, X, X, X},
        {96, 96, 224, 0, 0, 0, 0},
        {X, X, X, X, 0, X, X},
    };
    for (int type = 0; type <= 5; ++type)
        for (int coding = 1; coding <= 7; ++coding)
            EXPECT_EQ(SizeChange(type, coding).value_or(X), expected[type][coding - 1])
                << type << "/" << coding;
}

TEST(ZeppoLoader, IsACompleteMachineProgramFile) {
    EXPECT_EQ(ZeppoLoader[0], 0);
    EXPECT_EQ(ZeppoLoader[8], '#');
    EXPECT_EQ(ZeppoLoader[KCArgCountOffset], 3);
    EXPECT_EQ(ReadWord(&ZeppoLoader[KCLoadOffset]), 0xB870);
    EXPECT_EQ(ReadWord(&ZeppoLoader[KCEndOffset]), 0xB8F0);
    EXPECT_EQ(ReadWord(&ZeppoLoader[KCStartOffset]), 0xB870);
    for (int i = 0x17; i < 0x60; ++i)
        EXPECT_EQ(ZeppoLoader[i], 0) << i;
    // The bytes round the fields the preparation fills in.
    EXPECT_EQ(ZeppoLoader[0x80], 0x21);
    EXPECT_EQ(ZeppoLoader[0x83], 0x11);
    EXPECT_EQ(ZeppoLoader[0xA7], 0x01);
    EXPECT_EQ(ZeppoLoader[0xD7], 0xFE);
    EXPECT_EQ(ZeppoLoader[0xE0], 0xCD);
    EXPECT_EQ(ZeppoLoader[0xF3], 0xC9);
    int sum = 0;
    for (std::uint8_t b : ZeppoLoader)
        sum += b;
    EXPECT_EQ(sum, 18150);   // guards against a mistyped byte
}

} // namespace
