// The Turbo MPM encoder's byte and block writers.
#pragma once
#include <cstdint>

namespace bandix {

void SendMPMByte(std::uint8_t value);
void SendMPMBlock(std::uint8_t number, const std::uint8_t block[128], std::int16_t leaderCount);
// The leader waves the encoder writes before the first block of a file and before any other.
std::int16_t MPMLeaderCount(bool firstBlock);

} // namespace bandix
