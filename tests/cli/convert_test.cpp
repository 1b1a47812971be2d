// The converter that reads recordings of any format into the fixed format.
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>

#include "analysis/keeping_source.h"
#include "convert/convert.h"
#include "convert/wave_frames.h"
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

std::vector<short> NoisyStereo(int rate, double seconds);   // below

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

    // Stereo frames fed by hand, each channel taken and the two mixed: the
    // non-finite values come out as their clamped values do.
    const std::vector<short> noisy = NoisyStereo(44100, 0.5);
    std::vector<float> wild, tame;
    for (std::size_t i = 0; i < noisy.size(); ++i) {
        const float v = static_cast<float>(noisy[i]) / 32768.0f;
        const int kind = static_cast<int>(i % 7);
        wild.push_back(kind == 1 ? std::nanf("") : kind == 3 ? inf : kind == 5 ? -1e30f : v);
        tame.push_back(kind == 1 ? 0.0f : kind == 3 ? 1.0f : kind == 5 ? -1.0f : v);
    }
    for (Channel channel : {Channel::Mix, Channel::Left, Channel::Right}) {
        FrontEndOptions options;
        options.channel = channel;
        std::string message;
        int code = 0;
        std::vector<std::uint8_t> fromWild, fromTame;
        auto a = FrontEnd::create(44100, 2, options, "Aufnahme", message, code);
        auto b = FrontEnd::create(44100, 2, options, "Aufnahme", message, code);
        ASSERT_TRUE(a && b);
        a->feed(wild.data(), wild.size() / 2, fromWild);
        a->finish(fromWild);
        b->feed(tame.data(), tame.size() / 2, fromTame);
        b->finish(fromTame);
        EXPECT_GT(fromWild.size(), 10000u);
        EXPECT_EQ(fromWild, fromTame) << "channel " << static_cast<int>(channel);
    }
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


