#include "decoders/kc85.h"

#include "decoders/decoders.h"
#include "decoders/header_analysis.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/transfer.h"

#include <algorithm>
#include <cstdint>

namespace bandix {
namespace {

// Lengths in samples at 22050 Hz as the KC85 standard decoder reads them.
struct KC85ReadTiming {
    std::uint16_t OneBitWave;        // full wave of at least this: a 1
    std::uint16_t LeaderWaveMin;     // full leader wave
    std::uint16_t LeaderWaveMax;
    std::uint16_t LeaderSwingMin;    // half-wave still counted as leader
    std::uint16_t SeparatorSwingMin; // first half of the separator
    std::uint16_t SeparatorSwingMax;
    std::uint16_t SeparatorWaveMin;  // both halves together
    std::uint16_t SeparatorWaveMax;
    std::uint16_t HeaderLeader;      // leader waves in a row before the header
    std::uint16_t BlockLeader;       // before every later block
    std::uint16_t KnownLeader;       // before the header where the leader is known to start a file
    std::uint16_t FollowingLeader;   // a block behind a shorter leader follows directly
};
constexpr KC85ReadTiming KC85Read = {17, 17, 26, 8, 14, 25, 27, 50, 300, 16, 160, 180};

// Through the front end the band limit rounds the long separator off: the
// first half-wave behind it comes drawn out by up to half a 1-bit half-wave,
// and the separator's slow crossings catch short spikes of noise. There a
// block is read from the separator on in whole waves that each begin with
// the class of half-wave that began the first one, a swing of a few samples
// and the one behind it belong to the half-wave before, and the first bit of
// a byte is weighed by its second half twice (which the stretch leaves
// alone) and its first half up to a drawn-out 1's; a first half longer than
// one bit's holds a 0 and the next bit's first half. The limits follow the
// length of the leader waves read before the block, written as 1-bit waves.
struct KC85FrontEndTiming {
    std::uint16_t BitSpike;        // a swing this short inside a bit is noise
    std::uint16_t StretchSpike;    // inside the drawn-out first half behind the separator
    std::uint16_t SeparatorSpike;  // inside the byte's end wave
    std::uint16_t FirstBitWeighed; // first half + 2 * second half of a 1 behind the separator, at least
    std::uint16_t LeaderWave;      // the 1-bit wave the limits hold for
    std::uint16_t SeparatorFirstLeast;    // the separator's first half, cut down
    std::uint16_t SeparatorSecondLonger;  // its second half against a leader half-wave, at least
    std::uint16_t StretchedFirst;  // the first half behind the separator counts up to this
    std::uint16_t TwoBitsFirst;    // a first half this long holds a 0 and the next bit's first half
    std::uint16_t TwoBitsFirstOne; // the same with a 1-bit second half
};
constexpr KC85FrontEndTiming KC85FrontEnd = {2, 3, 4, 27, 21, 12, 3, 14, 19, 24};

struct BlockReading {
    bool frontEnd = false;
    bool startNegative = false;     // the class of the half-wave that begins a wave
    std::uint32_t pending = 0;      // the first half of the first wave, read already (0: none)
    std::uint32_t leaderMean = 0;   // of the leader waves, in sixteenths of a sample (0: none read)
};
BlockReading Reading;

// A leader wave read: the mean of the last ones (about 16) moves towards it.
void NoteLeaderWave(std::uint16_t wave) {
    const std::uint32_t length = std::uint32_t{wave} * 16u;
    Reading.leaderMean = Reading.leaderMean == 0 ? length : (15u * Reading.leaderMean + length) / 16u;
}

struct WaveHalves {
    std::uint32_t first;
    std::uint32_t second;
};

// The two half-waves of the next wave through the front end (see above),
// a swing up to the given length inside each half taken for noise.
WaveHalves ReadSpikedHalves(std::uint16_t firstSpike, std::uint16_t spike) {
    std::uint32_t first = Reading.pending != 0 ? Reading.pending : ReadSwing();
    Reading.pending = 0;
    while (first <= firstSpike) {
        ReadSwing();
        first = ReadSwing();
    }
    std::uint32_t second = ReadSwing();
    while (second <= spike) {
        first += second + ReadSwing();
        second = ReadSwing();
    }
    return {first, second};
}

// The same for a wave of a block, which begins with the class of half-wave
// that began the separator.
WaveHalves ReadFrontEndWave(std::uint16_t firstSpike, std::uint16_t spike) {
    if (Reading.pending == 0 && MarkReceive().negative != Reading.startNegative)
        ReadSwing();
    return ReadSpikedHalves(firstSpike, spike);
}

// A wave of the leader.
std::uint16_t ReadLeaderWave() {
    if (!ReceiveThroughFrontEnd())
        return ReadFullWave();
    const WaveHalves w = ReadSpikedHalves(KC85FrontEnd.StretchSpike, KC85FrontEnd.StretchSpike);
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(w.first + w.second, 65535u));
}

// Through the front end, behind leader waves: reads on over the leader's
// half-waves (counted in `leaderSwings`, up to `most`) to the separator.
// The band limit may cut its first half down to a long leader half-wave;
// where a half-wave that long (but shorter than a separator's first) makes
// a separator's wave with the next, the half-wave after them tells whether
// they are the separator (a bit's first half comes after them, not much
// longer than the first) or the leader's last half-wave and the separator's
// first (the separator's long second half comes after them). 1: the
// separator, whose first half's class begins the block's waves; -1: a
// half-wave as long as a separator's first that makes no separator with
// the next; 0: no KC85 signal (or the leader ran past `most`).
int ReadToSeparator(std::uint32_t &leaderSwings, std::uint32_t most) {
    constexpr std::uint16_t spike = KC85FrontEnd.StretchSpike;
    // The next half-wave, with the spikes inside the one in `before`.
    auto next = [](std::uint32_t &before, bool &negative) {
        negative = MarkReceive().negative;
        std::uint32_t swing = ReadSwing();
        while (swing <= spike) {
            before += swing + ReadSwing();
            negative = MarkReceive().negative;
            swing = ReadSwing();
        }
        return swing;
    };
    auto separator = [](std::uint32_t wave) {
        return wave >= KC85Read.SeparatorWaveMin && wave <= KC85Read.SeparatorWaveMax;
    };
    bool negative = MarkReceive().negative;
    std::uint32_t current = ReadSwing();
    while (current <= spike) {
        ReadSwing();
        negative = MarkReceive().negative;
        current = ReadSwing();
    }
    for (;;) {
        bool secondNegative = false;
        std::uint32_t second = next(current, secondNegative);
        if (current > KC85Read.SeparatorSwingMax || current < KC85Read.LeaderSwingMin)
            return 0;
        if (current >= KC85Read.SeparatorSwingMin) {
            if (!separator(current + second))
                return -1;
            Reading.startNegative = negative;
            return 1;
        }
        if (current >= KC85FrontEnd.SeparatorFirstLeast && separator(current + second)) {
            bool thirdNegative = false;
            const std::uint32_t third = next(second, thirdNegative);
            if (third >= current + KC85FrontEnd.SeparatorSecondLonger && separator(second + third)) {
                Reading.startNegative = secondNegative;
            } else {
                Reading.startNegative = negative;
                Reading.pending = third;
            }
            return 1;
        }
        if (++leaderSwings >= most)
            return 0;
        current = second;
        negative = secondNegative;
    }
}

std::uint8_t ReadFrontEndByte() {
    // x * leader >= limit * design leader, the leader in sixteenths.
    const std::uint32_t leader = Reading.leaderMean != 0 ? Reading.leaderMean : KC85FrontEnd.LeaderWave * 16u;
    const std::uint32_t design = KC85FrontEnd.LeaderWave * 16u;
    // Other tools' nominal tones (a leader wave of 18 samples, a 0's half-wave
    // of 4 or 5) lose a 0's half-wave cut short by noise as a spike: behind
    // leader waves this short, only a swing of one sample is noise inside a bit.
    const std::uint16_t bitSpike =
        leader * 10u >= design * 9u ? KC85FrontEnd.BitSpike : static_cast<std::uint16_t>(KC85FrontEnd.BitSpike - 1);
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        value >>= 1;
        const WaveHalves w = ReadFrontEndWave(bit == 0 ? KC85FrontEnd.StretchSpike : bitSpike, bitSpike);
        bool one;
        if (bit > 0) {
            one = (w.first + w.second) * design >= KC85Read.OneBitWave * leader;
        } else {
            const bool oneSecond = 2u * w.second * design >= KC85Read.OneBitWave * leader;
            const std::uint32_t twoBits = oneSecond ? KC85FrontEnd.TwoBitsFirstOne : KC85FrontEnd.TwoBitsFirst;
            if (w.first * design >= twoBits * leader) {
                // A 0 whose second half and the next bit's first did not
                // cross the centre line: the second half read is the next bit's.
                value >>= 1;
                ++bit;
                one = oneSecond;
            } else {
                one = std::min(w.first * design, KC85FrontEnd.StretchedFirst * leader) + 2u * w.second * design >=
                      KC85FrontEnd.FirstBitWeighed * leader;
            }
        }
        if (one)
            value |= 0x80;
    }
    ReadFrontEndWave(KC85FrontEnd.SeparatorSpike, KC85FrontEnd.SeparatorSpike);  // the byte's end wave
    return static_cast<std::uint8_t>(value);
}

