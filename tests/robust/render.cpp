/*
 * Turns a coding's 8-bit samples into worn-looking recordings and runs the engine's transfers
 * around them. RobustCodings builds files and passes them through the data store, SendToSamples
 * makes samples of the prepared bytes, the render functions spoil those, and a receive function
 * decodes the result for DecodedCleanly to judge. Signals travel either as floats centred on 0 or
 * as fixed-format bytes centred on 128. The transfer helpers share engine globals (CodingIndex,
 * the wave input and the data store), so they have to run one after another, and results are
 * copied out before the store is released.
 */
#include "robust/render.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <random>
#include <regex>

#include <unistd.h>

#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/wave_file.h"
#include "files/file_ui.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "support/kc_headers.h"

namespace bandix::robust {

namespace {

// The analogue signal is worked on at eight times the fixed rate, so that
// the sampling phase moves in eighths of a sample.
constexpr int Oversampling = 8;

std::vector<float> Resample(const std::vector<float> &in, double inRate, double outRate) {
    // The expected length plus 16 samples of slack, since the resampler reports the true count
    // only afterwards: 100 samples from 22050 to 176400 Hz get room for 816.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * outRate / inRate)) + 16);
    std::size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                                      &done, &io, &quality, nullptr);
    // A resampler error gives an empty signal, which the later steps pass on as empty.
    if (error)
        return {};
    out.resize(done);
    return out;
}

// Second-order Butterworth low-pass (bilinear transform, pre-warped).
void LowPass(std::vector<float> &x, double cutoff, double rate) {
    // The tangent bends the cutoff so that it lands at the right frequency after the bilinear
    // transform. The cutoff must lie below half of `rate`, where the tangent goes to infinity.
    const double k = std::tan(std::numbers::pi * cutoff / rate);
    const double q = 1.0 / std::numbers::sqrt2;
    const double norm = 1.0 / (1.0 + k / q + k * k);
    // The 1-2-1 weights put a double zero at half the rate, and with `norm` a constant input comes
    // through with gain 1, so the low-pass keeps the offset and level.
    const double b0 = k * k * norm, b1 = 2 * b0, b2 = b0;
    const double a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float &v : x) {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values move first: x2 has to take x1 before x1 takes the new input, and `v` is
        // still the input here because the output overwrites it only afterwards.
        x2 = x1, x1 = v, y2 = y1, y1 = y;
        v = static_cast<float>(y);
    }
}

// Second-order Butterworth high-pass (bilinear transform, pre-warped).
void HighPass(std::vector<float> &x, double cutoff, double rate) {
    const double k = std::tan(std::numbers::pi * cutoff / rate);
    const double q = 1.0 / std::numbers::sqrt2;
    const double norm = 1.0 / (1.0 + k / q + k * k);
    // The weights 1, -2, 1 add up to 0, so a constant input dies away, while the gain at half the
    // rate is 1. The feedback terms are the same as in the low-pass.
    const double b0 = norm, b1 = -2 * norm, b2 = norm;
    const double a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float &v : x) {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = y;
        v = static_cast<float>(y);
    }
}

// Sampling at a speed that varies: linear interpolation in the finely
// sampled signal.
std::vector<float> VaryingSpeed(const std::vector<float> &fine, double fineRate, const RenderOptions &o) {
    std::vector<float> out;
    // Fine samples per output sample at normal speed: 176400 / 44100 = 4. At a speed of 1.02 the
    // position moves on by 4.08, so the waves come out shorter.
    const double step = fineRate / o.outputRate;
    double t = 0;
    for (std::size_t n = 0;; ++n) {
        // Wow and flutter run on the time of the output, not on the position in the tape, so their
        // frequencies hold in the finished recording.
        const double seconds = static_cast<double>(n) / o.outputRate;
        const auto at = static_cast<std::size_t>(t);
        // Interpolation needs the sample to the right as well, so the last fine sample is never a
        // left neighbour; an empty signal ends here at once.
        if (at + 1 >= fine.size())
            break;
        const double f = t - static_cast<double>(at);
        out.push_back(static_cast<float>(fine[at] * (1 - f) + fine[at + 1] * f));
        const double speed = 1 + o.speed + o.wow * std::sin(2 * std::numbers::pi * o.wowHz * seconds) +
                             o.flutter * std::sin(2 * std::numbers::pi * o.flutterHz * seconds);
        t += step * speed;
    }
    return out;
}

