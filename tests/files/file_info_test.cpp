/*
 * Checks the summary AnalyzeFileBytes builds from a file's bytes, type and path: addresses,
 * proposed name, and whether the announced size agrees with the bytes present. The first test
 * changes one KC file step by step, so the order of its lines matters, then builds a BASIC, a dump
 * and a Z1013 file. The second runs over the corpus folders and compares four known files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/file_info.h"
#include "files/kc_files.h"
#include "support/kc_headers.h"
#include "support/testkit.h"

using namespace bandix;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(FileInfo, ReportsHeaderFieldsAndSizes) {
    Bytes kc = test::KCFile(test::KCHeader("SPIEL", "KCC", 3, 0x0300, 0x0350, 0x0310), Bytes(128, 0));
    FileInfo i = AnalyzeFileBytes(kc, FileTypeMachine, "spiel.kcc");
    EXPECT_EQ(i.kind, "Maschinenprogramm");
    EXPECT_EQ(i.proposedName, "SPIEL.KCC");
    EXPECT_EQ(i.load, 0x0300);
    EXPECT_EQ(i.end, 0x0350);
    EXPECT_EQ(i.start, 0x0310);
    // 128 header bytes and 0350H - 0300H = 50H program bytes make 208; the file has 256, and the
    // 48 bytes over count as padding.
    EXPECT_EQ(i.announcedSize, 128 + 0x50);
    EXPECT_TRUE(i.sizesAgree);   // padded to whole blocks
    // 200 bytes are fewer than the announced 208, which padding cannot explain.
    kc.resize(200);
    EXPECT_FALSE(AnalyzeFileBytes(kc, FileTypeMachine, "spiel.kcc").sizesAgree);
    // With 2 arguments no start is reported, though 0310H still stands in the header.
    kc[16] = 2;
    kc[0] = 0;   // no name: the PC name goes into the header when sent
    FileInfo n = AnalyzeFileBytes(kc, FileTypeMachine, "/x/m\xC3\xA4rz.kcc");
    EXPECT_FALSE(n.start);
    EXPECT_EQ(n.proposedName, "m\xC3\xA4rz.kcc");

    Bytes basic(300, 0);
    // The length word does not count itself: 298 + 2 = 300 bytes.
    WriteWord(basic.data(), 298);
    FileInfo b = AnalyzeFileBytes(basic, FileTypeBasic, "prog.sss");
    EXPECT_EQ(b.proposedName, "prog.SSS");
    EXPECT_EQ(b.end, 0x0401 + 298);
    EXPECT_TRUE(b.sizesAgree);

    FileInfo d = AnalyzeFileBytes(Bytes(1000), FileTypeDump, "test.bin");
    EXPECT_EQ(d.proposedName, "test.bin");
    EXPECT_EQ(d.end, 1000);
    EXPECT_TRUE(d.sizesAgree);

    Bytes z(64, 0);
    WriteWord(&z[0], 0x0100);
    WriteWord(&z[2], 0x0120);   // inclusive end: 33 bytes, only 32 there
    z[12] = 'C';
    std::memset(&z[13], 0xD3, 3);
    std::memcpy(&z[16], "HACKER          ", 16);
    FileInfo h = AnalyzeFileBytes(z, FileTypeZ1013, "h.z80");
    EXPECT_EQ(h.proposedName, "HACKER.Z80");
    EXPECT_EQ(h.announcedSize, 65);
    EXPECT_FALSE(h.sizesAgree);
    // Ten bytes cannot hold the 32-byte header, so the note must say something.
    EXPECT_FALSE(AnalyzeFileBytes(Bytes(10), FileTypeZ1013, "s.z80").note.empty());
}

TEST(FileInfo, ReadsEveryCorpusFile) {
    BANDIX_REQUIRE_CORPUS();
    std::map<std::string, bool> expectAgree = {
        {"CAOS_E.KCC", true}, {"QCLS.SSS", true}, {"C.HACKER.COM.z80", false}, {"rl.z80", true},
    };
    // Without this count a corpus file that is absent or renamed would drop its expectation
    // unnoticed.
    int seen = 0;
    for (const char *folder : {"files/kcc", "files/sss", "files/z80", "files/bac"}) {
        for (const auto &e : std::filesystem::directory_iterator(bandix::test::CorpusFile(folder))) {
            std::string path = e.path().string();
            Bytes bytes = bandix::test::ReadFileBytes(path);
            FileInfo info = AnalyzeFileBytes(bytes, FileTypeFromExtension(path), path);
            EXPECT_EQ(info.actualSize, static_cast<std::int64_t>(bytes.size()));
            auto it = expectAgree.find(e.path().filename().string());
            if (it != expectAgree.end()) {
                EXPECT_EQ(info.sizesAgree, it->second) << path;
                ++seen;
            }
        }
    }
    EXPECT_EQ(seen, 4);
}

} // namespace
