// The Turbo MPM block reader (the block sequence is the KC85 decoder's).
#pragma once
#include <cstdint>

namespace bandix {

std::uint8_t ReadMPMByte();
// The form of ReadKC85Block: waits for `leaderCount` leader half-waves and the
// sync, reads the block number (low 8 bits of `received`), 128 data bytes and
// the check byte; true when the check byte is the sum or the exclusive-or of
// the data bytes.
bool ReadMPMBlock(std::uint16_t &received, std::uint8_t block[128], std::uint16_t leaderCount);

} // namespace bandix