double MeanPower(const std::vector<float> &x) {
    double power = 0;
    for (float v : x)
        power += static_cast<double>(v) * v;
    // The divisor is at least 1, so an empty signal has power 0 instead of a division by zero.
    return power / static_cast<double>(std::max<std::size_t>(x.size(), 1));
}

// 50 Hz hum and white noise, each below `signalPower` as the options say,
// then the offset.
void AddHumNoiseAndOffset(std::vector<float> &out, double signalPower, int rate, const RenderOptions &o) {
    // INFINITY, the default, means no hum, and the noise below is switched off the same way.
    if (std::isfinite(o.humDb)) {
        // A sine of amplitude A has the power A*A/2, hence the factor 2. With a signal power of
        // 0.5 and 6 dB the ratio is 3.98 and the amplitude about 0.50.
        const double amplitude = std::sqrt(2 * signalPower / std::pow(10.0, o.humDb / 10));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float>(out[i] + amplitude * std::sin(2 * std::numbers::pi * 50 * static_cast<double>(i) / rate));
    }
    if (std::isfinite(o.snrDb)) {
        // A new generator per call, so the same seed repeats the same noise within one build. The
        // deviation is the root of the noise power: power 0.5 at 10 dB gives 0.05, so about 0.22.
        std::mt19937 rng(o.seed);
        std::normal_distribution<double> noise(0.0, std::sqrt(signalPower / std::pow(10.0, o.snrDb / 10)));
        for (float &v : out)
            v = static_cast<float>(v + noise(rng));
    }
    // The offset comes last and is not part of the signal power, so it does not change the hum or
    // noise level.
    for (float &v : out)
        v = static_cast<float>(v + o.dcOffset);
}

} // namespace

// The order follows the chain: polarity, band limit, sampling phase and speed, then drop-outs, and
// last what is added to the signal. Filters run at the fine rate, before the speed change, so a
// tape run fast also shifts the band limit upwards.
std::vector<float> RenderAnalogue(const std::vector<std::uint8_t> &fixed, const RenderOptions &o) {
    std::vector<float> x(fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i)
        x[i] = static_cast<float>((fixed[i] - 128) / 128.0 * (o.invert ? -1 : 1));
    const double fine = static_cast<double>(SampleRate) * Oversampling;
    std::vector<float> analogue = Resample(x, SampleRate, fine);
    if (o.lowPassHz > 0)
        LowPass(analogue, o.lowPassHz, fine);
    if (o.highPassHz > 0)
        HighPass(analogue, o.highPassHz, fine);
    // Dropping fine samples from the front moves the sampling points: a phase of 0.5 rounds to 4
    // of the 8 steps. The count is held to the signal's length, so a short or empty signal is not
    // erased past its end.
    const auto skip = static_cast<std::size_t>(std::lround(o.phase * Oversampling));
    analogue.erase(analogue.begin(), analogue.begin() + static_cast<long>(std::min(skip, analogue.size())));
    // A constant speed needs no interpolation: the fine signal is declared to be at a higher rate.
    // With speed 0.02 it counts as 179928 Hz instead of 176400, and so comes out 1/1.02 as long.
    std::vector<float> out = o.wow != 0 || o.flutter != 0 ? VaryingSpeed(analogue, fine, o)
                                                          : Resample(analogue, fine * (1 + o.speed), o.outputRate);
    // Measured before the drop-outs, so that they do not lower the hum and noise that are set
    // against this power.
    const double signalPower = MeanPower(out);
    if (o.dropoutMs > 0) {
        // With the defaults at 44100 Hz a drop-out comes every 88200 samples, the first at 44100;
        // 5 ms last 220 samples, and -20 dB is a gain of 0.1.
        const auto every = static_cast<std::size_t>(o.dropoutEvery * o.outputRate);
        const auto length = static_cast<std::size_t>(o.dropoutMs / 1000 * o.outputRate);
        const auto gain = static_cast<float>(std::pow(10.0, o.dropoutDb / 20));
        // An interval that truncates to 0 samples would never move `at` on, so the loop is not
        // entered then.
        for (std::size_t at = every / 2; every > 0 && at < out.size(); at += every)
            for (std::size_t i = at; i < std::min(at + length, out.size()); ++i)
                out[i] *= gain;
    }
    AddHumNoiseAndOffset(out, signalPower, o.outputRate, o);
    return out;
}

