// How far each coding goes before it fails: BANDIX's own signal of each
// coding, rendered analogue-looking (tests/robust/render.h) with one thing
// changed step by step, until the decoder no longer gives the right bytes
// without a block taken with its error. Prints one table.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "robust/render.h"

namespace {

using namespace bandix;
using namespace bandix::robust;
using Bytes = std::vector<std::uint8_t>;

// The reference for the passes below is `decoded`, taken from the unrendered samples, and not
// coding.sent. A step is therefore judged by whether rendering changed what the decoder makes of
// the signal.
struct Subject {
    CodingCase coding;
    Bytes samples;   // as BANDIX writes it
    Bytes decoded;   // what the decoder makes of that
};

// Renders the untouched samples anew with `o`, so the changes of one step never add to those of
// another. A null routine stands for the built-in decoder of the coding; Row passes DetectCoding
// to test recognition with the same yardstick.
bool Passes(const Subject &s, const RenderOptions &o, TransferRoutine routine = nullptr, bool deglitch = false) {
    Bytes rendered = Render(s.samples, o);
    if (deglitch)
        rendered = WithoutGlitches(rendered);
    return DecodedCleanly(ReceiveFromSamples(routine ? routine : BuiltInReceiveRoutine(s.coding.coding), rendered),
                          s.decoded);
}

// The last step (1, 2, ...) up to `last` that passes together with every
// step before it; 0 when the first fails.
int LastPassing(int last, const std::function<bool(int)> &passes) {
    // The search stops at the first failure and does not look behind it: when steps 1 and 2 pass
    // and 3 fails, the result is 2 even if 4 would pass. `passes` is not called with a step above
    // `last`.
    int k = 0;
    while (k < last && passes(k + 1))
        ++k;
    return k;
}

// Turns a step count into the printed value, with "+" behind it when no step failed. Steps(15, 15,
// 2, "+", "%") gives "+30%+", Steps(3, 15, 1, "-", "%") gives "-3%".
std::string Steps(int k, int last, int step, const char *sign, const char *unit) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d%s%s", sign, k * step, unit, k == last ? "+" : "");
    return text;
}

// Several noise sequences for each level, so that one lucky sequence cannot pass a step alone.
constexpr unsigned Seeds[] = {1, 2, 3};

// The lowest SNR in 2 dB steps from 40 dB down to 10 dB that passes with
// every seed, together with every step above it.
std::string SnrLimit(const Subject &s, bool deglitch) {
    // One step above the first level tried: if 40 dB already fails, the value stays 42 and is
    // printed as ">40 dB".
    int passed = 42;
    for (int db = 40; db >= 10; db -= 2) {
        bool ok = true;
        for (unsigned seed : Seeds)
            ok = ok && Passes(s, {.snrDb = static_cast<double>(db), .seed = seed}, nullptr, deglitch);
        if (!ok)
            break;
        passed = db;
    }
    char text[16];
    // The ">40 dB" format has no conversion, so the argument is simply ignored there. A limit of
    // 10 is the last level tried and gets the "+".
    std::snprintf(text, sizeof text, passed > 40 ? ">40 dB" : passed == 10 ? "%d dB+" : "%d dB", passed);
    return text;
}

void Row(const Subject &s) {
    // Speed steps are 1 %, DC steps 0.02 of full scale, so the last ones tried are 15 % and 30 %.
    // The factor 2 given to Steps for the DC columns must match the 0.02 here.
    const int speedSteps = 15, dcSteps = 15;
    const int fast = LastPassing(speedSteps, [&](int k) { return Passes(s, {.speed = k / 100.0}); });
    const int slow = LastPassing(speedSteps, [&](int k) { return Passes(s, {.speed = -k / 100.0}); });
    const int up = LastPassing(dcSteps, [&](int k) { return Passes(s, {.dcOffset = 0.02 * k}); });
    const int down = LastPassing(dcSteps, [&](int k) { return Passes(s, {.dcOffset = -0.02 * k}); });
    const bool lowPass = Passes(s, {.lowPassHz = 3000});
    // Sample phases have no order from easy to hard, so all eight are tried and the failing ones
    // listed. If 3/8 and 5/8 fail, the column reads "6/8 (3/8 5/8)".
    int phases = 0;
    std::string failing;
    for (int p = 0; p < 8; ++p) {
        if (Passes(s, {.phase = p / 8.0}))
            ++phases;
        else
            failing += ' ' + std::to_string(p) + "/8";
    }
    // Only these three codings are put through DetectCoding; the others show "-". With 4 slow and
    // 6 fast steps passed the text is "-4..+6%".
    std::string detect = "-";
    if (s.coding.coding == 1 || s.coding.coding == 4 || s.coding.coding == 5) {
        const int dFast = LastPassing(speedSteps, [&](int k) { return Passes(s, {.speed = k / 100.0}, DetectCoding); });
        const int dSlow = LastPassing(speedSteps, [&](int k) { return Passes(s, {.speed = -k / 100.0}, DetectCoding); });
        detect = Steps(dSlow, speedSteps, 1, "-", "") + ".." + Steps(dFast, speedSteps, 1, "+", "%");
    }
    // The strings made in the argument list live until printf returns, so their c_str() pointers
    // stay valid for the call.
    std::printf("%-12s %7s %7s %8s %8s %7s %7s %5s %6s%-12s %9s\n", s.coding.name,
                Steps(fast, speedSteps, 1, "+", "%").c_str(), Steps(slow, speedSteps, 1, "-", "%").c_str(),
                SnrLimit(s, false).c_str(), SnrLimit(s, true).c_str(), Steps(up, dcSteps, 2, "+", "%").c_str(),
                Steps(down, dcSteps, 2, "-", "%").c_str(), lowPass ? "ok" : "fail",
                (std::to_string(phases) + "/8").c_str(), failing.empty() ? "" : (" (" + failing.substr(1) + ")").c_str(),
                detect.c_str());
    std::fflush(stdout);
}

} // namespace

int main() {
    std::printf("Robustness of each coding: BANDIX's own signal (volume 4, peaks at 25 %% of full scale),\n"
                "band-limited at 8x oversampling, then one change at a time. A step passes when the decoder\n"
                "gives the right bytes with no block taken with its error (\"!\") and no read error; a limit is\n"
                "the last step that passes with all steps before it (\"+\": the last step tried).\n"
                "speed: tape speed in 1 %% steps; SNR: white noise below the signal's mean power, 2 dB steps,\n"
                "3 seeds; deglitched: the same with swings of 1 or 2 samples merged into their neighbours;\n"
                "DC: offset in 2 %% steps of full scale; LP: 3 kHz second-order low-pass; phase: where the\n"
                "samples fall, in eighths of a sample; detect: the speeds at which automatic recognition\n"
                "finds the coding and decodes it.\n\n");
    // The widths must follow those in Row: the 18 of "phase" are the 6 for the count and the 12
    // for the list of failures.
    std::printf("%-12s %7s %7s %8s %8s %7s %7s %5s %-18s %9s\n", "coding", "fast", "slow", "SNR", "deglitch", "DC+",
                "DC-", "LP3k", "phase", "detect");
    for (CodingCase &c : RobustCodings()) {
        Subject s{c, SendToSamples(BuiltInSendRoutine(c.coding), c.sent), {}};
        // Must be filled before Row runs, as Passes compares every rendering with it.
        s.decoded = ReceiveFromSamples(BuiltInReceiveRoutine(c.coding), s.samples).data;
        Row(s);
    }
    return 0;
}
