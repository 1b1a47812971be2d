/*
 * Feeds the decoder tests: samples from a hand-made tape go to the engine after its level is set,
 * corpus recordings are converted first, and a receive's status lines become one searchable
 * string.
 */
#include "tape.h"

#include <algorithm>

#include "convert/convert.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix::test {

TransferResult ReceiveTape(TransferRoutine routine, const Tape &tape, int readAttempts) {
    SignalLevel = -100;
    return RunReceiveSamples(routine, tape.samples, readAttempts);
}

std::string JoinStatus(const TransferResult &r) {
    // A bar follows each line but none leads, so "|X|" cannot match the first line.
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
