#include "decoders/decoders.h"
#include "engine/file_kinds.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

// Half-wave lengths in samples at 22050 Hz as the Turbo Zeppo decoder reads
// the fast part behind the loader.
struct ZeppoReadTiming {
    std::uint16_t LeaderSwing;   // leader half-waves are this long or longer; the first shorter one is the sync
    std::uint16_t LeaderCount;   // long half-waves in a row that make the leader
    std::uint16_t LongestZero;   // a bit half-wave up to this long is a 0
    std::uint16_t LongestOne;    // up to this long a 1; anything longer ends the fast part
};
constexpr ZeppoReadTiming ZeppoRead = {12, 40, 6, 20};

constexpr std::int32_t LoaderSize = 256;   // the loader: its header and one code block

void FindFastPart() {
    for (std::uint16_t count = 0;;) {
        if (ReadSwing() < ZeppoRead.LeaderSwing)
            count = 0;
        if (count == ZeppoRead.LeaderCount)
            break;
        ++count;
    }
    while (ReadSwing() >= ZeppoRead.LeaderSwing) {
    }
}

} // namespace

void ReceiveZeppo() {
    ReceiveKC85();
    if (DataRemaining() != LoaderSize)
        EndTransfer(0);
    ShowStatus(static_cast<TextOrNumber>(TextZeppo));
    ReceivedFileType = FileTypeNone;
    FindFastPart();
    std::uint8_t sum = 0;
    for (;;) {
        unsigned value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            std::uint16_t swing = ReadSwing();
            if (swing > ZeppoRead.LongestOne) {
                AppendDataBlock(&sum, 1);  // bits of an unfinished byte are dropped
                return;
            }
            value = (value << 1) | (swing > ZeppoRead.LongestZero ? 1u : 0u);
        }
        const std::uint8_t byte = static_cast<std::uint8_t>(value);
        sum = static_cast<std::uint8_t>(sum + byte);
        AppendDataBlock(&byte, 1);
    }
}

} // namespace bandix
