// bandix-cli on the real recordings and files of the corpus.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "cli_runner.h"
#include "support/testkit.h"

namespace bandix::cli::test {
namespace {

namespace fs = std::filesystem;
using bandix::test::CorpusFile;
using bandix::test::ReadFileBytes;
using bandix::test::TempDir;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<fs::path> FilesIn(const std::string &folder, bool recursive = false) {
    std::vector<fs::path> out;
    if (recursive) {
        for (const auto &e : fs::recursive_directory_iterator(CorpusFile(folder)))
            if (e.is_regular_file())
                out.push_back(e.path());
    } else {
        for (const auto &e : fs::directory_iterator(CorpusFile(folder)))
            if (e.is_regular_file())
                out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::uint16_t Word(const std::vector<std::uint8_t> &v, std::size_t at) {
    return static_cast<std::uint16_t>(v[at] | v[at + 1] << 8);
}

// Receives the recording into `out` below `dir`; returns the JSON report.
nlohmann::json Receive(const TempDir &dir, const fs::path &wav, const std::string &coding, bool all) {
    std::vector<std::string> args{"receive", "-i", wav.string(), "-c", coding, "-o", "out", "--json"};
    if (all)
        args.push_back("--all");
    CliRun r = RunCli(args, dir.path());
    nlohmann::json j = r.json();
    EXPECT_EQ(r.exitCode, 0) << wav << " " << coding << "\n" << r.err;
    return j;
}

TEST(CliCorpusTest, CaosERecordingGivesCaosEFile) {
    BANDIX_REQUIRE_CORPUS();
    auto expected = ReadFileBytes(CorpusFile("files/kcc/CAOS_E.KCC"));
    for (const char *coding : {"kc85", "auto"}) {
        SCOPED_TRACE(coding);
        TempDir dir;
        auto j = Receive(dir, CorpusFile("wav/kc85/caos_e-anfang.wav"), coding, false);
        ASSERT_EQ(j["files"].size(), 1u);
        EXPECT_EQ(j["files"][0]["coding"], "kc85");
        EXPECT_EQ(ReadFileBytes(dir.file(j["files"][0]["path"])), expected);
    }
}

// Every KC85 recording decodes without a failed transfer, with the coding
// named and with automatic recognition (which takes the nominal 1200 Hz
// leader of MAME's castool for KC85 as well).
TEST(CliCorpusTest, EveryKC85RecordingDecodes) {
    BANDIX_REQUIRE_CORPUS();
    struct Reference {
        const char *wav;
        const char *file;                     // what it should decode to
        std::vector<std::size_t> differing;   // header bytes known to differ
    };
    const Reference references[] = {
        {"caos_e-anfang.wav", "files/kcc/CAOS_E.KCC", {}},
        // The recordings say end 04FF, the files 0500.
        {"gleest_KC85-3_0200H.wav", "files/kcc/gleest_KC85-3_0200H.kcc", {19, 20}},
        {"gleest_KC85-4_0200H.wav", "files/kcc/gleest_KC85-4_0200H.kcc", {19, 20}},
        {"CAOS_E.KCC.wav", "files/kcc/CAOS_E.KCC", {}},
        {"HEX-DEZ.KCC.wav", "files/kcc/HEX-DEZ.KCC", {}},
        {"QCLS.SSS.wav", "files/sss/QCLS.SSS", {}},
    };
    for (const auto &wav : FilesIn("wav/kc85", true)) {
        if (wav.extension() != ".wav")
            continue;
        SCOPED_TRACE(wav.string());
        for (const std::string coding : {"kc85", "auto"}) {
            TempDir dir;
            auto j = Receive(dir, wav, coding, true);
            if (wav.filename() == "AIRRAID.853.wav") {
                // castool's 200-wave leaders between files: all three files
                ASSERT_EQ(j["files"].size(), 3u) << coding;
                EXPECT_EQ(j["files"][1]["bytes"], 3072);
                EXPECT_EQ(j["files"][2]["bytes"], 3072);
            }
            ASSERT_FALSE(j["files"].empty());
            // A clean recording: every stretch of its signal gave a file.
            EXPECT_EQ(j["unread"], nlohmann::json::array()) << coding;
            // Tapes with the emulators' 1200 Hz leader are not 14 % fast: the
            // tempo is measured against the nearer nominal leader.
            for (const auto &f : j["tape"])
                if (!f["speed"].is_null()) {
                    EXPECT_LT(std::fabs(f["speed"].get<double>()), 0.05) << f.dump();
                }
            std::cout << "  " << wav.filename().string() << " (-c " << coding << " --all):";
            for (const auto &f : j["files"])
                std::cout << " " << f["name"].get<std::string>() << " " << f["bytes"] << " Bytes, Typ "
                          << f["type"] << ";";
            std::cout << std::endl;
            for (const auto &ref : references) {
                if (wav.filename() != ref.wav)
                    continue;
                auto expected = ReadFileBytes(CorpusFile(ref.file));
                auto got = ReadFileBytes(dir.file(j["files"][0]["path"]));
                // A BASIC program up to its length word's end, a machine program as far as the file goes.
                std::size_t n = Lower(ref.file).ends_with(".sss") ? 2u + Word(expected, 0) : expected.size();
                ASSERT_GE(got.size(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    if (std::find(ref.differing.begin(), ref.differing.end(), i) == ref.differing.end()) {
                        ASSERT_EQ(got[i], expected[i]) << "byte " << i;
                    }
                }
            }
        }
    }
}

TEST(CliCorpusTest, InfoReadsEveryFile) {
    BANDIX_REQUIRE_CORPUS();
    TempDir dir;
    for (const char *folder : {"files/kcc", "files/sss", "files/z80", "files/bac"}) {
        for (const auto &file : FilesIn(folder)) {
            SCOPED_TRACE(file.string());
            CliRun r = RunCli({"info", file.string(), "--json"}, dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
            auto j = r.json();
            ASSERT_TRUE(j.is_object()) << r.out;
            EXPECT_EQ(j["actual"], fs::file_size(file));
            std::cout << "  " << file.filename().string() << ": Typ " << j["type"] << ", " << j["name"]
                      << ", angekündigt " << j["announced"] << ", tatsächlich " << j["actual"] << ", "
                      << (j["agree"] == true ? "stimmt" : j["agree"] == false ? "stimmt nicht" : "unbekannt")
                      << std::endl;
        }
    }
}

// Every machine program and BASIC program goes out through `send` and comes
// back through `receive` as far as its header announces: a machine program
// in whole 128-byte blocks, a BASIC program up to its length word's end.
TEST(CliCorpusTest, EveryKCAndBasicFileComesBack) {
    BANDIX_REQUIRE_CORPUS();
    std::vector<fs::path> files;
    for (const auto &f : FilesIn("files/kcc"))
        if (Lower(f.extension().string()).starts_with(".kc"))
            files.push_back(f);
    for (const auto &f : FilesIn("files/sss"))
        if (Lower(f.extension().string()) == ".sss")
            files.push_back(f);
    ASSERT_GT(files.size(), 20u);
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        TempDir dir;
        auto original = ReadFileBytes(file.string());
        bool basic = Lower(file.extension().string()) == ".sss";
        CliRun sent = RunCli({"send", file.string(), "-o", "tape.wav", "--json"}, dir.path());
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        auto j = Receive(dir, "tape.wav", "auto", false);
        ASSERT_EQ(j["files"].size(), 1u);
        EXPECT_EQ(j["files"][0]["type"], basic ? 3 : 1);
        auto got = ReadFileBytes(dir.file(j["files"][0]["path"]));
        std::size_t n;
        if (basic) {
            n = 2u + Word(original, 0);
        } else {
            std::size_t announced = 128u + static_cast<std::uint16_t>(Word(original, 19) - Word(original, 17));
            n = (announced + 127) / 128 * 128;
        }
        n = std::min(n, original.size());
        ASSERT_GE(got.size(), n);
        // A header without a name has been given the PC file's name.
        std::size_t from = !basic && original[0] == 0 ? 11 : 0;
        EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(from),
                               original.begin() + static_cast<std::ptrdiff_t>(n),
                               got.begin() + static_cast<std::ptrdiff_t>(from)));
        std::cout << "  " << file.filename().string() << ": " << original.size() << " -> "
                  << j["files"][0]["name"].get<std::string>() << " " << got.size() << " Bytes, gleich bis " << n
                  << std::endl;
    }
}

} // namespace
} // namespace bandix::cli::test
