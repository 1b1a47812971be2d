// The front end for recordings against worn tapes: BANDIX's own signal of
// each coding, rendered analogue-looking as a 44.1 kHz 16-bit stereo
// recording (tests/robust/render.h) with noise, hum, a narrow band, wow and
// flutter or drop-outs, read as bandix-cli reads it (the same opening of
// the recording, the front end while the receive runs) without the front
// end (--raw), with it in one reading, and with it reading damaged blocks
// again (7 read attempts). A case passes when the decoder gives the right
// bytes with no block taken with its error and no read error.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/front_end.h"
#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "robust/render.h"

namespace {

using namespace bandix;
using namespace bandix::robust;
using Bytes = std::vector<std::uint8_t>;

constexpr int Rate = 44100;
constexpr unsigned Seeds[] = {1, 2};
cli::FrontEndOptions Settings;   // the front end's, changed by the command line
std::string OnlyCoding;          // --coding NAME: only this coding's rows
std::string Form;                // --form kc|nominal|castool: KC85 as other tools write it

// The codings to measure: all, or the one named (its name's start will do,
// case as written: "KC85", "Turbo M", "Z1013").
std::vector<CodingCase> Codings() {
    std::vector<CodingCase> all = RobustCodings(), out;
    for (CodingCase &c : all)
        if (OnlyCoding.empty() || std::string(c.name).starts_with(OnlyCoding))
            out.push_back(std::move(c));
    return out;
}

struct Subject {
    CodingCase coding;
    Bytes samples;
    Bytes decoded;
    std::vector<float> recording;   // at 44.1 kHz, in place of the samples when not empty
};

// The KC85 signal in the form --form names: square waves in the KC's own
// tones or the nominal ones, or castool's recording (false when there is none).
bool InForm(Subject &s) {
    static constexpr double KC[3] = {2005, 1050, 565}, Nominal[3] = {2400, 1200, 600};
    if (Form.empty())
        return true;
    if (s.coding.coding != 1)
        return false;
    if (Form == "kc")
        s.recording = SquareWaves(s.samples, 7, 13, KC);
    else if (Form == "nominal")
        s.recording = SquareWaves(s.samples, 7, 13, Nominal);
    else if (Form == "castool")
        s.recording = CastoolRecording();
    return !s.recording.empty();
}

std::vector<float> Signal(const Subject &s, const RenderOptions &o) {
    return s.recording.empty() ? RenderAnalogue(s.samples, o) : RenderRecording(s.recording, Rate, o);
}

std::string TempWave() {
    return (std::filesystem::temp_directory_path() / ("bandix-front-end-" + std::to_string(::getpid()) + ".wav"))
        .string();
}

// How a row reads: the plain conversion, the front end in one reading, the
// front end reading damaged blocks again.
struct Reader {
    const char *name;
    bool raw;
    int attempts;
};
constexpr Reader Readers[] = {{"before", true, 1}, {"front end", false, 1}, {"read again", false, 7}};

bool Passes(const Subject &s, RenderOptions o, bool raw, int attempts) {
    o.outputRate = Rate;
    const std::string path = TempWave();
    if (!WriteStereo16(path, Signal(s, o), Rate))
        return false;
    cli::InputOptions options;
    options.frontEnd = Settings;
    options.frontEnd.raw = raw;
    cli::WaveInput input;
    int code = 0;
    bool ok = false;
    if (cli::OpenWaveInput(path, options, input, code).empty())
        ok = DecodedCleanly(ReceiveFromInput(BuiltInReceiveRoutine(s.coding.coding), attempts), s.decoded);
    cli::CloseWaveInput();
    std::filesystem::remove(path);
    return ok;
}

// The lowest SNR in 1 dB steps from 24 dB down that passes with every seed,
// together with every step above it; the noise is added to what `base`
// makes.
std::string SnrLimit(const Subject &s, bool raw, int attempts, RenderOptions base = {}) {
    int passed = 25;
    for (int db = 24; db >= -4; --db) {
        bool ok = true;
        for (unsigned seed : Seeds) {
            RenderOptions o = base;
            o.snrDb = static_cast<double>(db);
            o.seed = seed;
            ok = ok && Passes(s, o, raw, attempts);
        }
        if (!ok)
            break;
        passed = db;
    }
    char text[16];
    std::snprintf(text, sizeof text, passed > 24 ? "fails 24" : "%d dB", passed);
    return text;
}

// The half-wave lengths of the fixed-format samples (a sample on the centre
// line continues the swing in progress, as the engine reads them).
std::vector<int> SwingLengths(const Bytes &x) {
    std::vector<int> out;
    bool negative = !x.empty() && x[0] < 128;
    int length = 0;
    for (std::uint8_t v : x) {
        if (negative ? v > 128 : v < 128) {
            out.push_back(length);
            length = 0;
            negative = !negative;
        }
        ++length;
    }
    return out;
}

// How the front end's swings differ from the written ones under `o`: for
// each written length after a written length, the lengths read. The two
// lists are matched at the offset (of -3..3 swings) where they agree best.
void PrintSwingMap(const Subject &s, RenderOptions o) {
    o.outputRate = Rate;
    const std::string path = TempWave();
    if (!WriteStereo16(path, Signal(s, o), Rate))
        return;
    std::string message;
    int code = 0;
    auto source = cli::RecordingSource::open(path, Settings, message, code);
    Bytes read(source ? s.samples.size() + Rate : 0);
    read.resize(source ? source->read(read.data(), read.size()) : 0);
    source.reset();
    std::filesystem::remove(path);
    const std::vector<int> a = SwingLengths(s.samples), b = SwingLengths(read);
    const std::size_t n = std::min(a.size(), b.size());
    if (n < 16)
        return;
    long best = -1, offset = 0;
    for (long k = -3; k <= 3; ++k) {
        long sum = 0;
        for (std::size_t i = 3; i + 3 < n; ++i)
            sum += std::abs(a[i] - b[static_cast<std::size_t>(static_cast<long>(i) + k)]);
        if (best < 0 || sum < best)
            best = sum, offset = k;
    }
    std::map<std::pair<int, int>, std::map<int, int>> map;
    for (std::size_t i = 3; i + 3 < n; ++i)
        ++map[{a[i - 1], a[i]}][b[static_cast<std::size_t>(static_cast<long>(i) + offset)]];
    std::printf("%s: %zu swings written, %zu read\n", s.coding.name, a.size(), b.size());
    for (const auto &[written, lengths] : map) {
        std::printf("  %3d after %3d:", written.second, written.first);
        for (const auto &[length, count] : lengths)
            std::printf(" %d*%d", length, count);
        std::printf("\n");
    }
    std::fflush(stdout);
}

const char *Mark(bool ok) { return ok ? "ok" : "fail"; }

void Row(const Subject &s) {
    RenderOptions noise6{.snrDb = 6};
    RenderOptions hum{.humDb = 6};
    RenderOptions band{.lowPassHz = 3000, .snrDb = 10, .highPassHz = 300};
    RenderOptions wow{.snrDb = 12, .wow = 0.02, .flutter = 0.01};
    RenderOptions dropouts{.dropoutMs = 5};
    for (const Reader &r : Readers) {
        const bool raw = r.raw;
        const int n = r.attempts;
        const std::string snr = SnrLimit(s, raw, n);
        const char *six = Mark(Passes(s, noise6, raw, n) && Passes(s, {.snrDb = 6, .seed = 2}, raw, n));
        std::printf("%-12s %-10s %8s %6s %6s %8s %8s %8s\n", &r == Readers ? s.coding.name : "", r.name, snr.c_str(),
                    six, Mark(Passes(s, hum, raw, n)), Mark(Passes(s, band, raw, n)), Mark(Passes(s, wow, raw, n)),
                    Mark(Passes(s, dropouts, raw, n)));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    // --low HZ, --high HZ, --hysteresis X: other front-end settings to try;
    // --snr: only the SNR limits through the front end, under each condition;
    // --swings: the swing lengths read through the front end under the band
    // limit (no noise) against those written, for each length before;
    // --coding NAME: only the coding whose name starts so;
    // --form kc|nominal|castool: KC85 as other tools write it (square waves in
    // the KC's tones or the nominal ones, castool's own recording); wow and
    // drop-outs do not apply to these.
    bool snrOnly = false, swings = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--snr")
            snrOnly = true;
        else if (a == "--swings")
            swings = true;
        else if (i + 1 < argc && a == "--form")
            Form = argv[++i];
        else if (i + 1 < argc && a == "--coding")
            OnlyCoding = argv[++i];
        else if (i + 1 < argc && a == "--low")
            Settings.lowHz = std::atof(argv[++i]);
        else if (i + 1 < argc && a == "--high")
            Settings.highHz = std::atof(argv[++i]);
        else if (i + 1 < argc && a == "--hum")
            Settings.humHz = std::atof(argv[++i]);
        else if (i + 1 < argc && a == "--transition")
            Settings.transitionHz = std::atof(argv[++i]);
        else if (i + 1 < argc && a == "--hysteresis")
            Settings.hysteresis = std::atof(argv[++i]);
    }
    if (swings) {
        for (CodingCase &c : Codings()) {
            Subject s{c, SendToSamples(BuiltInSendRoutine(c.coding), c.sent), {}, {}};
            if (InForm(s))
                PrintSwingMap(s, {.lowPassHz = 3000, .highPassHz = 300});
        }
        return 0;
    }
    if (snrOnly) {
        // The SNR limit through the front end alone, under each condition
        // that comes with noise, for trying settings.
        const RenderOptions bases[] = {{}, {.lowPassHz = 3000, .highPassHz = 300}, {.wow = 0.02, .flutter = 0.01},
                                       {.humDb = 6}};
        std::printf("%-12s %8s %8s %8s %8s\n", "coding", "white", "band", "wow", "hum");
        for (CodingCase &c : Codings()) {
            Subject s{c, SendToSamples(BuiltInSendRoutine(c.coding), c.sent), {}, {}};
            s.decoded = ReceiveFromSamples(BuiltInReceiveRoutine(c.coding), s.samples).data;
            if (!InForm(s))
                continue;
            std::printf("%-12s", c.name);
            for (const RenderOptions &b : bases)
                std::printf(" %8s", SnrLimit(s, false, 1, b).c_str());
            std::printf("\n");
            std::fflush(stdout);
        }
        return 0;
    }
    std::printf("Worn-tape cases, 44.1 kHz 16-bit stereo recordings read as bandix-cli reads them; \"before\":\n"
                "with --raw (the plain conversion), \"front end\": the default in one reading, \"read again\": the\n"
                "default reading damaged blocks again with the front end's other settings (7 read attempts).\n"
                "SNR: white noise over the whole\n"
                "band below the signal's mean power, the lowest passing level in 1 dB steps with seeds 1 and 2;\n"
                "6 dB: both seeds at 6 dB; hum: 50 Hz 6 dB below the signal; band: 300 Hz..3 kHz and 10 dB SNR;\n"
                "wow: 2 %% at 0.5 Hz and flutter 1 %% at 8 Hz with 12 dB SNR; drop-outs: 5 ms at -20 dB every 2 s.\n\n");
    std::printf("%-12s %-10s %8s %6s %6s %8s %8s %8s\n", "coding", "reader", "SNR", "6 dB", "hum", "band", "wow",
                "drop-out");
    for (CodingCase &c : Codings()) {
        Subject s{c, SendToSamples(BuiltInSendRoutine(c.coding), c.sent), {}, {}};
        s.decoded = ReceiveFromSamples(BuiltInReceiveRoutine(c.coding), s.samples).data;
        if (InForm(s))
            Row(s);
    }
    return 0;
}
