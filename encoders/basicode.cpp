// BASICODE encoder: the published tape standard, one stream of characters
// between a leader and a trailer tone.
#include <cstdint>

#include "codings/basicode.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/transfer.h"

namespace bandix {

namespace {

// Full-wave lengths in samples at 22050 Hz.
struct BasicodeSendTiming {
    std::int16_t oneWave;        // a 1: two full waves of this length (2450 Hz)
    std::int16_t zeroWave;       // a 0: one full wave (1225 Hz)
    std::int16_t stopBits;       // each a 1
    std::int16_t leaderWaves;    // of oneWave
    std::int16_t trailerWaves;   // of oneWave
};
constexpr BasicodeSendTiming Timing{9, 18, 2, 9000, 3500};

constexpr std::uint8_t StartMark = 0x02;
constexpr std::uint8_t EndMark = 0x03;
constexpr int LineLength = BasicodeLineLength;

void SendBit(bool one) {
    if (one) {
        WriteFullWave(Timing.oneWave);
        WriteFullWave(Timing.oneWave);
    } else {
        WriteFullWave(Timing.zeroWave);
    }
}

// Characters go on tape with bit 7 inverted; the check folds the characters.
void SendBasicodeByte(std::uint8_t c, std::uint8_t &check) {
    check ^= c;
    const std::uint8_t t = static_cast<std::uint8_t>(c ^ 0x80);
    SendBit(false);
    for (int i = 0; i < 8; ++i)
        SendBit((t >> i) & 1);
    for (int i = 0; i < Timing.stopBits; ++i)
        SendBit(true);
}

void SendTone(std::int16_t waves) {
    for (std::int16_t i = 0; i < waves; ++i)
        WriteFullWave(Timing.oneWave);
}

} // namespace

void SendBasicode() {
    AttachSendStatus(TextBasicode);
    std::uint8_t check = 0;
    SendTone(Timing.leaderWaves);
    SendBasicodeByte(StartMark, check);
    char line[LineLength + 1] = {};
    int linePos = 0;
    std::uint8_t c;
    while (ReadDataBlock(&c, 1) == 1) {
        SendBasicodeByte(c, check);
        const char shown = BasicodeDisplayForm(c);
        line[linePos] = shown;
        if (linePos < LineLength)
            ++linePos;
        if (shown == 0) {
            AttachSendStatus(line);
            linePos = 0;
        }
    }
    SendBasicodeByte(EndMark, check);
    const std::uint8_t sum = check;
    SendBasicodeByte(sum, check);
    SendTone(Timing.trailerWaves);
}

} // namespace bandix
