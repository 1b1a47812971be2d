// The receive routines of the built-in codings.
#pragma once
#include "engine/transfer.h"

namespace bandix {

void DetectCoding();      // automatic recognition (coding index 0)
void ReceiveKC85();       // "KC85,KC87" (1)
void ReceiveMPM();        // Turbo MPM (2)
void ReceiveZeppo();      // Turbo Zeppo (3)
void ReceiveZ1013();      // Z1013 (4), and "Z1013 (alles)" (6) with Z1013WholeMode
void ReceiveBasicode();   // BASICODE (5)

// The routine for a built-in coding index 0..6; nullptr for any other index
// (from the coding table, codings/coding_table.h). The caller sets
// Z1013WholeMode for indexes 4 and 6 before the transfer (PrepareBuiltInReceive).
TransferRoutine BuiltInReceiveRoutine(int codingIndex);

} // namespace bandix
