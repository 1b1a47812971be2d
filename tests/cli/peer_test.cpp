// Recordings that other tools write, made from every file of the corpus:
// each comes back under automatic recognition and under its coding named,
// alone and as part of a whole tape.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>

#include "cli_runner.h"
#include "files/tap.h"
#include "peer_tapes.h"
#include "support/testkit.h"

namespace bandix::cli::test {
namespace {

namespace fs = std::filesystem;
using bandix::test::CorpusFile;
using bandix::test::ReadFileBytes;
using bandix::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The lambda takes unsigned char because tolower is undefined for negative char values, which
// bytes above 7F can be.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Subfolders are not entered. Sorting matters because directory_iterator gives no fixed order, and
// the order here becomes the order of files on the whole tape.
std::vector<fs::path> FilesIn(const std::string &folder) {
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(CorpusFile(folder)))
        if (e.is_regular_file())
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Reads a word, low byte first, without a bounds check: callers make sure that at + 1 lies inside
// v.
std::uint16_t Word(const Bytes &v, std::size_t at) { return static_cast<std::uint16_t>(v[at] | v[at + 1] << 8); }

// One file on a peer's tape and what a receive must save of it.
struct TapeFile {
    std::string label;
    Bytes onTape;                 // the bytes the encoder puts on tape
    // When empty, AppendKC85File numbers the blocks itself.
    std::vector<std::uint8_t> numbers;   // block numbers from a tape image, or none
    // Same compares this as a prefix, so a saved file may be longer.
    Bytes expected;               // the file as saved, as far as it is compared
};

// What a KC85 receive saves from these tape bytes: a BASIC program without
// its header up to its length word's end, a machine program as far as its
// header announces in whole blocks.
Bytes KCExpected(const Bytes &tape) {
    // The header is three D3 bytes and eight of name, and the length word follows at offset 11;
    // hence at least 13 bytes.
    if (tape.size() >= 13 && tape[0] == 0xD3 && tape[1] == 0xD3 && tape[2] == 0xD3) {
        Bytes sss(tape.begin() + 11, tape.end());
        // The 2 counts the length word itself: a length of 0100 keeps 258 bytes, or fewer if the
        // tape data ends earlier.
        sss.resize(std::min<std::size_t>(sss.size(), 2u + Word(sss, 0)));
        return sss;
    }
    Bytes kcc = tape;
    if (kcc.size() >= 128) {
        // Bytes 17-18 hold the start and 19-20 the end, and the 128 is the header block. From 0300
        // to 0410 are 272 bytes, so 400 are announced and rounded up to 512. The cast keeps the
        // difference within 16 bits when the end is numerically below the start.
        std::size_t announced = 128u + static_cast<std::uint16_t>(Word(kcc, 19) - Word(kcc, 17));
        kcc.resize(std::min(kcc.size(), (announced + 127) / 128 * 128));
    }
    return kcc;
}

std::vector<TapeFile> KCFiles() {
    std::vector<TapeFile> out;
    for (const auto &f : FilesIn("files/kcc")) {
        Bytes b = ReadFileBytes(f.string());
        out.push_back({f.filename().string(), b, {}, KCExpected(b)});
    }
    for (const auto &f : FilesIn("files/sss")) {
        if (Lower(f.extension().string()) != ".sss")
            continue;
        // as castool writes it: the BASIC header with a name in front
        Bytes b{0xD3, 0xD3, 0xD3, 'P', 'R', 'O', 'G', ' ', ' ', ' ', ' '};
        Bytes sss = ReadFileBytes(f.string());
        b.insert(b.end(), sss.begin(), sss.end());
        out.push_back({f.filename().string(), b, {}, KCExpected(b)});
    }
    return out;
}

// The files of a tape image, with their block numbers.
std::vector<TapeFile> TapFiles(const fs::path &image) {
    std::vector<TapeFile> out;
    TapContents tap = ReadTap(ReadFileBytes(image.string()));
    for (std::size_t i = 0; i < tap.files.size(); ++i) {
        TapeFile t;
        t.label = image.filename().string() + "#" + std::to_string(i + 1);
        // The data and the numbers go to AppendKC85File together, which looks up one number per
        // 128 bytes of data, so both must describe the same blocks.
        t.onTape = TapFileData(tap.files[i]);
        for (const auto &b : tap.files[i].blocks)
            t.numbers.push_back(b.number);
        t.expected = KCExpected(t.onTape);
        out.push_back(t);
    }
    return out;
}

// recordings, automatic and named count recordings of a single file: made, received under "auto",
// and received under the coding's name. tapeFiles and whole count the files on the joint tape and
// those that came back from it in order.
struct Tally {
    int recordings = 0, automatic = 0, named = 0;
    int tapeFiles = 0, whole = 0;
};

// The saved files of a receive, in order.
std::vector<Bytes> Saved(const TempDir &dir, const CliRun &r) {
    std::vector<Bytes> out;
    nlohmann::json j = r.json();
    // Output that is no JSON object counts as nothing saved, so ReceivedRight fails. An object
    // without "files" ends the same way, as the key then reads as null and the loop has no turns.
    if (!j.is_object())
        return out;
    for (const auto &f : j["files"])
        if (f.contains("path") && f["path"].is_string())
            out.push_back(ReadFileBytes(dir.file(f["path"])));
    return out;
}

// A tail beyond the expected bytes is accepted, since blocks are padded on tape: 300 bytes travel
// as three KC85 blocks, 384 bytes. A shorter file fails, and an empty expectation matches any
// file.
bool Same(const Bytes &got, const Bytes &expected) {
    return got.size() >= expected.size() && std::equal(expected.begin(), expected.end(), got.begin());
}

// Receives `wav` with the coding; true when exactly the expected file came back.
bool ReceivedRight(const fs::path &wav, const std::string &coding, const Bytes &expected) {
    // Each receive gets a directory of its own, so Saved reads no output of an earlier run; the
    // recording itself lies in the caller's directory.
    TempDir dir;
    CliRun r = RunCli({"receive", "-i", wav.string(), "-c", coding, "-o", "out", "--json"}, dir.path());
    std::vector<Bytes> saved = Saved(dir, r);
    return r.exitCode == 0 && saved.size() == 1 && Same(saved[0], expected);
}

// Receives the whole tape; the number of files that came back right, in order.
int WholeTapeRight(const fs::path &wav, const std::string &coding, const std::vector<TapeFile> &files, int &exit) {
    TempDir dir;
    CliRun r = RunCli({"receive", "-i", wav.string(), "-c", coding, "-o", "out", "--json", "--all"}, dir.path());
    exit = r.exitCode;
    if (exit != 0)
        std::cout << wav.filename().string() << " -c " << coding << ": exit " << exit << ", not read: "
                  << r.json().value("unread", nlohmann::json()).dump() << std::endl;
    std::vector<Bytes> saved = Saved(dir, r);
    int right = 0;
    // k moves on only at a match, so a file missing from the saved ones costs just itself: with A,
    // B, C expected, A, C scores 2. A saved file that matches nothing blocks the rest: A, X, B, C
    // scores 1.
    for (std::size_t i = 0, k = 0; i < files.size() && k < saved.size(); ++i)
        if (Same(saved[k], files[i].expected))
            ++right, ++k;
    return right;
}

void PrintTally(const std::map<std::string, Tally> &tallies) {
    std::cout << std::left << std::setw(22) << "form" << std::right << std::setw(6) << "recs" << std::setw(7)
              << "auto" << std::setw(7) << "named" << std::setw(7) << "files" << std::setw(7) << "--all" << "\n";
    Tally sum;
    // setw holds for the next item only while left and right stay in force, so each row sets the
    // alignment twice and every cell its width.
    for (const auto &[form, t] : tallies) {
        std::cout << std::left << std::setw(22) << form << std::right << std::setw(6) << t.recordings
                  << std::setw(7) << t.automatic << std::setw(7) << t.named << std::setw(7) << t.tapeFiles
                  << std::setw(7) << t.whole << "\n";
        sum.recordings += t.recordings, sum.automatic += t.automatic, sum.named += t.named;
        sum.tapeFiles += t.tapeFiles, sum.whole += t.whole;
    }
    std::cout << std::left << std::setw(22) << "sum" << std::right << std::setw(6) << sum.recordings << std::setw(7)
              << sum.automatic << std::setw(7) << sum.named << std::setw(7) << sum.tapeFiles << std::setw(7)
              << sum.whole << std::endl;
}

// The KC files of the corpus: machine programs, BASIC programs and the
// files of every tape image.
std::vector<TapeFile> AllKCFiles() {
    // The order is machine programs, BASIC programs, then tape images. The first entry is the one
    // that gets firstLeader on the whole tape.
    std::vector<TapeFile> files = KCFiles();
    for (const auto &image : FilesIn("files/tap"))
        for (auto &f : TapFiles(image))
            files.push_back(f);
    return files;
}

class KC85Peers : public ::testing::TestWithParam<PeerForm> {};

TEST_P(KC85Peers, EveryKCFileComesBack) {
    BANDIX_REQUIRE_CORPUS();
    const PeerForm &form = GetParam();
    std::vector<TapeFile> files = AllKCFiles();
    // Stops the test on a missing or thinned-out corpus, where the loops below would pass with
    // little or nothing checked.
    ASSERT_GT(files.size(), 40u);
    std::map<std::string, Tally> tallies;
    Tally &t = tallies[form.name];
    TempDir dir;
    // Collects every file for the whole-tape receive after the loop, while a fresh signal s in
    // each turn holds one file alone.
    PeerSignal tape(form.bits);
    tape.silence(0.5);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TapeFile &f = files[i];
        SCOPED_TRACE(std::string(form.name) + " " + f.label);
        PeerSignal s(form.bits);
        s.silence(0.2);
        AppendKC85File(s, form, f.onTape, form.firstLeader, f.numbers);
        s.silence(0.5);
        // The same file is overwritten in each turn, so both receives must run before the next
        // one.
        const fs::path wav = dir.path() / "one.wav";
        s.write(wav.string());
        ++t.recordings;
        const bool automatic = ReceivedRight(wav, "auto", f.expected);
        const bool named = ReceivedRight(wav, "kc85", f.expected);
        // The named result is counted for every form, even where a short leader exempts it from
        // the check below, so the table can show fewer named than recordings in a passing test.
        t.automatic += automatic, t.named += named;
        EXPECT_TRUE(automatic);
        // A receive of one file with the coding named wants a header's own
        // leader of 300 waves: a shorter one may be a block's inside a file.
        if (form.firstLeader >= 300) {
            EXPECT_TRUE(named);
        }
        // Later files use fileLeader, the only place where it matters: nominal200 starts the tape
        // with 8000 waves and puts 200 before each further file.
        AppendKC85File(tape, form, f.onTape, i == 0 ? form.firstLeader : form.fileLeader, f.numbers);
        tape.silence(0.3);
    }
    const fs::path wav = dir.path() / "tape.wav";
    tape.write(wav.string());
    t.tapeFiles = static_cast<int>(files.size());
    for (const char *coding : {"kc85", "auto"}) {
        int exit = -1;
        const int whole = WholeTapeRight(wav, coding, files, exit);
        // Both codings must bring back the whole tape, but the table has one column for it and
        // shows the kc85 run.
        if (std::string(coding) == "kc85")
            t.whole = whole;
        EXPECT_EQ(whole, t.tapeFiles) << form.name << " " << coding;
        EXPECT_EQ(exit, 0) << form.name << " " << coding;
    }
    PrintTally(tallies);
}

// The form's name becomes part of the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, KC85Peers, ::testing::ValuesIn(KC85PeerForms()),
                         [](const auto &info) { return std::string(info.param.name); });

