// Z1013 encoder: blocks of 32 bytes as 16-bit words, each with its address
// and check word, in the form the Z1013's own save and headersave write.
#include <cstdint>
#include <cstdio>

#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/transfer.h"

namespace bandix {

namespace {

// Swing and full-wave lengths in samples at 22050 Hz.
struct Z1013SendTiming {
    std::int16_t oneSwing;           // a 1: one swing
    std::int16_t zeroWave;           // a 0: one full wave
    std::int16_t leaderSwing;
    std::int16_t longLeaderCount;    // before the first block and the first program block
    std::int16_t shortLeaderCount;   // before every other block
    std::int16_t syncWave;
    std::int16_t endPause;           // one full wave behind the last block
};
constexpr Z1013SendTiming Timing{9, 9, 17, 2000, 14, 16, 220};

constexpr int BlockBytes = 32;
constexpr std::uint16_t HeaderBlockAddress = 0x00E0;  // where headersave keeps the header

std::uint16_t Word(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool HasHeaderMarker(const std::uint8_t block[BlockBytes]) {
    return block[13] == 0xD3 && block[14] == 0xD3 && block[15] == 0xD3;
}

void SendZ1013Word(std::uint16_t value) {
    for (int i = 0; i < 16; ++i, value = static_cast<std::uint16_t>(value >> 1)) {
        if (value & 1)
            WriteSwing(Timing.oneSwing);
        else
            WriteFullWave(Timing.zeroWave);
    }
}

void SendZ1013Block(const std::uint8_t block[BlockBytes], std::uint16_t address, std::int16_t leaderCount) {
    for (std::int16_t i = 0; i < leaderCount; ++i)
        WriteSwing(Timing.leaderSwing);
    WriteFullWave(Timing.syncWave);
    SendZ1013Word(address);
    std::uint16_t check = address;
    for (int i = 0; i < BlockBytes; i += 2) {
        const std::uint16_t w = Word(block + i);
        check = static_cast<std::uint16_t>(check + w);
        SendZ1013Word(w);
    }
    SendZ1013Word(check);
}

} // namespace

void SendZ1013() {
    AttachSendStatus(TextZ1013);
    std::uint8_t block[BlockBytes] = {};
    std::uint16_t address = 0;
    std::int16_t leaderCount = Timing.longLeaderCount;
    bool first = true;
    while (DataRemaining() > 0) {
        ReadDataBlock(block, BlockBytes);
        // A headersave file: the header block, then the program from its load
        // address on, after a long leader of its own.
        const bool header = first && HasHeaderMarker(block);
        if (header)
            address = HeaderBlockAddress;
        char text[32];
        std::snprintf(text, sizeof text, "%04X<", static_cast<unsigned>(address));
        AttachSendStatus(text);
        SendZ1013Block(block, address, leaderCount);
        address = header ? Word(block) : static_cast<std::uint16_t>(address + BlockBytes);
        leaderCount = header ? Timing.longLeaderCount : Timing.shortLeaderCount;
        first = false;
    }
    if (!first)
        WriteFullWave(Timing.endPause);
}

} // namespace bandix