namespace bandix::cli {
namespace {

// A recording with a bit of everything the chain reacts to: two tones,
// hum, a DC offset and noise, the channels differing.
std::vector<short> NoisyStereo(int rate, double seconds) {
    std::vector<short> frames;
    std::uint32_t seed = 12345;
    const auto count = static_cast<int>(rate * seconds);
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double tone = std::sin(2 * std::numbers::pi * (std::fmod(t, 0.4) < 0.2 ? 1200 : 2400) * t);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.6;
        const double hum = 0.2 * std::sin(2 * std::numbers::pi * 50 * t);
        frames.push_back(static_cast<short>(std::lround(std::clamp(0.5 * tone + hum + noise + 0.05, -1.0, 1.0) * 32767)));
        frames.push_back(static_cast<short>(std::lround(std::clamp(0.3 * tone + noise, -1.0, 1.0) * 32767)));
    }
    return frames;
}

std::vector<std::uint8_t> FedInPieces(FrontEnd &frontEnd, const std::vector<float> &interleaved, int channels) {
    std::vector<std::uint8_t> out;
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t frames = interleaved.size() / width;
    // Pieces of every size from 1 frame up, none a multiple of the reader's.
    for (std::size_t at = 0, piece = 1; at < frames; at += piece, piece = piece * 3 + 7) {
        const std::size_t n = std::min(piece, frames - at);
        frontEnd.feed(interleaved.data() + at * width, n, out);
    }
    frontEnd.finish(out);
    return out;
}

// Frames fed by hand, in pieces of any size, give the samples a reader of
// the same recording gives, in every mode of the chain.
TEST(FrontEndTest, FramesFedInAnyPiecesGiveWhatTheFileGives) {
    TempDir dir;
    struct Case {
        int rate;
        int channels;
        FrontEndOptions options;
    };
    FrontEndOptions right;
    right.channel = Channel::Right;
    FrontEndOptions raw;
    raw.raw = true;
    FrontEndOptions inverted;
    inverted.invert = true;
    const Case cases[] = {{44100, 2, {}}, {48000, 2, right}, {96000, 1, {}}, {16000, 2, inverted},
                          {22050, 1, {}}, {44100, 2, raw},   {44056, 1, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, raw " << c.options.raw);
        std::vector<short> frames = NoisyStereo(c.rate, 3);
        if (c.channels == 1)
            for (std::size_t i = 0; i < frames.size() / 2; ++i)
                frames[i] = frames[2 * i];
        frames.resize(frames.size() / 2 * static_cast<std::size_t>(c.channels));
        const std::string path = dir.file(std::to_string(c.rate) + ".wav");
        WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, c.channels, frames);
        std::string message;
        int code = 0;
        auto source = RecordingSource::open(path, c.options, message, code);
        ASSERT_NE(source, nullptr) << message;
        const std::vector<std::uint8_t> fromFile = ReadSource(*source, 5000);
        ASSERT_GT(fromFile.size(), 22050u * 2);

        std::vector<float> asFloat;
        for (short v : frames)
            asFloat.push_back(static_cast<float>(v) / 32768.0f);
        auto frontEnd = FrontEnd::create(c.rate, c.channels, c.options, "Aufnahme", message, code);
        ASSERT_NE(frontEnd, nullptr) << message;
        EXPECT_EQ(FedInPieces(*frontEnd, asFloat, c.channels), fromFile);
        EXPECT_FALSE(frontEnd->failed());
        EXPECT_EQ(frontEnd->stats().level, source->stats().level);

        // 16-bit frames are the same as their float values.
        auto fromShorts = FrontEnd::create(c.rate, c.channels, c.options, "Aufnahme", message, code);
        std::vector<std::uint8_t> out;
        fromShorts->feed(frames.data(), frames.size() / static_cast<std::size_t>(c.channels), out);
        fromShorts->finish(out);
        EXPECT_EQ(out, fromFile);
    }
}

// The page computes with four lanes (SSE2, as WebAssembly SIMD), the
// desktop with eight where the processor has AVX2: both give the same
// samples and the same figures, for whole and fractional ratios, with every
// setting a stretch is read again with, float and 16-bit frames of every
// channel, and frame counts that end between two vectors.
TEST(FrontEndTest, FourLanesGiveWhatEightLanesGive) {
    struct Case {
        int rate;
        int channels;
        double seconds;
    };
    const Case cases[] = {{44100, 2, 3.0}, {88200, 2, 2.0}, {22050, 1, 2.0}, {48000, 2, 2.0},
                          {96000, 1, 1.5}, {16000, 2, 2.0}, {44056, 1, 1.5}, {44100, 1, 1.2345}};
    auto run = [](const Case &c, const std::vector<float> &frames, const FrontEndOptions &options, bool wide,
                  FrontEndStats &stats) {
        UseWideVectors(wide);
        std::string message;
        int code = 0;
        auto frontEnd = FrontEnd::create(c.rate, c.channels, options, "Aufnahme", message, code);
        std::vector<std::uint8_t> out;
        if (frontEnd) {
            frontEnd->feed(frames.data(), frames.size() / static_cast<std::size_t>(c.channels), out);
            frontEnd->finish(out);
            stats = frontEnd->stats();
        }
        UseWideVectors(true);
        return out;
    };
    // A 16-bit recording is read as integers: the same through both.
    auto fromFile = [](const std::string &path, const FrontEndOptions &options, bool wide) {
        UseWideVectors(wide);
        std::string message;
        int code = 0;
        auto source = RecordingSource::open(path, options, message, code);
        std::vector<std::uint8_t> out = source ? ReadSource(*source, 4000) : std::vector<std::uint8_t>{};
        UseWideVectors(true);
        return out;
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::vector<short> shorts = NoisyStereo(c.rate, c.seconds);
        std::vector<float> frames;
        std::vector<short> narrowFrames;
        for (std::size_t i = 0; i < shorts.size(); i += 2)
            for (int k = 0; k < c.channels; ++k) {
                frames.push_back(static_cast<float>(shorts[i + static_cast<std::size_t>(k)]) / 32768.0f);
                narrowFrames.push_back(shorts[i + static_cast<std::size_t>(k)]);
            }
        const std::string path = dir.file(std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".wav");
        WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, c.channels, narrowFrames);
        for (Channel channel : {Channel::Mix, Channel::Left, Channel::Right}) {
            FrontEndOptions options;
            options.channel = channel;
            const std::vector<std::uint8_t> four = fromFile(path, options, false);
            ASSERT_GT(four.size(), 22050u);
            EXPECT_EQ(four, fromFile(path, options, true)) << c.rate << " Hz, channel " << static_cast<int>(channel);
        }
        for (int setting = 0; setting < ReadingSettings; ++setting) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.seconds
                                            << " s, " << ReadingSettingName(setting));
            const FrontEndOptions options = ReadingSetting(FrontEndOptions{}, setting);
            FrontEndStats narrow, wide;
            const std::vector<std::uint8_t> four = run(c, frames, options, false, narrow);
            ASSERT_GT(four.size(), 22050u);
            EXPECT_EQ(four, run(c, frames, options, true, wide));
            EXPECT_EQ(narrow.level, wide.level);
            EXPECT_EQ(narrow.noise, wide.noise);
            EXPECT_EQ(narrow.hysteresis, wide.hysteresis);
        }
    }
}

