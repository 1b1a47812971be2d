// The send routines of the built-in codings.
#pragma once
#include "engine/transfer.h"

namespace bandix {

void SendKC85();       // send coding 1
void SendMPM();        // 2
void SendZeppo();      // 3
void SendZ1013();      // 4
void SendBasicode();   // 5

// The routine for a send coding 1..5; nullptr for any other value.
TransferRoutine BuiltInSendRoutine(int sendCoding);

} // namespace bandix
