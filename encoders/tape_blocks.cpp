/*
 * Sends stored tape-image records as KC85 or MPM blocks, taking the block number and the choice of
 * leader from each record instead of counting blocks. A shared loop reads a record, splits off its
 * two leading bytes and hands the rest to a lambda, which writes the block and updates the status
 * line.
 */
#include "encoders/tape_blocks.h"

#include <cstdint>
#include <cstdio>

#include "encoders/kc85.h"
#include "encoders/mpm.h"
#include "engine/data_store.h"
#include "engine/transfer.h"

namespace bandix {
namespace {

constexpr auto RecordSize = static_cast<std::int16_t>(TapSendRecordSize);

// One record after the other until the store is used up; a short rest is not a record.
template <typename SendBlock>
void SendRecords(int statusText, SendBlock send) {
    AttachSendStatus(static_cast<TextOrNumber>(statusText));
    std::uint8_t record[RecordSize];
    // A read that comes back short ends the loop: 300 stored bytes give two records of 130, and
    // the last 40 are dropped.
    while (ReadDataBlock(record, RecordSize) == RecordSize)
        send(record[0] != 0, record[1], record + 2);
}

} // namespace

void SendTapeBlocksKC85() {
    char status[32];
    SendRecords(TextKC85, [&](bool first, std::uint8_t number, const std::uint8_t *data) {
        std::snprintf(status, sizeof status, " %02X<", static_cast<unsigned>(number));
        AttachSendStatus(status);
        SendKC85Block(number, data, KC85LeaderCount(first));
    });
}

void SendTapeBlocksMPM() {
    char status[32];
    SendRecords(TextMPM, [&](bool first, std::uint8_t number, const std::uint8_t *data) {
        SendMPMBlock(number, data, MPMLeaderCount(first));
        std::snprintf(status, sizeof status, "%02X<", static_cast<unsigned>(number));
        AttachSendStatus(status);
    });
}

} // namespace bandix