struct OtherForm {
    const char *name;
    // Selects the corpus folder, the encoder and the coding name passed to receive.
    bool z1013;
    int leader;   // Z1013: half-waves; BASICODE: full waves
    int bits;
    // Multiplies the frequencies: 0.97 turns 2400 Hz into 2328 Hz, a tape running about 3 % slow.
    double scale;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const OtherForm &f, std::ostream *os) { *os << f.name; }

class OtherPeers : public ::testing::TestWithParam<OtherForm> {};

TEST_P(OtherPeers, EveryFileComesBack) {
    BANDIX_REQUIRE_CORPUS();
    const OtherForm &form = GetParam();
    std::map<std::string, Tally> tallies;
    Tally &t = tallies[form.name];
    TempDir dir;
    std::vector<TapeFile> files;
    if (form.z1013) {
        for (const auto &f : FilesIn("files/z80")) {
            Bytes b = ReadFileBytes(f.string());
            files.push_back({f.filename().string(), b, {}, b});
        }
    } else {
        for (const auto &f : FilesIn("files/bac")) {
            Bytes b = ReadFileBytes(f.string()), text;
            for (std::uint8_t c : b)
                if (c != 0x0A)
                    text.push_back(c);
            files.push_back({f.filename().string(), text, {}, text});
        }
    }
    PeerSignal tape(form.bits);
    tape.silence(0.5);
    for (const TapeFile &f : files) {
        SCOPED_TRACE(std::string(form.name) + " " + f.label);
        PeerSignal s(form.bits);
        s.silence(0.2);
        if (form.z1013) {
            // Both signals get the same leader, so here, unlike with KC85, a file sounds the same
            // alone and on the whole tape.
            AppendZ1013File(s, f.onTape, form.leader, form.scale);
            AppendZ1013File(tape, f.onTape, form.leader, form.scale);
        } else {
            AppendBasicodeFile(s, f.onTape, form.leader, form.scale);
            AppendBasicodeFile(tape, f.onTape, form.leader, form.scale);
        }
        s.silence(0.5);
        tape.silence(1.0);
        const fs::path wav = dir.path() / "one.wav";
        s.write(wav.string());
        ++t.recordings;
        const bool automatic = ReceivedRight(wav, "auto", f.expected);
        const bool named = ReceivedRight(wav, form.z1013 ? "z1013" : "basicode", f.expected);
        t.automatic += automatic, t.named += named;
        EXPECT_TRUE(automatic);
        // Required for every form, even with the shortest leaders; the KC85 test waives this below
        // 300 waves.
        EXPECT_TRUE(named);
    }
    const fs::path wav = dir.path() / "tape.wav";
    tape.write(wav.string());
    int exit = -1;
    t.tapeFiles = static_cast<int>(files.size());
    // The whole tape is received under "auto" only, so whole means automatic recognition here.
    t.whole = WholeTapeRight(wav, "auto", files, exit);
    EXPECT_EQ(t.whole, t.tapeFiles) << form.name;
    EXPECT_EQ(exit, 0) << form.name;
    PrintTally(tallies);
}

// The leader field counts, not the number in the name: z1013_2000 has 2000 half-waves, or 1000
// waves, while z1013_600_8bit has 1200 half-waves, or 600 waves.
INSTANTIATE_TEST_SUITE_P(Forms, OtherPeers,
                         ::testing::Values(OtherForm{"z1013_2000", true, 2000, 16, 1.0},
                                           OtherForm{"z1013_600_8bit", true, 1200, 8, 1.0},
                                           OtherForm{"z1013_200", true, 400, 16, 1.0},
                                           OtherForm{"z1013_8000_8bit", true, 16000, 8, 1.0},
                                           OtherForm{"basicode_8000", false, 8000, 16, 1.0},
                                           OtherForm{"basicode_600_8bit", false, 600, 8, 1.0},
                                           OtherForm{"basicode_200", false, 200, 16, 1.0},
                                           OtherForm{"basicode_slow", false, 8000, 8, 0.97}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace bandix::cli::test
