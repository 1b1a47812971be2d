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

// Finds the leader and gives the sync's length.
std::uint16_t FindFastPart() {
    for (std::uint16_t count = 0;;) {
        if (ReadSwing() < ZeppoRead.LeaderSwing)
            count = 0;
        if (count == ZeppoRead.LeaderCount)
            break;
        ++count;
    }
    for (;;) {
        const std::uint16_t swing = ReadSwing();
        if (swing < ZeppoRead.LeaderSwing)
            return swing;
    }
}

// The bits as they come, gathered into bytes; bits of an unfinished byte are
// dropped at the end.
struct ByteBuilder {
    unsigned value = 0;
    int bits = 0;
    std::uint8_t sum = 0;

    void add(bool one) {
        value = (value << 1) | (one ? 1u : 0u);
        if (++bits < 8)
            return;
        const std::uint8_t byte = static_cast<std::uint8_t>(value);
        sum = static_cast<std::uint8_t>(sum + byte);
        AppendDataBlock(&byte, 1);
        value = 0;
        bits = 0;
    }
};

// The fast part as it was written: each half-wave a bit by its length alone.
void ReadFastPartAsWritten(ByteBuilder &out) {
    for (;;) {
        const std::uint16_t swing = ReadSwing();
        if (swing > ZeppoRead.LongestOne)
            return;
        out.add(swing > ZeppoRead.LongestZero);
    }
}

// Through the front end the band limit moves every zero crossing by a sample
// or two, depending on the half-waves around it, so that a half-wave's own
// length no longer tells its bit: a 0 after a 1 reads as long as a 1 after a
// 0. The crossings themselves stay close to where they were written. So the
// reading keeps the time since the sync against the written lengths of the
// bits read so far and decides each bit by where its closing crossing lies
// from where the last one was due: a 0 about 4 samples on, a 1 about 9. A
// slow loop (offset and drift, in 1/256 samples) follows the tape's speed and
// the filters' delay. A short half-wave that the noise drowned joins its
// neighbours into one (4 + 4 + 4, 4 + 4 + 9, 9 + 4 + 9); such a swing stands
// for the three bits it spans, so the bits behind it keep their places.
struct FastTiming {
    static constexpr std::int32_t Zero = 4, One = 9;        // written lengths
    static constexpr std::int32_t Lead = 256;               // a crossing comes about a sample late
    static constexpr std::int32_t OneFrom = 1920;           // 7.5 samples: beyond, a 1
    static constexpr std::int32_t ThreeZerosFrom = 3072;    // 12: 0 0 0
    static constexpr std::int32_t ZeroZeroOneFrom = 3840;   // 15: 0 0 1
    static constexpr std::int32_t OneZeroOneFrom = 5120;    // 20: 1 0 1
    static constexpr std::int32_t EndFrom = 6784;           // 26.5: the end
};

void ReadFastPartThroughFrontEnd(ByteBuilder &out, std::uint16_t sync) {
    const std::int32_t writtenSync = 9;
    std::int32_t late = static_cast<std::int32_t>(sync) - writtenSync;   // read minus written, samples
    std::int32_t offset = late * 256;                                    // its slow part, 1/256 samples
    std::int32_t drift = 0;                                              // per bit, 1/65536 samples
    for (;;) {
        const std::int32_t swing = ReadSwing();
        const std::int32_t at = (late + swing) * 256 - offset;
        if (at > FastTiming::EndFrom)
            return;
        std::int32_t written = 0;
        if (at <= FastTiming::OneFrom) {
            out.add(false);
            written = FastTiming::Zero;
        } else if (at <= FastTiming::ThreeZerosFrom) {
            out.add(true);
            written = FastTiming::One;
        } else {
            const bool first = at > FastTiming::OneZeroOneFrom;
            const bool last = at > FastTiming::ZeroZeroOneFrom;
            out.add(first);
            out.add(false);
            out.add(last);
            written = (first ? FastTiming::One : FastTiming::Zero) + FastTiming::Zero +
                      (last ? FastTiming::One : FastTiming::Zero);
        }
        late += swing - written;
        const std::int32_t error = late * 256 - offset - FastTiming::Lead;
        offset += (drift >> 8) + (error >> 3);
        drift += error;
    }
}

} // namespace

void ReceiveZeppo() {
    ReceiveKC85();
    if (DataRemaining() != LoaderSize)
        EndTransfer(0);
    ShowStatus(static_cast<TextOrNumber>(TextZeppo));
    ReceivedFileType = FileTypeNone;
    const std::uint16_t sync = FindFastPart();
    ByteBuilder out;
    if (ReceiveThroughFrontEnd())
        ReadFastPartThroughFrontEnd(out, sync);
    else
        ReadFastPartAsWritten(out);
    AppendDataBlock(&out.sum, 1);
}

} // namespace bandix
