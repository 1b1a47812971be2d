// Signals of the KC85 standard coding built swing by swing, and the reverse:
// the blocks read back from the swings that the encoder wrote (counted with
// CentreLineSwings, apart from the engine's measurement).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/kc_headers.h"
#include "support/swings.h"
#include "support/testkit.h"

namespace bandix::test {

using Block = KCBlock;

struct Signal {
    std::vector<std::uint8_t> samples;
    bool high = true;
    int oneWave = 21, zeroWave = 11;

    Signal();  // begins with a full wave that is no part of the coding
    void swing(int n);
    void wave(int n);
    void waves(int n, int count);
    void byte(std::uint8_t value);
    // Leader, separator, number, data, check (spoiled when !goodCheck).
    void block(std::uint8_t number, const Block &data, bool goodCheck = true, int leader = 160);
    void end();   // a few swings behind the last byte
};

std::uint8_t CheckSum(const Block &data);

struct SentBlock {
    int leader = 0;   // leader waves before it
    std::uint8_t number = 0;
    Block data{};
    std::uint8_t check = 0;
};
// Reads the blocks back from the full waves of an encoder's signal; fails
// the test at the first wave that the coding does not allow.
std::vector<SentBlock> ParseKC85Signal(const std::vector<int> &swings);

// Receives the signal from a wave file, with the swing measurement starting
// on the polarity of its first sample (so that waves pair as they were built).
TransferResult ReceiveSignal(TransferRoutine routine, const Signal &signal, int readAttempts = 4);

// Runs `body` inside a receive transfer from the wave file (so that status
// lines reach an observer) and returns what the transfer reported.
TransferResult RunInTask(std::function<void()> body);

} // namespace bandix::test