TEST(FrontEndTest, FramesOfARateOrChannelCountItCannotTakeAreRefused) {
    std::string message;
    int code = 0;
    for (auto [rate, channels] : {std::pair{3999, 1}, {384001, 2}, {44100, 0}, {44100, MostChannels + 1}}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels);
        EXPECT_EQ(FrontEnd::create(rate, channels, FrontEndOptions{}, "Mikrofon", message, code), nullptr);
        EXPECT_EQ(code, ErrNotSupported);
        EXPECT_EQ(message, WaveErrorMessage(ErrNotSupported, "Mikrofon"));
    }
    EXPECT_FALSE(FrontEndTakesRate(3999));
    EXPECT_TRUE(FrontEndTakesRate(44100));
    EXPECT_TRUE(FrontEndTakesRate(44056));   // with libsoxr
}

// Writes a wave file by hand: the header fields as given, then the data.
void WriteRawWave(const std::string &path, std::uint16_t tag, int channels, int rate, int bits,
                  const std::vector<std::uint8_t> &data, bool extensible = false) {
    std::vector<std::uint8_t> f;
    auto put = [&](std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            f.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    auto text = [&](const char *s) {
        for (int k = 0; k < 4; ++k)
            f.push_back(static_cast<std::uint8_t>(s[k]));
    };
    text("RIFF");
    put(0, 4);
    text("WAVE");
    text("LIST");   // a chunk of odd size, padded
    put(3, 4);
    put(0x414141, 3);
    f.push_back(0);
    text("fmt ");
    put(extensible ? 40 : 16, 4);
    put(extensible ? 0xFFFE : tag, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * channels * bits / 8), 4);
    put(static_cast<std::uint32_t>(channels * bits / 8), 2);
    put(static_cast<std::uint32_t>(bits), 2);
    if (extensible) {
        put(22, 2);
        put(static_cast<std::uint32_t>(bits), 2);
        put(3, 4);
        put(tag, 2);
        const std::uint8_t guid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        f.insert(f.end(), guid, guid + 14);
    }
    text("data");
    put(static_cast<std::uint32_t>(data.size()), 4);
    f.insert(f.end(), data.begin(), data.end());
    const auto riff = static_cast<std::uint32_t>(f.size() - 8);
    for (int k = 0; k < 4; ++k)
        f[4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(riff >> (8 * k));
    test::WriteFileBytes(path, f);
}

// The reader for builds without libsndfile gives libsndfile's frames, to
// the bit, for every kind of wave file it takes.
TEST(WaveFramesTest, FramesAreLibsndfilesForEveryKindOfWaveFile) {
    TempDir dir;
    struct Case {
        std::uint16_t tag;
        int bits, channels;
        bool extensible;
    };
    const Case cases[] = {{1, 8, 1, false},  {1, 16, 2, false}, {1, 24, 2, false}, {1, 32, 1, false},
                          {3, 32, 2, false}, {3, 64, 1, false}, {1, 16, 3, true},  {3, 32, 1, true}};
    std::uint32_t seed = 99;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << ", " << c.bits << " bits, " << c.channels
                                        << " channels" << (c.extensible ? ", extensible" : ""));
        const int frames = 10007;
        std::vector<std::uint8_t> data;
        for (int i = 0; i < frames * c.channels; ++i) {
            seed = seed * 1664525u + 1013904223u;
            if (c.tag == 3) {
                const double v = (static_cast<double>(seed) / 4294967296.0 - 0.5) * 2.2;   // past full scale too
                std::uint8_t bytes[8];
                if (c.bits == 32) {
                    const auto x = static_cast<float>(v);
                    std::memcpy(bytes, &x, 4);
                } else {
                    std::memcpy(bytes, &v, 8);
                }
                data.insert(data.end(), bytes, bytes + c.bits / 8);
            } else {
                for (int k = 0; k < c.bits / 8; ++k)
                    data.push_back(static_cast<std::uint8_t>(seed >> (8 * k + (k == 0 ? 3 : 0))));
            }
        }
        const std::string path = dir.file("k.wav");
        WriteRawWave(path, c.tag, c.channels, 44100, c.bits, data, c.extensible);
        std::string message;
        int code = 0;
        auto own = OpenWaveFrames(path, message, code);
        ASSERT_NE(own, nullptr) << message;
        auto sndfile = OpenSoundFile(path, message, code, SoundFileAccess::Libsndfile);
        ASSERT_NE(sndfile, nullptr) << message;
        EXPECT_FALSE(sndfile->mapped());
        EXPECT_EQ(own->rate(), 44100);
        EXPECT_EQ(own->channels(), c.channels);
        EXPECT_EQ(own->frames(), sndfile->frames());
        EXPECT_EQ(own->shortSamples(), sndfile->shortSamples());
        const auto width = static_cast<std::size_t>(c.channels);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<float> a(4096 * width), b(4096 * width);
            std::size_t total = 0;
            for (;;) {
                const std::size_t na = own->readFloat(a.data(), 4096), nb = sndfile->readFloat(b.data(), 4096);
                ASSERT_EQ(na, nb);
                if (na == 0)
                    break;
                for (std::size_t i = 0; i < na * width; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i])) << total + i / width;
                total += na;
            }
            EXPECT_EQ(total, static_cast<std::size_t>(frames));
            ASSERT_TRUE(own->rewind());
            ASSERT_TRUE(sndfile->rewind());
        }
        if (own->shortSamples()) {
            std::vector<std::int16_t> a(4096 * width), b(4096 * width);
            const std::size_t na = own->readShort(a.data(), 4096), nb = sndfile->readShort(b.data(), 4096);
            ASSERT_EQ(na, nb);
            EXPECT_EQ(a, b);
        }
        // And through the whole chain, as the page reads it.
        auto pageSource = RecordingSource::open(OpenWaveFrames(path, message, code), path, FrontEndOptions{}, message, code);
        auto desktopSource = RecordingSource::open(path, FrontEndOptions{}, message, code);
        ASSERT_NE(pageSource, nullptr);
        ASSERT_NE(desktopSource, nullptr);
        EXPECT_EQ(ReadSource(*pageSource), ReadSource(*desktopSource));
    }
}