std::uint8_t ReadBlockByte() { return Reading.frontEnd ? ReadFrontEndByte() : ReadKC85Byte(); }

constexpr std::uint16_t NoBlock = 0xFFFF;
constexpr std::uint8_t EndBlock = 0xFF;

// Waits for `leaderCount` leader waves in a row and the separator behind them.
// The leader that the recognition has measured counts for the first search.
void FindBlockStart(std::uint16_t leaderCount) {
    std::uint16_t credit = HandedOverLeader;
    HandedOverLeader = 0;
    for (;;) {
        std::uint16_t left = credit < leaderCount ? static_cast<std::uint16_t>(leaderCount - credit) : 0;
        credit = 0;
        while (left > 0) {
            std::uint16_t wave = ReadLeaderWave();
            if (wave < KC85Read.LeaderWaveMin || wave > KC85Read.LeaderWaveMax) {
                left = leaderCount;
            } else {
                --left;
                NoteLeaderWave(wave);
            }
        }
        if (ReceiveThroughFrontEnd()) {
            std::uint32_t swings = 0;
            int found;
            while ((found = ReadToSeparator(swings, UINT32_MAX)) < 0) {
            }
            if (found > 0)
                return;
            continue;  // not a KC85 signal: search the leader again
        }
        for (;;) {
            std::uint16_t swing = ReadSwing();
            if (swing > KC85Read.SeparatorSwingMax || swing < KC85Read.LeaderSwingMin)
                break;  // not a KC85 signal: search the leader again
            if (swing < KC85Read.SeparatorSwingMin)
                continue;  // still leader
            std::uint32_t wave = swing + ReadSwing();
            if (wave >= KC85Read.SeparatorWaveMin && wave <= KC85Read.SeparatorWaveMax)
                return;
        }
    }
}

