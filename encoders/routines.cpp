#include "encoders/encoders.h"

namespace bandix {

TransferRoutine BuiltInSendRoutine(int sendCoding) {
    switch (sendCoding) {
    case 1: return SendKC85;
    case 2: return SendMPM;
    case 3: return SendZeppo;
    case 4: return SendZ1013;
    case 5: return SendBasicode;
    default: return nullptr;
    }
}

} // namespace bandix