TEST(WaveFramesTest, WhatIsNoWaveFileItTakesIsRefused) {
    TempDir dir;
    std::string message;
    int code = 0;
    EXPECT_EQ(OpenWaveFrames(dir.file("fehlt.wav"), message, code), nullptr);
    EXPECT_EQ(code, ErrInvalidHandle);
    EXPECT_EQ(message, WaveErrorMessage(ErrInvalidHandle, dir.file("fehlt.wav")));
    const std::vector<std::uint8_t> data(400, 0x11);
    struct Case {
        const char *what;
        std::uint16_t tag;
        int bits;
    };
    for (const Case &c : {Case{"ADPCM", 2, 4}, Case{"12 bits", 1, 12}, Case{"float of 16 bits", 3, 16}}) {
        SCOPED_TRACE(c.what);
        WriteRawWave(dir.file("x.wav"), c.tag, 1, 22050, c.bits, data);
        EXPECT_EQ(OpenWaveFrames(dir.file("x.wav"), message, code), nullptr);
        EXPECT_EQ(code, ErrNotSupported);
    }
    test::WriteFileBytes(dir.file("text.wav"), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'T', 'E', 'X', 'T'});
    EXPECT_EQ(OpenWaveFrames(dir.file("text.wav"), message, code), nullptr);
    EXPECT_EQ(message, WaveErrorMessage(ErrNotSupported, dir.file("text.wav")));
    // A data chunk cut short is read up to the end of the file.
    WriteRawWave(dir.file("cut.wav"), 1, 1, 44100, 16, std::vector<std::uint8_t>(1000, 0x20));
    auto bytes = test::ReadFileBytes(dir.file("cut.wav"));
    bytes.resize(bytes.size() - 101);
    test::WriteFileBytes(dir.file("cut.wav"), bytes);
    auto cut = OpenWaveFrames(dir.file("cut.wav"), message, code);
    ASSERT_NE(cut, nullptr) << message;
    EXPECT_EQ(cut->frames(), 449u);
}

} // namespace
} // namespace bandix::cli

