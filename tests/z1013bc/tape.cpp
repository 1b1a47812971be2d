#include "tape.h"

#include <algorithm>

#include "convert/convert.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix::test {

namespace {
std::vector<std::uint16_t> Measured;

void RecordSwings() {
    for (;;)
        Measured.push_back(ReadSwing());
}
} // namespace

std::vector<std::uint16_t> MeasureSwings(const std::vector<std::uint8_t> &samples) {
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
    SignalLevel = -100;
    Measured.clear();
    RunReceiveSamples(RecordSwings, framed);
    std::vector<std::uint16_t> swings = Measured;
    while (!swings.empty() && swings.back() == 65535)
        swings.pop_back();
    if (swings.size() < 2)
        return {};
    swings.erase(swings.begin(), swings.begin() + 2);
    return swings;
}

TransferResult ReceiveTape(TransferRoutine routine, const Tape &tape, int readAttempts) {
    SignalLevel = -100;
    return RunReceiveSamples(routine, tape.samples, readAttempts);
}

std::string JoinStatus(const TransferResult &r) {
    std::string all;
    for (const std::string &s : r.status)
        all += s + "|";
    return all;
}

std::vector<std::uint8_t> CorpusBytes(const std::string &relative) { return ReadFileBytes(CorpusFile(relative)); }

std::vector<std::uint8_t> CorpusSamples(const std::string &relative) {
    std::vector<std::uint8_t> samples;
    const std::string message = cli::ConvertToFixedFormat(CorpusFile(relative), cli::Channel::Mix, samples);
    EXPECT_EQ(message, "") << relative;
    return samples;
}

} // namespace bandix::test