// Reads a block only if it follows directly: behind a block's leader, which
// is shorter than a file's, and its separator. False (with the signal read
// on to where it is not) for a pause, a file's leader or anything else.
bool FindFollowingBlock() {
    std::uint32_t waves = 0;
    while (waves < KC85Read.BlockLeader) {
        const std::uint16_t wave = ReadLeaderWave();
        if (wave < KC85Read.LeaderWaveMin || wave > KC85Read.LeaderWaveMax)
            return false;
        NoteLeaderWave(wave);
        ++waves;
    }
    if (ReceiveThroughFrontEnd()) {
        std::uint32_t swings = 2 * waves;
        return swings < 2u * KC85Read.FollowingLeader && ReadToSeparator(swings, 2u * KC85Read.FollowingLeader) > 0;
    }
    for (std::uint32_t swings = 2 * waves; swings < 2u * KC85Read.FollowingLeader;) {
        const std::uint16_t swing = ReadSwing();
        if (swing > KC85Read.SeparatorSwingMax || swing < KC85Read.LeaderSwingMin)
            return false;
        if (swing < KC85Read.SeparatorSwingMin) {
            ++swings;
            continue;
        }
        const std::uint32_t wave = swing + ReadSwing();
        return wave >= KC85Read.SeparatorWaveMin && wave <= KC85Read.SeparatorWaveMax;
    }
    return false;
}

} // namespace

std::uint8_t ReadKC85Byte() {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        value >>= 1;
        if (ReadFullWave() >= KC85Read.OneBitWave)
            value |= 0x80;
    }
    ReadFullWave();  // the byte's end wave
    return static_cast<std::uint8_t>(value);
}

bool ReadKC85Block(std::uint16_t &received, std::uint8_t block[128], std::uint16_t leaderCount) {
    FindBlockStart(leaderCount);
    return ReadKC85BlockBody(received, block);
}