// `out` is taken by value and changed in place, so the caller's recording stays as it was and can
// be rendered again with other options.
std::vector<float> RenderRecording(std::vector<float> out, int rate, const RenderOptions &o) {
    if (o.lowPassHz > 0)
        LowPass(out, o.lowPassHz, rate);
    if (o.highPassHz > 0)
        HighPass(out, o.highPassHz, rate);
    const double signalPower = MeanPower(out);
    AddHumNoiseAndOffset(out, signalPower, rate, o);
    return out;
}

std::vector<int> HalfWaves(const std::vector<std::uint8_t> &fixed) {
    std::vector<int> lengths;
    bool negative = !fixed.empty() && fixed[0] < 128;
    int length = 0;
    for (std::uint8_t v : fixed) {
        // The comparison is strict on both sides, so 128 never ends a half-wave. The samples 200,
        // 200, 128, 60, 60, 200 give the lengths 3 and 2; the final 200 starts a half-wave that
        // nothing ends.
        if (negative ? v > 128 : v < 128) {
            lengths.push_back(length);
            length = 0;
            negative = !negative;
        }
        ++length;
    }
    return lengths;
}

std::vector<float> SquareWaves(const std::vector<std::uint8_t> &fixed, int shortest, int middle, const double (&hz)[3]) {
    std::vector<float> out;
    double phase = 0;
    float level = 0.5f;
    for (int length : HalfWaves(fixed)) {
        // A half-wave at 44.1 kHz lasts 22050 / hz samples, and the fraction is carried to the
        // next one so that the tone does not drift. At 2005 Hz that is 10.9975: the first gets 10
        // samples, the next 11.
        phase += 22050.0 / hz[length <= shortest ? 0 : length <= middle ? 1 : 2];
        const auto n = static_cast<std::size_t>(phase);
        phase -= static_cast<double>(n);
        out.insert(out.end(), n, level);
        level = -level;
    }
    return out;
}

std::vector<std::uint8_t> ToFixed(const std::vector<float> &signal) {
    std::vector<std::uint8_t> out(signal.size());
    // Clamping matters at the top: +1.0 gives 256, which would wrap to 0 in a byte, and becomes
    // 255. -1.0 gives exactly 0.
    for (std::size_t i = 0; i < signal.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(128 + 128.0 * signal[i]), 0, 255));
    return out;
}

std::vector<std::uint8_t> Render(const std::vector<std::uint8_t> &fixed, const RenderOptions &options) {
    RenderOptions o = options;
    // Whatever rate the caller's options name is replaced, because fixed-format samples are taken
    // to be at SampleRate.
    o.outputRate = SampleRate;
    return ToFixed(RenderAnalogue(fixed, o));
}

bool WriteStereo16(const std::string &path, const std::vector<float> &signal, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    // Beyond full scale the samples saturate, as a sound card's do.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> frames(2 * signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        frames[2 * i] = frames[2 * i + 1] = signal[i];
    const sf_count_t written = sf_writef_float(f, frames.data(), static_cast<sf_count_t>(signal.size()));
    // sf_close stands first so that the file is closed even after a short write; success needs
    // both a clean close and the full frame count.
    return sf_close(f) == 0 && written == static_cast<sf_count_t>(signal.size());
}

// Looks at two swings at a time: the current one from i to j and the next from j to k. With 200,
// 200, 60, 200, 200 the single 60 is overwritten with 200 and the current swing goes on from k, so
// several glitches in a row are all absorbed.
std::vector<std::uint8_t> WithoutGlitches(const std::vector<std::uint8_t> &fixed, int longestGlitch) {
    std::vector<std::uint8_t> out = fixed;
    // A sample of 128 continues the swing in progress, as the engine reads it.
    auto negative = [](std::uint8_t s, bool inProgress) { return s == 128 ? inProgress : s < 128; };
    const std::size_t n = out.size();
    // Taking the class from the first sample makes the first swing at least one sample long, so
    // out[j - 1] below exists; a first sample of 128 counts as positive.
    bool cls = n > 0 && out[0] < 128;
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && negative(out[j], cls) == cls)
            ++j;
        std::size_t k = j;
        while (k < n && negative(out[k], !cls) == !cls)
            ++k;
        // With k at the end no swing follows, so a short last swing is kept.
        if (k < n && k - j <= static_cast<std::size_t>(longestGlitch)) {
            // a short swing between two others: the swing before goes on
            std::fill(out.begin() + static_cast<long>(j), out.begin() + static_cast<long>(k), out[j - 1]);
            i = k;
        } else {
            i = j;
            cls = !cls;
        }
    }
    return out;
}

