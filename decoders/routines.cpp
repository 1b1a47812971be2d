/*
 * Maps a coding index to its receive routine; 4 and 6 share one, and an index outside 0 to 6 gives
 * nullptr.
 */
#include "decoders/decoders.h"

namespace bandix {

TransferRoutine BuiltInReceiveRoutine(int codingIndex) {
    switch (codingIndex) {
    case 0: return DetectCoding;
    case 1: return ReceiveKC85;
    case 2: return ReceiveMPM;
    case 3: return ReceiveZeppo;
    case 4: return ReceiveZ1013;
    case 5: return ReceiveBasicode;
    case 6: return ReceiveZ1013;
    default: return nullptr;
    }
}

} // namespace bandix
