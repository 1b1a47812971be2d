/*
 * Builds test signals from lists of half-wave lengths and takes encoder output apart again. The
 * Append functions collect swings, and SignalOf has the engine turn them into samples through a
 * send routine that finds its list in a shared variable. In the other direction, the two tape
 * readers walk measured swings with one running index and report a misplaced length as a non-fatal
 * failure, returning what they have read so far. They expect the common end of a send to be
 * stripped beforehand.
 */
#include "turbo/turbo_signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>

#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/transfer.h"
#include "support/kc_headers.h"
#include "support/testkit.h"

namespace bandix::test {
namespace {

// Set before the transfer starts, read by its task only.
Swings PendingSwings;

// A send routine takes no arguments, so the swings reach it through PendingSwings. Without data
// the KC85 part is left out and the signal starts with the swings themselves.
void WritePendingSwings() {
    if (DataSize > 0)
        SendKC85();
    for (std::int16_t n : PendingSwings)
        WriteSwing(n);
}

// Lengths are shared: an MPM leader swing looks like a 0 and a sync swing like a 1, and the Zeppo
// sync looks like a 1. The readers therefore tell them apart by position.
constexpr std::uint16_t MPMOne = 12, MPMZero = 5, MPMLeader = 5, MPMSync = 12;
constexpr std::uint16_t ZeppoLeader = 15, ZeppoSync = 9, ZeppoOne = 9, ZeppoZero = 4;

} // namespace

void AppendRepeated(Swings &s, std::int16_t swing, int count) {
    s.insert(s.end(), static_cast<std::size_t>(count), swing);
}

// One swing per bit: 0x01 becomes 12 and then seven times 5.
void AppendMPMByte(Swings &s, std::uint8_t value, std::int16_t one, std::int16_t zero) {
    for (int bit = 0; bit < 8; ++bit)
        s.push_back(((value >> bit) & 1) ? one : zero);
}

void AppendZeppoByte(Swings &s, std::uint8_t value, std::int16_t one, std::int16_t zero) {
    for (int bit = 7; bit >= 0; --bit)
        s.push_back(((value >> bit) & 1) ? one : zero);
}

std::vector<std::uint8_t> SignalOf(const Swings &swings, const std::vector<std::uint8_t> &kc85Data) {
    // Has to be set before RunSend, which runs the routine that reads it.
    PendingSwings = swings;
    TransferResult r = RunSend(WritePendingSwings, kc85Data);
    EXPECT_EQ(r.done, 1);
    return r.samples;
}

std::vector<MPMTapeBlock> ReadMPMTape(const std::vector<std::uint16_t> &swings) {
    std::vector<MPMTapeBlock> blocks;
    std::size_t i = 0;
    // Moves the shared index on by eight swings. ADD_FAILURE does not leave the function, so the
    // result tells the caller to stop.
    auto readByte = [&](std::uint8_t &value) {
        value = 0;
        for (int bit = 0; bit < 8; ++bit, ++i) {
            if (i >= swings.size() || (swings[i] != MPMOne && swings[i] != MPMZero)) {
                ADD_FAILURE() << "no bit swing at " << i;
                return false;
            }
            if (swings[i] == MPMOne)
                value = static_cast<std::uint8_t>(value | (1 << bit));
        }
        return true;
    };
    while (i < swings.size()) {
        MPMTapeBlock b;
        // Counts in pairs, so an odd leader swing stays behind and fails the sync test below.
        while (i + 1 < swings.size() && swings[i] == MPMLeader && swings[i + 1] == MPMLeader) {
            ++b.leaderWaves;
            i += 2;
        }
        if (i + 1 >= swings.size() || swings[i] != MPMSync || swings[i + 1] != MPMSync) {
            ADD_FAILURE() << "no sync at swing " << i << " of block " << blocks.size();
            return blocks;
        }
        i += 2;
        if (!readByte(b.number))
            return blocks;
        for (auto &byte : b.data)
            if (!readByte(byte))
                return blocks;
        if (!readByte(b.check))
            return blocks;
        blocks.push_back(b);
    }
    return blocks;
}

ZeppoTapeFastPart ReadZeppoTape(const std::vector<std::uint16_t> &swings) {
    ZeppoTapeFastPart z;
    std::size_t i = 0;
    // The first swing of 15 ends the loader part; if there is none, the whole signal counts as
    // loader and the sync test fails.
    while (i < swings.size() && swings[i] != ZeppoLeader)
        ++i;
    z.loaderSwings = i;
    while (i + 1 < swings.size() && swings[i] == ZeppoLeader && swings[i + 1] == ZeppoLeader) {
        ++z.leaderWaves;
        i += 2;
    }
    if (i >= swings.size() || swings[i] != ZeppoSync) {
        ADD_FAILURE() << "no sync swing at " << i;
        return z;
    }
    ++i;
    unsigned value = 0;
    int bits = 0;
    for (; i < swings.size() && (swings[i] == ZeppoOne || swings[i] == ZeppoZero); ++i) {
        // The value is not cleared between bytes; the cast below keeps the latest eight bits, so 9
        // 4 9 4 4 9 4 9 gives 0xA5.
        value = (value << 1) | (swings[i] == ZeppoOne ? 1u : 0u);
        if (++bits % 8 == 0)
            z.bytes.push_back(static_cast<std::uint8_t>(value));
    }
    EXPECT_EQ(bits % 8, 0) << "an unfinished byte";
    z.after.assign(swings.begin() + static_cast<std::ptrdiff_t>(i), swings.end());
    return z;
}

std::vector<std::uint8_t> MachineHeader(std::uint16_t load, std::uint16_t end) {
    return KCFile(KCHeader("TEST", "KCC", 3, load, end, load), {});
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on each platform, and a
// shorter request is the beginning of a longer one.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

std::string FirstMarkedBlock(const std::vector<std::string> &status) {
    // Matches a cell such as " 02!": a space, two hex digits and the mark.
    static const std::regex marked(" [0-9A-F]{2}[?!*]");
    for (const auto &line : status)
        if (std::regex_search(line, marked))
            return line;
    return {};
}

} // namespace bandix::test
