// Real recordings of the corpus, converted in memory to the fixed format.
#include <string>
#include <vector>

#include "convert/convert.h"
#include "decoders/decoders.h"
#include "engine/state.h"
#include "signal.h"

namespace bandix {
namespace {

test::TransferResult ReceiveRecording(const std::string &wav) {
    std::vector<std::uint8_t> samples;
    std::string error = cli::ConvertToFixedFormat(wav, cli::Channel::Mix, samples);
    EXPECT_EQ(error, "") << wav;
    WaveInputSamples = samples.data();
    WaveInputCount = samples.size();
    auto r = test::RunReceive(ReceiveKC85, wav, 4);
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    return r;
}

struct CorpusCase {
    const char *wav;
    const char *file;                  // what the blocks must hold ("" none)
    std::size_t size;                  // bytes received
    std::vector<std::size_t> differ;   // offsets where the file may differ
    std::size_t fileOffset = 0;        // the file begins this far into the data
};
void PrintTo(const CorpusCase &c, std::ostream *os) { *os << c.wav; }

std::vector<CorpusCase> CorpusCases() {
    return {
        {"wav/kc85/caos_e-anfang.wav", "files/kcc/CAOS_E.KCC", 640, {}},
        {"wav/kc85/generated-mame/CAOS_E.KCC.wav", "files/kcc/CAOS_E.KCC", 640, {}},
        {"wav/kc85/generated-mame/HEX-DEZ.KCC.wav", "files/kcc/HEX-DEZ.KCC", 384, {}},
        // The recordings give the end address inclusive, the files exclusive.
        {"wav/kc85/gleest_KC85-3_0200H.wav", "files/kcc/gleest_KC85-3_0200H.kcc", 896, {19, 20}},
        {"wav/kc85/gleest_KC85-4_0200H.wav", "files/kcc/gleest_KC85-4_0200H.kcc", 896, {19, 20}},
        // castool puts a BASIC header in front of the program.
        {"wav/kc85/generated-mame/QCLS.SSS.wav", "files/sss/QCLS.SSS", 256, {}, 11},
        {"wav/kc85/kcc2wav_sample_SCRDUMP.wav", "", 1152, {}},
        {"wav/kc85/generated-mame/AIRRAID.853.wav", "", 256, {}},
    };
}

class KC85Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(KC85Corpus, DecodesToTheFile) {
    BANDIX_REQUIRE_CORPUS();
    const CorpusCase &c = GetParam();
    auto r = ReceiveRecording(test::CorpusFile(c.wav));
    EXPECT_EQ(r.done, 1);
    ASSERT_EQ(r.data.size(), c.size);
    for (const std::string &line : r.status)
        EXPECT_EQ(line.find_first_of("?!"), std::string::npos) << line;
    if (*c.file == 0)
        return;
    std::vector<std::uint8_t> file = test::ReadFileBytes(test::CorpusFile(c.file));
    std::size_t compared = std::min(file.size(), r.data.size() - c.fileOffset);
    for (std::size_t i = 0; i < compared; ++i) {
        if (std::find(c.differ.begin(), c.differ.end(), i) != c.differ.end())
            continue;
        ASSERT_EQ(r.data[c.fileOffset + i], file[i]) << "offset " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, KC85Corpus, ::testing::ValuesIn(CorpusCases()), [](const auto &info) {
    std::string name = info.param.wav;
    name = name.substr(name.rfind('/') + 1);
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// The recording from the KC85 test suite is the reference file block for block.
TEST(KC85Corpus, CaosEIsByteIdentical) {
    BANDIX_REQUIRE_CORPUS();
    auto r = ReceiveRecording(test::CorpusFile("wav/kc85/caos_e-anfang.wav"));
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.data, test::ReadFileBytes(test::CorpusFile("files/kcc/CAOS_E.KCC")));
}

} // namespace
} // namespace bandix
