// Hand-made tape signals for the decoder tests (the swings an encoder wrote
// are measured with SentSwings of support/swings.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/swings.h"
#include "support/testkit.h"

namespace bandix::test {

// A square wave built swing by swing (raw 96 and 160), so that every swing
// reads back with exactly its length. It begins with a swing of 10 that
// ReceiveTape lets the engine read as two (1 and 10), so that the full waves
// that follow pair up as they were built.
class Tape {
public:
    Tape() { swing(10); }
    Tape &swing(int n) {
        samples.insert(samples.end(), static_cast<std::size_t>(n), high_ ? 160 : 96);
        high_ = !high_;
        return *this;
    }
    Tape &swings(int count, int n) {
        for (int i = 0; i < count; ++i)
            swing(n);
        return *this;
    }
    Tape &wave(int n) { return swing(n / 2).swing(n - n / 2); }
    Tape &waves(int count, int n) {
        for (int i = 0; i < count; ++i)
            wave(n);
        return *this;
    }
    std::vector<std::uint8_t> samples;

private:
    bool high_ = true;
};

// Receives the tape from the engine's starting level below the centre line.
TransferResult ReceiveTape(TransferRoutine routine, const Tape &tape, int readAttempts = 4);

// The status lines that a receive showed, joined by '|' (UTF-8).
std::string JoinStatus(const TransferResult &r);

// Bytes of a file of the corpus.
std::vector<std::uint8_t> CorpusBytes(const std::string &relative);
// A recording of the corpus in the fixed format (converted with the CLI's converter).
std::vector<std::uint8_t> CorpusSamples(const std::string &relative);

} // namespace bandix::test
