#include "decoders/decoders.h"
#include "engine/file_kinds.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"

#include <algorithm>
#include <iterator>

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

// Finds the leader and consumes the sync. Gives the sum of the last
// LeaderSpan leader half-waves before the sync, which tells the tape's speed
// (written 15 samples each).
constexpr std::uint16_t LeaderSpan = 16;
constexpr std::uint32_t WrittenLeaderSwing = 15;

std::uint32_t FindFastPart() {
    std::uint16_t last[LeaderSpan] = {};
    std::uint16_t at = 0;
    auto keep = [&](std::uint16_t swing) {
        last[at] = std::min<std::uint16_t>(swing, 2 * WrittenLeaderSwing);
        at = static_cast<std::uint16_t>((at + 1) % LeaderSpan);
    };
    for (std::uint16_t count = 0;;) {
        const std::uint16_t swing = ReadSwing();
        if (swing < ZeppoRead.LeaderSwing)
            count = 0;
        else
            keep(swing);
        if (count == ZeppoRead.LeaderCount)
            break;
        ++count;
    }
    // At least LeaderCount (more than LeaderSpan) long half-waves lie behind.
    for (;;) {
        const std::uint16_t swing = ReadSwing();
        if (swing < ZeppoRead.LeaderSwing)
            break;
        keep(swing);
    }
    std::uint32_t lastLong = 0;
    for (std::uint16_t swing : last)
        lastLong += swing;
    return lastLong;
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
    // In 1/256 of a written sample (as long as a sample at the leader's speed).
    static constexpr std::int32_t Zero = 4 * 256, One = 9 * 256;   // written lengths
    static constexpr std::int32_t OneFrom = 1920;           // 7.5: beyond, a 1
    static constexpr std::int32_t ThreeZerosFrom = 3072;    // 12: 0 0 0
    static constexpr std::int32_t ZeroZeroOneFrom = 3840;   // 15: 0 0 1
    static constexpr std::int32_t OneZeroOneFrom = 5120;    // 20: 1 0 1
    static constexpr std::int32_t EndFrom = 6784;           // 26.5: the end
    // In 1/256 of a sample: a crossing comes about a sample late.
    static constexpr std::int32_t Lead = 256;
};

void ReadFastPartThroughFrontEnd(ByteBuilder &out, std::uint32_t lastLeader) {
    // 1/256 samples per written sample, from the leader (within a quarter of the design's).
    const std::int32_t scale = std::clamp(
        static_cast<std::int32_t>(lastLeader * 256u / (LeaderSpan * WrittenLeaderSwing)), 192, 320);
    auto samples = [scale](std::int32_t written) { return written * scale / 256; };
    const std::int32_t oneFrom = samples(FastTiming::OneFrom), threeZerosFrom = samples(FastTiming::ThreeZerosFrom);
    const std::int32_t zeroZeroOneFrom = samples(FastTiming::ZeroZeroOneFrom);
    const std::int32_t oneZeroOneFrom = samples(FastTiming::OneZeroOneFrom), endFrom = samples(FastTiming::EndFrom);
    const std::int32_t zero = samples(FastTiming::Zero), one = samples(FastTiming::One);
    // How late the last crossing came against where the slow loop expects
    // crossings (read minus written since the sync, less the loop's offset),
    // in 1/256 samples, and the loop's drift per bit in 1/65536 samples
    // (bounded: two samples a bit). The first crossing, the sync's end, sets
    // the offset.
    constexpr std::int32_t MostDrift = 2 * 256 * 256;
    std::int32_t late = 0;
    std::int32_t drift = 0;
    for (;;) {
        const std::int32_t swing = static_cast<std::int32_t>(ReadSwing()) * 256;
        const std::int32_t at = late + swing;
        if (at > endFrom)
            return;
        std::int32_t written = 0;
        if (at <= oneFrom) {
            out.add(false);
            written = zero;
        } else if (at <= threeZerosFrom) {
            out.add(true);
            written = one;
        } else {
            const bool first = at > oneZeroOneFrom;
            const bool last = at > zeroZeroOneFrom;
            out.add(first);
            out.add(false);
            out.add(last);
            written = (first ? one : zero) + zero + (last ? one : zero);
        }
        late += swing - written;
        const std::int32_t error = late - FastTiming::Lead;
        late -= (drift >> 8) + (error >> 3);
        drift = std::clamp(drift + error, -MostDrift, MostDrift);
    }
}

} // namespace

void ReceiveZeppo() {
    ReceiveKC85();
    if (DataRemaining() != LoaderSize)
        EndTransfer(0);
    ShowStatus(static_cast<TextOrNumber>(TextZeppo));
    ReceivedFileType = FileTypeNone;
    const std::uint32_t lastLeader = FindFastPart();
    ByteBuilder out;
    if (ReceiveThroughFrontEnd())
        ReadFastPartThroughFrontEnd(out, lastLeader);
    else
        ReadFastPartAsWritten(out);
    AppendDataBlock(&out.sum, 1);
}

} // namespace bandix
