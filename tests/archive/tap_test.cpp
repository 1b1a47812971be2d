// KC emulator tape images: reading, writing, the encoder's numbering, what
// the first block tells, and the records that the send routines read.
#include <gtest/gtest.h>

#include <cstring>

#include "files/tap.h"
#include "support/kc_headers.h"

namespace bandix {
namespace {

std::vector<std::uint8_t> Signature() { return {TapSignature.begin(), TapSignature.end()}; }

void AddBlock(std::vector<std::uint8_t> &bytes, std::uint8_t number, std::uint8_t fill) {
    bytes.push_back(number);
    bytes.insert(bytes.end(), TapBlockData, fill);
}

std::vector<unsigned> Numbers(const TapFile &file) {
    std::vector<unsigned> out;
    for (const auto &b : file.blocks)
        out.push_back(b.number);
    return out;
}

// Two files, each behind its own signature, with the numbers as they were.
std::vector<std::uint8_t> TwoFiles() {
    std::vector<std::uint8_t> bytes = Signature();
    AddBlock(bytes, 0x00, 0x11);
    AddBlock(bytes, 0x01, 0x12);
    auto second = Signature();
    bytes.insert(bytes.end(), second.begin(), second.end());
    AddBlock(bytes, 0x01, 0x21);
    AddBlock(bytes, 0x02, 0x22);
    AddBlock(bytes, 0xFF, 0x23);
    return bytes;
}

TEST(TapTest, ReadsEveryFileWithItsNumbersAndWritesThemBack) {
    const auto bytes = TwoFiles();
    TapContents tap = ReadTap(bytes);
    ASSERT_EQ(tap.problem, TapProblem::None);
    ASSERT_EQ(tap.files.size(), 2u);
    EXPECT_EQ(Numbers(tap.files[0]), (std::vector<unsigned>{0x00, 0x01}));
    EXPECT_EQ(Numbers(tap.files[1]), (std::vector<unsigned>{0x01, 0x02, 0xFF}));
    EXPECT_EQ(tap.files[1].blocks[2].data[127], 0x23);
    std::vector<std::uint8_t> written = FormatTapFile(tap.files[0]);
    auto second = FormatTapFile(tap.files[1]);
    written.insert(written.end(), second.begin(), second.end());
    EXPECT_EQ(written, bytes);
    EXPECT_EQ(TapFileData(tap.files[1]).size(), 3 * TapBlockData);
}

TEST(TapTest, DamagedImagesAreToldApart) {
    const auto good = TwoFiles();
    std::vector<std::uint8_t> badFirst = good;
    badFirst[13] = 'X';   // "KC-TAPE by XF."
    std::vector<std::uint8_t> badSecond = good;
    badSecond[TapSignatureSize + 2 * TapBlockSize + 14] = '!';
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 50);
    std::vector<std::uint8_t> emptyFileBetween = Signature();
    auto rest = good;   // a signature with no block in front of the two files
    emptyFileBetween.insert(emptyFileBetween.end(), rest.begin(), rest.end());
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        TapProblem problem;
        std::size_t files;
    };
    const Case cases[] = {
        {"empty", {}, TapProblem::NoFiles, 0},
        {"signature alone", Signature(), TapProblem::NoFiles, 0},
        {"first signature damaged", badFirst, TapProblem::NoSignature, 0},
        {"second signature damaged", badSecond, TapProblem::BadSignature, 1},
        {"last block short", truncated, TapProblem::TruncatedBlock, 2},
        {"a file without blocks", emptyFileBetween, TapProblem::None, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TapContents tap = ReadTap(c.bytes);
        EXPECT_EQ(tap.problem, c.problem);
        EXPECT_EQ(tap.files.size(), c.files);
        EXPECT_EQ(TapProblemText(tap).empty(), c.problem == TapProblem::None);
    }
    TapContents tap = ReadTap(truncated);
    EXPECT_EQ(tap.truncatedBytes, TapBlockSize - 50);
    EXPECT_EQ(tap.files[1].blocks.size(), 2u);   // the short third block is not taken
}

TEST(TapTest, NumbersDataAsTheKC85EncoderDoes) {
    struct Case {
        std::size_t size;
        std::vector<unsigned> numbers;
    };
    std::vector<unsigned> long255;
    for (unsigned n = 1; n <= 0xFE; ++n)
        long255.push_back(n);
    long255.push_back(0xFF);   // the 255th block is numbered FF by counting,
    long255.push_back(0xFF);   // and one more block FF ends the data
    const Case cases[] = {
        {100, {0x01, 0xFF}}, {128, {0x01, 0xFF}}, {129, {0x01, 0xFF}},
        {256, {0x01, 0xFF}}, {300, {0x01, 0x02, 0xFF}}, {255 * 128, long255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<std::uint8_t> data(c.size);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 1);
        TapFile file = NumberAsKC85Encoder(data);
        EXPECT_EQ(Numbers(file), c.numbers);
        if (c.size == 300) {
            // The last block holds the rest and, behind it, what block 02 held there.
            EXPECT_EQ(file.blocks[2].data[0], data[256]);
            EXPECT_EQ(file.blocks[2].data[43], data[299]);
            EXPECT_EQ(file.blocks[2].data[44], data[172]);
        }
        if (c.size == 100) {
            EXPECT_EQ(file.blocks[1].data, file.blocks[0].data);   // block FF repeats the only block
        }
    }
}

TEST(TapTest, FirstBlockTellsKindNameAndSize) {
    TapFile machine;
    TapBlock header;
    header.data = test::KCHeader("GAME", "COM", 3, 0x0200, 0x0300, 0x0210);
    header.number = 0;
    machine.blocks = {header, header, header};
    machine.blocks[1].number = 1;
    machine.blocks[2].number = 3;   // a gap in the numbers
    TapFileInfo m = DescribeTapFile(machine);
    EXPECT_EQ(m.fileType, 1);
    EXPECT_EQ(m.nameUtf8, "GAME.COM");
    EXPECT_EQ(m.load, 0x0200);
    EXPECT_EQ(m.start, 0x0210);
    EXPECT_EQ(m.announced, 0x100 + 128);
    EXPECT_FALSE(m.numbersInSequence);

    TapFile basic;
    TapBlock b;
    std::memcpy(b.data.data(), "\xD3\xD3\xD3" "HYBO    ", 11);
    b.data[11] = 0x20, b.data[12] = 0x01;   // 0x0120 bytes of text
    b.number = 1;
    basic.blocks = {b};
    b.number = 0xFF;
    basic.blocks.push_back(b);
    TapFileInfo i = DescribeTapFile(basic);
    EXPECT_EQ(i.fileType, 3);
    EXPECT_EQ(i.nameUtf8, "HYBO.SSS");
    EXPECT_EQ(i.announced, 0x120 + 14);
    EXPECT_TRUE(i.numbersInSequence);
}

// Sent, each file ends with block FF as SAVE ends it (the first file's 01
// becomes FF, the one-block file keeps its header's number); with the
// numbers as in the image nothing changes.
TEST(TapTest, SendRecordsMarkTheFirstBlockOfEachFileAndEndItWithFF) {
    std::vector<std::uint8_t> bytes = TwoFiles();
    auto third = Signature();
    bytes.insert(bytes.end(), third.begin(), third.end());
    AddBlock(bytes, 0x01, 0x31);
    TapContents tap = ReadTap(bytes);
    ASSERT_EQ(tap.files.size(), 3u);
    const unsigned flags[] = {1, 0, 1, 0, 0, 1};
    const struct {
        TapNumbers numbers;
        std::vector<unsigned> expected;
    } cases[] = {
        {TapNumbers::EndWithFF, {0x00, 0xFF, 0x01, 0x02, 0xFF, 0x01}},
        {TapNumbers::AsInImage, {0x00, 0x01, 0x01, 0x02, 0xFF, 0x01}},
    };
    for (const auto &c : cases) {
        std::vector<std::uint8_t> records = TapSendRecords(tap.files, c.numbers);
        ASSERT_EQ(records.size(), 6 * TapSendRecordSize);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(records[i * TapSendRecordSize], flags[i]) << i;
            EXPECT_EQ(records[i * TapSendRecordSize + 1], c.expected[i]) << i;
        }
        EXPECT_EQ(records[2 * TapSendRecordSize + 2], 0x21);
    }
}

} // namespace
} // namespace bandix