namespace {

// Declines both file choices and drops messages, so that preparing a file never waits for a user.
class QuietUi : public FileUi {
public:
    std::optional<std::string> chooseSaveFile(const std::string &, int) override { return std::nullopt; }
    std::optional<OpenChoice> chooseOpenFile(int) override { return std::nullopt; }
    void showMessage(int, const std::string &) override {}
};

std::vector<std::uint8_t> Pseudorandom(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    // The top byte of each 32-bit value. The standard fixes this generator's sequence, so a seed
    // gives the same file on each platform.
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng() >> 24);
    return v;
}

std::vector<std::uint8_t> MachineProgram() {
    // The first 128 bytes are drawn but left out; the program body is the 1024 bytes behind them.
    const std::vector<std::uint8_t> f = Pseudorandom(128 + 1024, 11);
    return test::KCMachineFile("ROBUST", "COM", 0x0300, {f.begin() + 128, f.end()}, 0x0300);
}

std::vector<std::uint8_t> Z1013Program() {
    std::vector<std::uint8_t> f = Pseudorandom(32 + 1024, 12);
    // The header is cleared before its fields are written, so the bytes that no field covers are 0
    // and not random.
    std::fill(f.begin(), f.begin() + 32, 0);
    WriteWord(&f[Z1013LoadOffset], 0x0100);
    // The end address is inclusive: 0x0100 to 0x04FF are the 1024 bytes behind the 32-byte header.
    WriteWord(&f[Z1013EndOffset], 0x04FF);
    WriteWord(&f[Z1013StartOffset], 0x0100);
    f[Z1013FileTypeOffset] = 'C';
    std::fill(f.begin() + Z1013MarkerOffset, f.begin() + Z1013MarkerOffset + 3, Z1013MarkerByte);
    std::memcpy(&f[Z1013NameOffset], "ROBUST          ", 16);
    return f;
}