bool ReadKC85BlockBody(std::uint16_t &received, std::uint8_t block[128]) {
    Reading.frontEnd = ReceiveThroughFrontEnd();
    received = static_cast<std::uint16_t>((received & 0xFF00) | ReadBlockByte());
    std::uint8_t sum = 0;
    for (int i = 0; i < 128; ++i) {
        block[i] = ReadBlockByte();
        sum = static_cast<std::uint8_t>(sum + block[i]);
    }
    return ReadBlockByte() == sum;
}

void ReceiveNumberedBlocks(BlockReader reader, int statusText, const char *cellFormat) {
    ShowStatus(static_cast<TextOrNumber>(statusText));
    BlockProgress p;
    InitProgress(p, cellFormat, 4);
    std::uint8_t block[128];

    // Behind a leader that the recognition has taken for KC85, and between
    // the files of a whole tape, a shorter leader than a header's own is
    // known to start a file.
    const bool known = reader == ReadKC85Block && (HandedOverLeader > 0 || WholeTapeReceive);
    const std::uint16_t headerLeader = known ? KC85Read.KnownLeader : KC85Read.HeaderLeader;
    bool skipped = false;
    do {
        p.Accepted = reader(p.Received, block, headerLeader);
        // a header is numbered 0 (KC87) or 1, a file of one block FF; but a
        // block FF behind skipped blocks is the end of a file whose header was lost
        p.Expected = p.Received <= 1 || (p.Received == EndBlock && !skipped) ? p.Received : NoBlock;
        UpdateProgress(p);
        skipped = skipped || p.Mark == '*';   // a block read again is not skipped
    } while (!p.Accepted);
    AppendDataBlock(block, 128);
    std::int32_t expectedSize = AnalyzeKCHeader(block);
    // A file of one block: the header is its last block as well.
    if ((p.Received & 0xFF) == EndBlock)
        return;

    for (;;) {
        p.Expected = static_cast<std::uint16_t>((p.Expected + 1) & 0xFF);
        // A block that is not taken leaves what is due as it was (a block
        // FF that a reading again finds past its stretch is not taken).
        const std::uint16_t due = p.Expected;
        const std::int32_t dueSize = expectedSize;
        do {
            p.Expected = due;
            expectedSize = dueSize;
            const std::uint64_t searchFrom = ReceivePosition();
            p.Accepted = reader(p.Received, block, KC85Read.BlockLeader);
            // On a whole tape a sound header where a later block is due
            // begins the next file: this one ended short (the tape was cut
            // or recorded over), and the next receive starts at that header.
            if (WholeTapeReceive && reader == ReadKC85Block && p.Accepted && p.Received <= 1 &&
                p.Received != p.Expected) {
                ReceivedFileEnd = searchFrom;
                return;
            }
            // The encoder numbers the last block 0xFF: a sound one ends the
            // file wherever it comes, unless 0xFF is due by counting anyway.
            if (p.Received == EndBlock && p.Accepted && p.Expected != EndBlock) {
                p.Expected = EndBlock;
                expectedSize = 0;
            }
            UpdateProgress(p);
        } while (!p.Accepted);
        AppendDataBlock(block, 128);
        if (DataRemaining() >= expectedSize)
            break;
    }
    // The header's size may be reached before the last block: a block that
    // follows directly with the next number, or FF, still belongs to the
    // file on tape, though not to the file saved from it. A whole-tape
    // receive goes on from where the file ended.
    const std::int32_t fileBytes = DataRemaining();
    while ((WholeTapeReceive || ReadBlocksBehindFile) && reader == ReadKC85Block && (p.Received & 0xFF) != EndBlock) {
        ReceiveCompleteAtEnd = true;
        ReceivedFileEnd = ReceivePosition();
        if (!FindFollowingBlock())
            return;
        std::uint16_t number = p.Received;
        const bool right = ReadKC85BlockBody(number, block);
        const std::uint8_t next = static_cast<std::uint8_t>(p.Received + 1);
        if (!right || ((number & 0xFF) != next && (number & 0xFF) != EndBlock))
            return;
        p.Expected = number & 0xFF;
        p.Received = number;
        p.Accepted = true;
        UpdateProgress(p);
        AppendDataBlock(block, 128);
        ReceivedFileBytes = fileBytes;
        ReceivedFileEnd = 0;
    }
}

void ReceiveKC85() {
    Reading = BlockReading();
    ReceiveNumberedBlocks(ReadKC85Block, TextKC85, " %02X%c");
}

} // namespace bandix
