// Files that are created without touching what is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/safe_file.h"
#include "support/testkit.h"

namespace bandix {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

bool ValidUtf8(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// A name at the file systems' limit (as a plug-in's name hint may be) gets
// its number by losing characters in front of the extension, never by
// failing; a long UTF-8 name is cut between characters.
TEST(SafeFile, NumberedNamesFitTheNameLimit) {
    struct Case {
        std::string name;
    } cases[] = {
        {std::string(255, 'a')},
        {std::string(251, 'b') + ".kcc"},
        {[] {
             std::string s;
             for (int i = 0; i < 150; ++i)
                 s += "\xC3\xA4";   // 300 bytes of 'ä'
             return s + ".bin";
         }()},
        {"x." + std::string(300, 'e')},   // an absurd extension goes
    };
    for (const auto &c : cases) {
        TempDir dir;
        for (int round = 0; round < 3; ++round) {
            std::string name = c.name;
            StagedFile file;
            ASSERT_TRUE(file.open(dir.path().string()));
            ASSERT_TRUE(file.write("1234", 4));
            ASSERT_TRUE(file.commitNumbered(name)) << c.name.size() << " round " << round;
            EXPECT_LE(name.size(), FileNameLimit);
            EXPECT_TRUE(ValidUtf8(name));
            if (round > 0) {
                EXPECT_NE(name.find("-" + std::to_string(round)), std::string::npos) << name;
            }
            if (c.name.size() > 4 && c.name.compare(c.name.size() - 4, 4, ".kcc") == 0) {
                EXPECT_EQ(name.substr(name.size() - 4), ".kcc");
            }
        }
        std::size_t files = 0;
        for (const auto &entry : fs::directory_iterator(dir.path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 3u) << "three files, no temporary one left";
    }
}

// Nothing is created through a link or over an existing file; a file that is
// replaced is replaced whole, a link by the file itself; a device never.
TEST(SafeFile, NothingIsWrittenThroughALinkOrOverADevice) {
    TempDir dir;
    const std::string target = dir.file("target"), link = dir.file("link");
    WriteFileBytes(target, {1, 2, 3});
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_LT(CreateNewFile(link), 0);
    EXPECT_EQ(errno, EEXIST);
    std::string name = "link";
    const int fd = CreateNumberedFile(dir.path().string(), name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(name, "link-1");

    StagedFile file;
    ASSERT_TRUE(file.open(dir.path().string()));
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_FALSE(fs::exists(link + "-2"));
    ASSERT_TRUE(file.commitAs("link", true));
    EXPECT_EQ(ReadFileBytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(link), (std::vector<std::uint8_t>{'n', 'e', 'w'}));

    // Without replace an existing name is refused, and the temporary file goes.
    StagedFile again;
    ASSERT_TRUE(again.open(dir.path().string()));
    EXPECT_FALSE(again.commitAs("target", false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileBytes(target), (std::vector<std::uint8_t>{1, 2, 3}));

    // A pipe is never replaced by a file.
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    StagedFile onPipe;
    ASSERT_TRUE(onPipe.open(dir.path().string()));
    EXPECT_FALSE(onPipe.commitAs("pipe", true));
    EXPECT_TRUE(fs::is_fifo(pipe));
    std::size_t entries = 0;
    for (const auto &entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 4u) << "target, link, link-1, pipe: no temporary file";

    // Reading: only regular files, without waiting on a pipe.
    std::string reason;
    EXPECT_LT(OpenRegularFile(pipe, &reason), 0);
    EXPECT_EQ(reason, "eine Pipe, keine Datei");
    EXPECT_EQ(RegularFileProblem(dir.path().string()), "ein Verzeichnis, keine Datei");
    EXPECT_EQ(RegularFileProblem(dir.file("missing")), "nicht vorhanden");
    EXPECT_EQ(RegularFileProblem(target), "");
}

} // namespace
} // namespace bandix
