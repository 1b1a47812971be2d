// Signals for the Turbo codings' tests, written by the engine's own swing
// synthesis (and measured by its own swing measurement, SentSwings of
// support/swings.h), and a strict reading of what the Turbo encoders wrote.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/swings.h"

namespace bandix::test {

using Swings = std::vector<std::int16_t>;

void AppendRepeated(Swings &s, std::int16_t swing, int count);
// A byte as Turbo MPM bits (least significant first) or Turbo Zeppo bits
// (most significant first), with the given lengths for a 1 and a 0.
void AppendMPMByte(Swings &s, std::uint8_t value, std::int16_t one = 12, std::int16_t zero = 5);
void AppendZeppoByte(Swings &s, std::uint8_t value, std::int16_t one = 9, std::int16_t zero = 4);

// The samples of these swings, as the engine writes them to the wave file;
// with kc85Data, that data in the KC85 standard coding (SendKC85) first.
std::vector<std::uint8_t> SignalOf(const Swings &swings, const std::vector<std::uint8_t> &kc85Data = {});

// A Turbo MPM block as the encoder's lengths carry it.
struct MPMTapeBlock {
    int leaderWaves = 0;
    std::uint8_t number = 0;
    std::array<std::uint8_t, 128> data{};
    std::uint8_t check = 0;
};
// Reads a whole Turbo MPM signal; any swing other than the encoder's lengths
// in its place is a test failure.
std::vector<MPMTapeBlock> ReadMPMTape(const std::vector<std::uint16_t> &swings);

// The fast part of a Turbo Zeppo signal behind its loader.
struct ZeppoTapeFastPart {
    std::size_t loaderSwings = 0;   // swings of the KC85 part in front
    int leaderWaves = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> after;  // the swings behind the last bit
};
ZeppoTapeFastPart ReadZeppoTape(const std::vector<std::uint16_t> &swings);

// 128 bytes of a KC machine-program header for load..end (3 addresses).
std::vector<std::uint8_t> MachineHeader(std::uint16_t load, std::uint16_t end);
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed);

// The first status line with a block progress cell marked "?", "!" or "*";
// empty when every block was accepted at its first read.
std::string FirstMarkedBlock(const std::vector<std::string> &status);

} // namespace bandix::test
