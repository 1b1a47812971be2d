// The send routines of the built-in codings.
#pragma once
#include <cstdint>

#include "engine/transfer.h"

namespace bandix {

void SendKC85();       // send coding 1
void SendMPM();        // 2
void SendZeppo();      // 3
void SendZ1013();      // 4
void SendBasicode();   // 5

// The routine for a send coding 1..5; nullptr for any other value (from the
// coding table, codings/coding_table.h).
TransferRoutine BuiltInSendRoutine(int sendCoding);

// The fewest samples that a send coding 1..5 writes for `dataBytes` bytes
// (every bit at its shortest, no leader): what a send needs at least, to be
// refused before it starts when a wave file could not hold it. 0 for any
// other coding (a plug-in's signal is not known in advance).
std::uint64_t LeastSendSamples(int sendCoding, std::uint64_t dataBytes);

} // namespace bandix