namespace bandix::cli {
namespace {

// Every frame a reader gives, read in pieces of `piece` frames.
std::vector<float> AllFrames(FrameReader &reader, std::size_t piece) {
    const auto width = static_cast<std::size_t>(reader.channels());
    std::vector<float> all, buffer(piece * width);
    for (std::size_t n; (n = reader.readFloat(buffer.data(), piece)) > 0;)
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n * width));
    return all;
}

// Bit for bit (NaN too).
bool SameBits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Samples of `bits` bits (float for tag 3) that differ from frame to frame.
std::vector<std::uint8_t> SampleBytes(std::uint16_t tag, int bits, std::size_t samples, std::uint32_t seed) {
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (tag == 3 && bits == 32) {
            const auto v = static_cast<float>((static_cast<double>(seed) / 4294967296.0 - 0.5) * 1.5);
            std::uint8_t bytes[4];
            std::memcpy(bytes, &v, 4);
            data.insert(data.end(), bytes, bytes + 4);
        } else {
            for (int k = 0; k < bits / 8; ++k)
                data.push_back(static_cast<std::uint8_t>(seed >> (8 * k + 3)));
        }
    }
    return data;
}

// A plain wave file read over the mapping gives what libsndfile gives, for
// every layout of its chunks, across the mapping's windows (frames of six
// bytes straddle their edges), from any frame a second reader begins at, and
// through the whole front end; a data chunk cut short ends where the file does.
TEST(MappedWaveTest, FramesAreLibsndfilesForEveryChunkLayout) {
    TempDir dir;
    struct Case {
        const char *what;
        std::uint16_t tag;
        int bits, channels;
        std::size_t frames;
        bool extensible;
        // Changes the bytes of the file written (offsets from its end or its header).
        void (*change)(std::vector<std::uint8_t> &file);
    };
    auto chunkAfterData = [](std::vector<std::uint8_t> &f) {
        const std::uint8_t list[] = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
        f.insert(f.end(), list, list + sizeof list);
    };
    auto cutShort = [](std::vector<std::uint8_t> &f) { f.resize(f.size() - 1001); };
    auto factBeforeData = [](std::vector<std::uint8_t> &f) {
        // A fact chunk of odd size (padded) between fmt and data.
        const std::uint8_t fact[] = {'f', 'a', 'c', 't', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0};
        const std::size_t data = 12 + 12 + 8 + 16;   // RIFF, LIST, fmt
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(data), fact, fact + sizeof fact);
    };
    auto oddDataSize = [](std::vector<std::uint8_t> &f) {
        // Two bytes more than whole frames: the last part of a frame is no frame.
        const std::size_t size = 12 + 12 + 8 + 16 + 4;
        const std::uint32_t bytes = static_cast<std::uint32_t>(f.size() - size - 4 + 2);
        f.push_back(0x55), f.push_back(0x66);
        for (int k = 0; k < 4; ++k)
            f[size + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bytes >> (8 * k));
    };
    const Case cases[] = {
        {"8 bits mono", 1, 8, 1, 30011, false, nullptr},
        {"24 bits stereo, three windows", 1, 24, 2, 700001, false, nullptr},
        {"32 bits mono", 1, 32, 1, 20000, false, nullptr},
        {"float stereo", 3, 32, 2, 20000, false, nullptr},
        {"24 bits extensible, four channels", 1, 24, 4, 20000, true, nullptr},
        {"chunk after the data", 1, 24, 2, 9000, false, chunkAfterData},
        {"data cut short", 1, 24, 2, 9000, false, cutShort},
        {"fact chunk between fmt and data", 3, 32, 1, 9000, false, factBeforeData},
        {"data size not whole frames", 1, 24, 1, 9000, false, oddDataSize},
    };
    std::uint32_t seed = 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("m.wav");
        WriteRawWave(path, c.tag, c.channels, 48000, c.bits,
                     SampleBytes(c.tag, c.bits, c.frames * static_cast<std::size_t>(c.channels), seed++), c.extensible);
        if (c.change) {
            std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
            c.change(bytes);
            test::WriteFileBytes(path, bytes);
        }
        std::string message;
        int code = 0;
        auto mapped = OpenSoundFile(path, message, code);
        ASSERT_NE(mapped, nullptr) << message;
        auto sndfile = OpenSoundFile(path, message, code, SoundFileAccess::Libsndfile);
        ASSERT_NE(sndfile, nullptr) << message;
        EXPECT_TRUE(mapped->mapped());
        EXPECT_EQ(mapped->frames(), sndfile->frames());
        EXPECT_EQ(mapped->shortSamples(), sndfile->shortSamples());
        const std::vector<float> expected = AllFrames(*sndfile, 4096);
        ASSERT_TRUE(SameBits(AllFrames(*mapped, 1000), expected));
        EXPECT_FALSE(mapped->failed());
        ASSERT_TRUE(mapped->rewind());
        ASSERT_TRUE(SameBits(AllFrames(*mapped, 4096), expected));
        if (mapped->shortSamples()) {
            ASSERT_TRUE(mapped->rewind());
            ASSERT_TRUE(sndfile->rewind());
            std::vector<std::int16_t> a(4096), b(4096);
            ASSERT_EQ(mapped->readShort(a.data(), 4096), sndfile->readShort(b.data(), 4096));
            EXPECT_EQ(a, b);
        }
        const auto width = static_cast<std::size_t>(c.channels);
        const std::uint64_t from = mapped->frames() / 3;
        auto second = mapped->openAt(from);
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(SameBits(AllFrames(*second, 777),
                             std::vector<float>(expected.begin() + static_cast<std::ptrdiff_t>(from * width),
                                                expected.end())));
        auto viaMapping = RecordingSource::open(path, FrontEndOptions{}, message, code);
        auto viaLibsndfile = RecordingSource::open(OpenSoundFile(path, message, code, SoundFileAccess::Libsndfile),
                                                   path, FrontEndOptions{}, message, code);
        ASSERT_NE(viaMapping, nullptr);
        ASSERT_NE(viaLibsndfile, nullptr);
        EXPECT_EQ(ReadSource(*viaMapping, 4096), ReadSource(*viaLibsndfile, 4096));
    }
}

