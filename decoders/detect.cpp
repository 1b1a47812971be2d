// Automatic recognition: waits for a steady tone, judges the coding from its
// wave length (the coding table's leader tones) and runs that coding's decoder.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "codings/coding_table.h"
#include "decoders/decoders.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {

namespace {

// Full-wave lengths in samples at 22050 Hz.
struct DetectTiming {
    std::int16_t windowWaves;     // steady full waves that make a tone
    std::int16_t minimumStart;    // the window's minimum never rises above this
};
// A window shorter than the 200-wave leaders that tools write between files,
// but longer than the 160 waves in front of every block after the first.
constexpr DetectTiming Timing{180, 100};

struct Window {
    std::int16_t minimum;
    std::int16_t maximum;
};

// Returns the range of the first window of steady full waves. A wave out of
// tolerance starts a new window; noise does that every few waves, so the
// restart is a selection, not a branch the processor would mispredict.
Window MeasureSteadyTone() {
    Window w{Timing.minimumStart, 0};
    std::int16_t remaining = Timing.windowWaves;
    for (;;) {
        // A pause (a wave of 32768 samples or more) stays a long wave.
        const auto wave = static_cast<std::int16_t>(std::min<std::uint16_t>(ReadFullWave(), INT16_MAX));
        const std::int16_t tolerance = static_cast<std::int16_t>(wave / 8 + 1);
        const std::int16_t minimum = std::min(w.minimum, wave);
        const std::int16_t maximum = std::max(w.maximum, wave);
        const int keep = -static_cast<int>(minimum + tolerance >= maximum);  // all ones: still steady
        w.minimum = static_cast<std::int16_t>((minimum & keep) | (Timing.minimumStart & ~keep));
        w.maximum = static_cast<std::int16_t>(maximum & keep);
        remaining = static_cast<std::int16_t>(((remaining - 1) & keep) | (Timing.windowWaves & ~keep));
        if (remaining == 0)
            return w;
    }
}

// The receive routine of the coding whose leader tone the window meets
// (the coding table's leader tones); nullptr for none.
TransferRoutine RecognisedDecoder(const Window &w) {
    for (const Coding &coding : Codings())
        for (const ToneRange &tone : coding.leaderTones)
            if (tone.shortest <= tone.longest && w.minimum <= tone.longest && tone.shortest <= w.maximum)
                return coding.receive;
    return nullptr;
}

} // namespace

void DetectCoding() {
    HandedOverLeader = 0;
    ShowStatus(TextSearching);
    for (;;) {
        const Window w = MeasureSteadyTone();
        if (const TransferRoutine decoder = RecognisedDecoder(w)) {
            // The decoder takes over the leader measured so far.
            HandedOverLeader = static_cast<std::uint16_t>(Timing.windowWaves);
            decoder();
            return;
        }
        const auto hertz = static_cast<std::uint16_t>(44100u / static_cast<std::uint16_t>(w.minimum + w.maximum));
        char text[32];
        std::snprintf(text, sizeof text, "%u Hz ???", static_cast<unsigned>(hertz));
        ShowStatus(text);
    }
}

} // namespace bandix
