// The converter that reads recordings of any format into the fixed format.
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "convert/convert.h"
#include "engine/state.h"
#include "engine/wave_file.h"
#include "support/testkit.h"

namespace bandix::cli {
namespace {

using test::TempDir;

// Writes frames (interleaved, 16-bit) with libsndfile in the given format.
void WriteSound(const std::string &path, int format, int rate, int channels,
                const std::vector<short> &interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        std::vector<double> scaled;
        for (short v : interleaved)
            scaled.push_back(v / 32768.0);
        ASSERT_EQ(sf_writef_double(f, scaled.data(), frames), frames);
    } else {
        ASSERT_EQ(sf_writef_short(f, interleaved.data(), frames), frames);
    }
    sf_close(f);
}

// Every 8-bit value a few times over, as a recording would hold them.
std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> v;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            v.push_back(static_cast<std::uint8_t>((b * 37 + round) & 0xFF));
    return v;
}

std::vector<short> AsShorts(const std::vector<std::uint8_t> &u8) {
    std::vector<short> s;
    for (auto b : u8)
        s.push_back(static_cast<short>((b - 128) * 256));
    return s;
}

TEST(ConvertTest, FixedFormatIsDetectedAndOtherFormatsAreNot) {
    TempDir dir;
    test::WriteWave(dir.file("fixed.wav"), {128, 200, 50});
    WriteSound(dir.file("s16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, {0, 1000, -1000});
    WriteSound(dir.file("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 2, {0, 0, 256, 256});
    WriteSound(dir.file("rate.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 44100, 1, {0, 256});
    test::WriteFileBytes(dir.file("empty.wav"), {});
    EXPECT_TRUE(IsFixedFormatWave(dir.file("fixed.wav")));
    EXPECT_FALSE(IsFixedFormatWave(dir.file("s16.wav")));
    EXPECT_FALSE(IsFixedFormatWave(dir.file("stereo.wav")));
    EXPECT_FALSE(IsFixedFormatWave(dir.file("rate.wav")));
    EXPECT_FALSE(IsFixedFormatWave(dir.file("empty.wav")));
    EXPECT_FALSE(IsFixedFormatWave(dir.file("missing.wav")));
}

// 8-bit content at 22050 Hz mono, in whatever container and sample width,
// comes back with its exact values.
TEST(ConvertTest, ExactValuesAt22050HzMono) {
    TempDir dir;
    const auto values = AllByteValues();
    struct Case {
        const char *name;
        int format;
        bool asU8;
    } cases[] = {
        {"fixed.wav", 0, true},
        {"wavex.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, true},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        if (c.format == 0)
            test::WriteWave(path, values);
        else
            WriteSound(path, c.format, 22050, 1, AsShorts(values));
        std::vector<std::uint8_t> out;
        EXPECT_EQ(ConvertToFixedFormat(path, Channel::Mix, out), "");
        EXPECT_EQ(out, values);
    }
}

// A 16-bit 44.1 kHz stereo recording: a 1 kHz tone on the left, its inverse
// on the right. The rate is halved; each channel can be picked, and the mix
// of the two cancels out.
TEST(ConvertTest, StereoAt44100HzIsResampledAndChannelsPicked) {
    TempDir dir;
    const int frames = 44100;
    std::vector<short> stereo;
    for (int i = 0; i < frames; ++i) {
        double v = std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0);
        short s = static_cast<short>(std::lround(v * 16000));
        stereo.push_back(s);
        stereo.push_back(static_cast<short>(-s));
    }
    std::string path = dir.file("stereo44.wav");
    WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);

    std::vector<std::uint8_t> left, right, mix;
    ASSERT_EQ(ConvertToFixedFormat(path, Channel::Left, left), "");
    ASSERT_EQ(ConvertToFixedFormat(path, Channel::Right, right), "");
    ASSERT_EQ(ConvertToFixedFormat(path, Channel::Mix, mix), "");
    ASSERT_NEAR(static_cast<double>(left.size()), 22050.0, 2.0);
    ASSERT_EQ(right.size(), left.size());
    // Away from the filter's edges, the left channel is the tone at 22050 Hz.
    int worst = 0;
    for (std::size_t i = 200; i + 200 < left.size(); ++i) {
        double expected = std::sin(2 * std::numbers::pi * 1000.0 * i / 22050.0) * 16000 / 256.0;
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(left[i] - 128 - expected))));
        EXPECT_NEAR(left[i] - 128, -(right[i] - 128), 1) << i;
        EXPECT_NEAR(mix[i], 128, 1) << i;
    }
    EXPECT_LE(worst, 2);
}

TEST(ConvertTest, UnreadableFilesGiveTheGermanWaveError) {
    TempDir dir;
    test::WriteFileBytes(dir.file("empty.wav"), {});
    test::WriteFileBytes(dir.file("text.wav"), {'h', 'a', 'l', 'l', 'o', '\n'});
    // A RIFF header that stops inside the format chunk.
    test::WriteFileBytes(dir.file("short.wav"), {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E',
                                                 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0});
    for (const char *name : {"empty.wav", "text.wav", "short.wav"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> out{1, 2, 3};
        std::string message = ConvertToFixedFormat(dir.file(name), Channel::Mix, out);
        EXPECT_EQ(message, WaveErrorMessage(ErrNotSupported, dir.file(name)));
        EXPECT_TRUE(out.empty());
        WaveInput input;
        int code = 0;
        EXPECT_EQ(OpenWaveInput(dir.file(name), Channel::Mix, input, code), message);
        EXPECT_EQ(code, ErrNotSupported);
    }
    WaveInput input;
    int code = 0;
    EXPECT_EQ(OpenWaveInput(dir.file("missing.wav"), Channel::Mix, input, code),
              WaveErrorMessage(ErrInvalidHandle, dir.file("missing.wav")));
    EXPECT_EQ(code, ErrInvalidHandle);
    EXPECT_EQ(WaveErrorMessage(ErrNotSupported).rfind("Multimedia Fehler:\n", 0), 0u);
}

// The fixed format goes to the engine's file endpoint by path; anything
// else is handed over in memory, and nothing is written beside the file.
TEST(ConvertTest, OpenWaveInputPointsTheEngineAtFileOrMemory) {
    TempDir dir;
    test::WriteWave(dir.file("fixed.wav"), {128, 10, 250});
    WriteSound(dir.file("s16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, {0, 1280, -1280});

    WaveInput input;
    int code = -1;
    ASSERT_EQ(OpenWaveInput(dir.file("fixed.wav"), Channel::Mix, input, code), "");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(input.converted);
    EXPECT_EQ(WaveFilePath, dir.file("fixed.wav"));
    EXPECT_EQ(WaveInputSamples, nullptr);

    // Anything else is read by the front end while the receive runs; in raw
    // mode its samples are the plain conversion.
    InputOptions raw;
    raw.frontEnd.raw = true;
    ASSERT_EQ(OpenWaveInput(dir.file("s16.wav"), raw, input, code), "");
    EXPECT_TRUE(input.converted);
    EXPECT_EQ(WaveInputSamples, nullptr);
    ASSERT_NE(input.source, nullptr);
    ASSERT_EQ(WaveInputSource, input.source.get());
    std::uint8_t read[8] = {};
    ASSERT_EQ(WaveInputSource->read(read, sizeof read), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(read, read + 3), (std::vector<std::uint8_t>{128, 133, 123}));
    // Read whole into memory, the engine is pointed at the samples.
    ASSERT_EQ(OpenWaveInput(dir.file("s16.wav"), raw, input, code), "");
    ASSERT_EQ(ReadWholeInput(input), "");
    ASSERT_EQ(WaveInputSamples, input.samples.data());
    EXPECT_EQ(WaveInputSource, nullptr);
    EXPECT_EQ(WaveInputCount, 3u);
    EXPECT_EQ(input.samples, (std::vector<std::uint8_t>{128, 133, 123}));
    CloseWaveInput();
    EXPECT_EQ(WaveInputSamples, nullptr);
    EXPECT_EQ(WaveInputSource, nullptr);

    std::size_t files = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 2u);
}

} // namespace
} // namespace bandix::cli

namespace bandix::cli {
namespace {

std::vector<std::uint8_t> ReadSource(SampleSource &source, std::size_t chunk = 1000) {
    std::vector<std::uint8_t> out, piece(chunk);
    for (std::size_t n; (n = source.read(piece.data(), piece.size())) > 0;)
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// A wave file in the fixed format is read by the engine's endpoint sample
// for sample, as it always was; only --filter puts the front end in between.
TEST(FrontEndTest, FixedFormatIsReadSampleForSampleUnlessFiltered) {
    TempDir dir;
    std::vector<std::uint8_t> values = AllByteValues();
    for (int i = 0; i < 30000; ++i)
        values.push_back(static_cast<std::uint8_t>(i * 7919 >> 3));
    test::WriteWave(dir.file("fixed.wav"), values);

    WaveInput input;
    int code = -1;
    ASSERT_EQ(OpenWaveInput(dir.file("fixed.wav"), InputOptions{}, input, code), "");
    EXPECT_FALSE(input.converted);
    EXPECT_EQ(WaveInputSource, nullptr);
    EXPECT_EQ(WaveInputSamples, nullptr);
    ASSERT_EQ(ReadWholeInput(input), "");
    EXPECT_EQ(input.samples, values);

    InputOptions filtered;
    filtered.filterFixed = true;
    ASSERT_EQ(OpenWaveInput(dir.file("fixed.wav"), filtered, input, code), "");
    EXPECT_TRUE(input.converted);
    ASSERT_EQ(WaveInputSource, input.source.get());
    const std::vector<std::uint8_t> out = ReadSource(*input.source);
    EXPECT_EQ(out.size(), values.size());
    EXPECT_NE(out, values);
    CloseWaveInput();
}

// Rates outside 4000..384000 Hz are refused with the format message
// (a 1 Hz rate would otherwise ask for gigabytes).
TEST(FrontEndTest, RatesOutsideTheRangeAreRefused) {
    TempDir dir;
    std::vector<short> tone;
    for (int i = 0; i < 2000; ++i)
        tone.push_back(static_cast<short>(i % 4 == 1 ? 8000 : i % 4 == 3 ? -8000 : 0));
    for (int rate : {1, 3999, 384001, 4000, 384000}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.file("r" + std::to_string(rate) + ".wav");
        WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, tone);
        for (bool raw : {false, true}) {
            InputOptions options;
            options.frontEnd.raw = raw;
            WaveInput input;
            int code = 0;
            const std::string message = OpenWaveInput(path, options, input, code);
            if (rate >= LowestRate && rate <= HighestRate) {
                EXPECT_EQ(message, "");
                ASSERT_NE(input.source, nullptr);
                EXPECT_GT(ReadSource(*input.source).size(), 0u);
            } else {
                EXPECT_EQ(message, WaveErrorMessage(ErrNotSupported, path));
                EXPECT_EQ(code, ErrNotSupported);
            }
        }
    }
    CloseWaveInput();
}

// NaN reads as silence, infinities as full scale, in every mode.
TEST(FrontEndTest, NonFiniteFloatSamplesAreClamped) {
    TempDir dir;
    const std::string path = dir.file("nan.wav");
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples = {std::nanf(""), inf, -inf, 0.5f, 1e30f, -1e30f};
    for (int i = 0; i < 4000; ++i)
        samples.push_back(i % 3 == 0 ? std::nanf("") : i % 3 == 1 ? inf : -inf);
    ASSERT_EQ(sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    std::vector<std::uint8_t> raw;
    ASSERT_EQ(ConvertToFixedFormat(path, Channel::Mix, raw), "");
    ASSERT_EQ(raw.size(), samples.size());
    EXPECT_EQ(std::vector<std::uint8_t>(raw.begin(), raw.begin() + 6),
              (std::vector<std::uint8_t>{128, 255, 0, 192, 255, 0}));
    std::vector<std::uint8_t> filtered;
    ASSERT_EQ(ReadRecording(path, InputOptions{}, filtered), "");
    EXPECT_EQ(filtered.size(), samples.size());
}

// The analysis reads a recording as the receive reads it: a wave file with
// 200 000 empty chunks in front of its data is the fixed format to both.
TEST(FrontEndTest, AnalysisReadsWhatTheReceiveReads) {
    TempDir dir;
    const std::vector<std::uint8_t> values = AllByteValues();
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    file.insert(file.end(), FixedWaveFormat, FixedWaveFormat + 16);
    for (int i = 0; i < 200000; ++i)
        file.insert(file.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    const auto n = static_cast<std::uint32_t>(values.size());
    file.insert(file.end(), {'d', 'a', 't', 'a', static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0});
    file.insert(file.end(), values.begin(), values.end());
    const auto riff = static_cast<std::uint32_t>(file.size() - 8);
    for (int k = 0; k < 4; ++k)
        file[4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(riff >> (8 * k));
    test::WriteFileBytes(dir.file("chunks.wav"), file);
    ASSERT_TRUE(IsFixedFormatWave(dir.file("chunks.wav")));
    std::vector<std::uint8_t> read;
    ASSERT_EQ(ReadRecording(dir.file("chunks.wav"), InputOptions{}, read), "");
    EXPECT_EQ(read, values);
}

// A receive that goes on where the previous one stopped moves the source
// back a little; any position gives the samples a reading from the start gives.
TEST(FrontEndTest, SeekingGivesTheSameSamplesAsReadingThrough) {
    TempDir dir;
    std::vector<short> stereo;
    for (int i = 0; i < 44100 * 8; ++i) {
        const auto v = static_cast<short>(std::lround(9000 * std::sin(i * 0.11) + 3000 * std::sin(i * 0.013)));
        stereo.push_back(v);
        stereo.push_back(static_cast<short>(v / 2));
    }
    const std::string path = dir.file("long.wav");
    WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);
    std::string message;
    int code = 0;
    auto source = RecordingSource::open(path, FrontEndOptions{}, message, code);
    ASSERT_NE(source, nullptr) << message;
    const std::vector<std::uint8_t> whole = ReadSource(*source, 4096);
    ASSERT_NEAR(static_cast<double>(whole.size()), 22050.0 * 8, 2);
    EXPECT_EQ(source->size(), whole.size());
    for (std::uint64_t at : {std::uint64_t{170000}, std::uint64_t{1000}, std::uint64_t{90000}, std::uint64_t{89000}}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(source->seek(at));
        std::vector<std::uint8_t> piece(3000);
        piece.resize(source->read(piece.data(), piece.size()));
        const auto end = std::min<std::size_t>(whole.size(), static_cast<std::size_t>(at) + 3000);
        EXPECT_EQ(piece, std::vector<std::uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(at),
                                                   whole.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // The front end's view of it.
    const FrontEndStats stats = source->stats();
    EXPECT_GT(stats.level, 0.05);
    EXPECT_GT(stats.snrDb, 0);
}

} // namespace
} // namespace bandix::cli