// What the mapping does not take is read through libsndfile as before:
// 16-bit PCM, a coding of its own, a file libsndfile reads otherwise.
TEST(MappedWaveTest, WhatTheMappingDoesNotTakeIsReadThroughLibsndfile) {
    TempDir dir;
    std::vector<short> frames(2 * 5000);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<short>((i * 7919) % 60000 - 30000);
    struct Case {
        const char *what;
        int format;
    };
    for (const Case &c : {Case{"16 bits", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          Case{"IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
                          Case{"AIFF, 24 bits", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                          Case{"big-endian RIFX, 24 bits", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG}}) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("n.wav");
        WriteSound(path, c.format, 44100, 2, frames);
        std::string message;
        int code = 0;
        auto reader = OpenSoundFile(path, message, code);
        ASSERT_NE(reader, nullptr) << message;
        EXPECT_FALSE(reader->mapped());
        auto sndfile = OpenSoundFile(path, message, code, SoundFileAccess::Libsndfile);
        ASSERT_NE(sndfile, nullptr);
        EXPECT_EQ(reader->frames(), sndfile->frames());
        EXPECT_TRUE(SameBits(AllFrames(*reader, 1000), AllFrames(*sndfile, 1000)));
    }
    // A header whose block size does not fit its samples: libsndfile's reading stands.
    const std::string odd = dir.file("odd.wav");
    WriteRawWave(odd, 1, 2, 44100, 24, SampleBytes(1, 24, 2 * 3000, 3));
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(odd);
    bytes[12 + 12 + 8 + 12] = 8;   // the block align: 8 for frames of 6 bytes
    test::WriteFileBytes(odd, bytes);
    std::string message;
    int code = 0;
    auto reader = OpenSoundFile(odd, message, code);
    auto sndfile = OpenSoundFile(odd, message, code, SoundFileAccess::Libsndfile);
    ASSERT_EQ(reader == nullptr, sndfile == nullptr);
    if (reader) {
        EXPECT_FALSE(reader->mapped());
        EXPECT_TRUE(SameBits(AllFrames(*reader, 1000), AllFrames(*sndfile, 1000)));
    }
}

// A file cut short while it is read ends the frames there with a failure,
// as a read error through libsndfile does, and does not fault.
TEST(MappedWaveTest, AFileCutShortWhileReadEndsWithAFailure) {
    TempDir dir;
    const std::string path = dir.file("c.wav");
    const std::size_t frames = 1000000;   // 6 MB of 24-bit stereo: past the first windows
    WriteRawWave(path, 1, 2, 44100, 24, SampleBytes(1, 24, 2 * frames, 11));
    std::string message;
    int code = 0;
    auto reader = OpenSoundFile(path, message, code);
    ASSERT_NE(reader, nullptr) << message;
    ASSERT_TRUE(reader->mapped());
    std::vector<float> piece(2 * 1000);
    ASSERT_EQ(reader->readFloat(piece.data(), 1000), 1000u);
    std::filesystem::resize_file(path, 3000000);
    std::size_t total = 1000;
    for (std::size_t n; (n = reader->readFloat(piece.data(), 1000)) > 0;)
        total += n;
    EXPECT_LT(total, frames);
    EXPECT_GE(total, 1000u);
    EXPECT_TRUE(reader->failed());
}

} // namespace
} // namespace bandix::cli


