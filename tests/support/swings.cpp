#include "support/swings.h"

#include <algorithm>

#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix::test {

namespace {
// Set before the transfer starts, written by its task only, read after its end.
SwingReading Reading;
std::vector<std::uint16_t> Recorded;
} // namespace

void RecordSwings() {
    while (Recorded.size() < Reading.limit)
        Recorded.push_back(Reading.fullWaves ? ReadFullWave() : ReadSwing());
}

void PrepareSwingRecord(const SwingReading &how) {
    Reading = how;
    Recorded.clear();
    if (how.level)
        SignalLevel = *how.level;
}

const std::vector<std::uint16_t> &RecordedSwings() { return Recorded; }

std::vector<std::uint16_t> EngineSwings(const std::vector<std::uint8_t> &samples, const SwingReading &how,
                                        TransferResult *transfer) {
    PrepareSwingRecord(how);
    TransferResult r = RunReceiveSamples(RecordSwings, samples);
    if (transfer)
        *transfer = std::move(r);
    return Recorded;
}

std::vector<std::uint16_t> SentSwings(const std::vector<std::uint8_t> &samples) {
    if (samples.empty())
        return {};
    // An encoder's first swing goes below the centre line: a run above it
    // in front, begun from a known level, lets the first swing be measured
    // whole; the centre sample and a sample of the other polarity behind the
    // end let the last one be measured whole.
    std::vector<std::uint8_t> framed(20 + samples.size() + 2, 200);
    std::copy(samples.begin(), samples.end(), framed.begin() + 20);
    std::uint8_t last = 128;
    for (auto it = samples.rbegin(); it != samples.rend() && last == 128; ++it)
        last = *it;
    framed[framed.size() - 2] = 128;
    framed[framed.size() - 1] = last > 128 ? 50 : 200;
    std::vector<std::uint16_t> swings = EngineSwings(framed, {.level = -100});
    while (!swings.empty() && swings.back() == 65535)
        swings.pop_back();
    if (swings.size() < 2)
        return {};
    swings.erase(swings.begin(), swings.begin() + 2);
    return swings;
}

std::vector<int> CentreLineSwings(const std::vector<std::uint8_t> &samples) {
    std::vector<int> swings;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= samples.size(); ++i) {
        if (i == samples.size() || samples[i] == 128) {
            swings.push_back(static_cast<int>(i - start));
            start = i;
        }
    }
    return swings;
}

std::vector<int> PolarityRuns(const std::vector<std::uint8_t> &samples) {
    std::vector<int> swings;
    int run = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i > 0 && (samples[i] >= 128) != (samples[i - 1] >= 128)) {
            swings.push_back(run);
            run = 0;
        }
        ++run;
    }
    return swings;
}

std::size_t EndOfFirstLeader(const std::vector<std::uint8_t> &samples) {
    bool high = samples[0] > 128;
    std::size_t start = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i] == 128 || (samples[i] > 128) == high)
            continue;
        if (start > 0 && (i - start < 9 || i - start > 12))
            return start;
        high = !high;
        start = i;
    }
    return samples.size();
}

} // namespace bandix::test