std::vector<std::uint8_t> BasicodeText() {
    std::string text;
    // Whole lines are added until there are at least 1000 characters, so the text ends with a
    // complete line. The number printed varies with the line: 1000 gives 0, 1010 gives 70.
    for (int line = 1000; text.size() < 1000; line += 10)
        text += std::to_string(line) + " PRINT \"ROBUST " + std::to_string(line * 7 % 1000) + "\":REM ~{|}\r";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> Prepare(const std::vector<std::uint8_t> &file, const char *name, int fileType, int coding) {
    // The process number in the name keeps tests that run as separate processes from overwriting
    // each other's file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bandix-robust-" + std::to_string(::getpid()) + "-" + name);
    {
        // The inner block closes the stream, so the bytes are written out before PrepareFile opens
        // the path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    QuietUi ui;
    // This sets an engine global, which keeps the value after the return.
    CodingIndex = static_cast<std::int8_t>(coding);
    std::vector<std::uint8_t> data;
    // If the preparation fails the result stays empty, and the store and the file are still
    // cleaned up below.
    if (PrepareFile(path.string(), fileType, ui) && DataStoreExists())
        data.assign(DataStoreBytes(), DataStoreBytes() + DataSize);
    ReleaseDataStore();
    std::filesystem::remove(path);
    return data;
}

// Keeps the status lines a transfer shows.
class StatusLog : public TransferObserver {
public:
    void transferDone(int) override {}
    void showStatus() override {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.push_back(StatusTextUtf8());
    }
    void openFailed(int) override {}
    std::vector<std::string> status() {
        // Both methods take the lock, and the caller gets a copy, so lines added later do not
        // disturb a list already handed out.
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> status_;
};

} // namespace

std::vector<CodingCase> RobustCodings() {
    // The first three codings share one machine program, so differences between them come from the
    // coding and not from the file.
    const std::vector<std::uint8_t> kc = MachineProgram();
    return {
        {"KC85", 1, Prepare(kc, "prog.kcc", FileTypeMachine, 1)},
        {"Turbo MPM", 2, Prepare(kc, "prog.kcc", FileTypeMachine, 2)},
        {"Turbo Zeppo", 3, Prepare(kc, "prog.kcc", FileTypeMachine, 3)},
        {"Z1013", 4, Prepare(Z1013Program(), "prog.z80", FileTypeZ1013, 4)},
        {"BASICODE", 5, Prepare(BasicodeText(), "text.bac", FileTypeBasicode, 5)},
    };
}

std::vector<float> CastoolRecording() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bandix-castool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::uint8_t> file = MachineProgram();
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the command runs.
    std::ofstream(dir / "prog.kcc", std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    std::vector<float> out;
    const std::string command = "castool convert kc85 '" + (dir / "prog.kcc").string() + "' '" +
                                (dir / "prog.wav").string() + "' >/dev/null 2>&1";
    // A missing tool or a failed conversion gives a non-zero status, and the result stays empty.
    if (std::system(command.c_str()) == 0) {
        SF_INFO info{};
        if (SNDFILE *f = sf_open((dir / "prog.wav").c_str(), SFM_READ, &info)) {
            std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
            // Cut to the frames really read, in case the header promises more than the file holds.
            frames.resize(static_cast<std::size_t>(sf_readf_float(f, frames.data(), info.frames) * info.channels));
            sf_close(f);
            // Takes the first channel of each frame and halves it, to the level SquareWaves uses.
            for (std::size_t i = 0; info.channels > 0 && i + static_cast<std::size_t>(info.channels) <= frames.size();
                 i += static_cast<std::size_t>(info.channels))
                out.push_back(0.5f * frames[i]);
        }
    }
    std::filesystem::remove_all(dir);
    return out;
}

std::vector<std::uint8_t> SendToSamples(TransferRoutine routine, const std::vector<std::uint8_t> &data) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bandix-robust-" + std::to_string(::getpid()) + ".wav")).string();
    SendRequest request;
    request.routine = routine;
    request.waveOutId = WaveFileId;
    request.waveFilePath = path;
    request.data = data;
    request.volume = 4;
    std::vector<std::uint8_t> samples;
    if (Send(request).doneFlag == 1) {
        WaveFileReader reader;
        if (reader.open(path) == 0) {
            // Sized for the whole data part first, then cut to the count that read returns, so a
            // short read leaves no zeros at the end.
            samples.resize(reader.dataBytes());
            samples.resize(reader.read(samples.data(), samples.size()));
        }
    }
    ReleaseDataStore();
    std::filesystem::remove(path);
    return samples;
}

Received ReceiveFromSamples(TransferRoutine routine, const std::vector<std::uint8_t> &samples) {
    // The data pointer of an empty vector may be null, the value that below means no memory input.
    // A dummy byte keeps the pointer set, while the count stays 0.
    static const std::uint8_t none[1] = {128};
    WaveInputSamples = samples.empty() ? none : samples.data();
    WaveInputCount = samples.size();
    Received r = ReceiveFromInput(routine);
    // The engine's pointer refers to the caller's vector and would dangle once that is gone; it
    // would also redirect a later receive from another input.
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    return r;
}

Received ReceiveFromInput(TransferRoutine routine, int readAttempts) {
    StatusLog log;
    ReceiveRequest request;
    request.routine = routine;
    request.observer = &log;
    request.waveInId = WaveFileId;
    request.start = 0;
    request.readAttempts = static_cast<std::int16_t>(readAttempts);
    Received r;
    const ReceiveResult got = Receive(request);
    // `done` stays -1 unless a receive started, opened its input and left a done flag, so -1
    // covers all these failures.
    if (got.started())
        r.done = got.openFailure ? -1 : got.doneFlag.value_or(-1);
    r.status = log.status();
    // Copied before the release below, which gives up the store. Data is kept after a failed
    // receive too, so a test can report how much arrived.
    if (DataStoreExists())
        r.data.assign(DataStoreBytes(), DataStoreBytes() + got.bytes);
    ReleaseDataStore();
    return r;
}

bool DecodedCleanly(const Received &r, const std::vector<std::uint8_t> &expected) {
    // Matches a space, two or four hex digits and an exclamation mark: " 1F!" and " 01FF!" match,
    // " 1F" does not. It is static so that the pattern is compiled once.
    static const std::regex takenWithError(" [0-9A-F]{2}(?:[0-9A-F]{2})?!");
    if (r.done != 1 || r.data != expected)
        return false;
    // Equal bytes are not enough: a block taken despite its error may still hold the right data,
    // and the status lines are where that shows.
    for (const std::string &line : r.status)
        if (std::regex_search(line, takenWithError) || line == "Lesefehler erkannt!")
            return false;
    return true;
}

} // namespace bandix::robust