namespace bandix::cli {
namespace {

// Samples that tell their place: sample i is a hash of i.
class NumberedSource final : public SampleSource {
public:
    explicit NumberedSource(std::uint64_t length) : length_(length) {}
    static std::uint8_t at(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }
    std::size_t read(std::uint8_t *dest, std::size_t n) override {
        std::size_t k = 0;
        for (; k < n && pos_ < length_; ++k)
            dest[k] = at(pos_++);
        return k;
    }
    std::uint64_t size() const override { return length_; }
    std::uint64_t position() const override { return pos_; }
    bool seek(std::uint64_t offset) override {
        pos_ = offset;
        return true;
    }

private:
    std::uint64_t length_, pos_ = 0;
};

// The kept samples are the ones read, from anywhere: in the pieces already
// written, across their edges, in the part not yet written, while the
// receive reads on after a look back and after it goes back to read a
// stretch again (kept once).
TEST(KeepingSourceTest, KeptSamplesAreTheOnesRead) {
    const std::uint64_t length = 3 * KeepingSource::SpillPiece + 123457;
    NumberedSource inner(length);
    KeepingSource keeping(inner);
    std::vector<std::uint8_t> piece(4096);
    auto readTo = [&](std::uint64_t until) {
        while (keeping.position() < until)
            ASSERT_GT(keeping.read(piece.data(), std::min<std::uint64_t>(piece.size(), until - keeping.position())), 0u);
    };
    auto expectKept = [&](std::uint64_t from, std::size_t n, std::size_t expected) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        std::vector<std::uint8_t> got(n);
        ASSERT_EQ(keeping.readKept(from, got.data(), n), expected);
        for (std::size_t i = 0; i < expected; ++i)
            ASSERT_EQ(got[i], NumberedSource::at(from + i)) << i;
    };
    const std::uint64_t first = KeepingSource::SpillPiece + 70001;
    readTo(first);
    expectKept(0, 5000, 5000);
    expectKept(KeepingSource::SpillPiece - 100, 300, 300);   // across the first piece's edge
    expectKept(first - 50, 100, 50);                          // the part not yet written, up to what was read
    expectKept(first, 10, 0);
    // Back a little (a block read again), then on past two more pieces.
    ASSERT_TRUE(keeping.seek(first - 20000));
    readTo(first);
    readTo(2 * KeepingSource::SpillPiece + 999);
    expectKept(first - 30000, 60000, 60000);
    expectKept(2 * KeepingSource::SpillPiece - 7, 1000, 1000);
    readTo(length);
    EXPECT_EQ(keeping.read(piece.data(), piece.size()), 0u);
    EXPECT_TRUE(keeping.whole());
    expectKept(length - 4000, 8000, 4000);
    expectKept(3, 3 * KeepingSource::SpillPiece, 3 * KeepingSource::SpillPiece);
}

} // namespace
} // namespace bandix::cli
