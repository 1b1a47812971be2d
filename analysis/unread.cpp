#include "analysis/unread.h"

#include <algorithm>
#include <cmath>

namespace bandix::cli {
namespace {

constexpr std::uint16_t EndBlock = 0xFF;

bool IsKCHeader(const BlockRead &b) { return b.Received <= 1; }

// The coding a stretch looks like: that of its longest leader, else of its
// block leaders; the chosen one wherever its leader fits as well.
const CodingShape *ShapeOf(const SignalStretch &s, const std::vector<BlockRead> &blocks, const CodingShape *chosen) {
    const LeaderRun *longest = nullptr;
    for (const auto &run : s.leaders.empty() ? s.tones : s.leaders)
        if (!longest || run.swings > longest->swings)
            longest = &run;
    if (longest) {
        if (chosen && IsLeaderOf(*chosen, *longest))
            return chosen;
        if (const CodingShape *shape = NearestLeaderShape(longest->period))
            return shape;
    }
    if (chosen)
        return chosen;
    if (!blocks.empty())
        return FindCodingShape(blocks.front().Received > EndBlock ? "z1013" : "kc85");
    return nullptr;
}

} // namespace

std::vector<UnreadStretch> JudgeUnread(const std::vector<SignalStretch> &stretches, const std::vector<BlockRead> &blocks,
                                       const CodingShape *chosen) {
    std::vector<UnreadStretch> out;
    for (const auto &whole : stretches) {
        SignalStretch s = whole;
        // Signal that goes on from a read file's end without a pause is that
        // file's (its last bytes, a closing tone) up to the next leader.
        if (s.touchesStart) {
            if (s.leaders.empty())
                continue;
            s.start = std::max(s.start, s.leaders.front().start);
            std::erase_if(s.tones, [&](const LeaderRun &run) { return run.end <= s.start; });
        }
        std::uint64_t inLeaders = 0;
        for (const auto &run : s.leaders)
            if (run.end > s.start && run.start < s.end)
                inLeaders += std::min(run.end, s.end) - std::max(run.start, s.start);
        const std::uint64_t length = s.end > s.start ? s.end - s.start : 0;
        const bool data = length > inLeaders && length - inLeaders >= UnreadDataAtLeast;
        if (!data && (s.leaders.empty() || s.touchesStart || s.touchesEnd))
            continue;
        std::vector<BlockRead> inside;
        for (const auto &b : blocks)
            if (b.Position > s.start && b.Position <= s.end + 2048)
                inside.push_back(b);
        UnreadStretch u;
        u.start = s.start;
        u.end = s.end;
        u.shape = ShapeOf(s, inside, chosen);
        const bool z1013 = u.shape && std::string(u.shape->name) == "z1013";
        if (!data)
            u.reason = "Vorton ohne Kopfblock";
        else if (chosen && u.shape && u.shape != chosen && !(s.leaders.empty() && s.tones.empty()))
            u.reason = std::string("andere Kodierung als die gewählte (") + chosen->name + ")";
        else if (inside.empty())
            u.reason = s.leaders.empty() ? "Blöcke ohne Kopfblock" : "Kopfblock beschädigt";
        else if (z1013)
            u.reason = inside.front().CheckRight ? "Datei unvollständig" : "Block beschädigt";
        else if (!inside.front().CheckRight)
            u.reason = "Kopfblock beschädigt";
        else if (IsKCHeader(inside.front()) && inside.front().Accepted)
            u.reason = "Datei unvollständig";
        else
            u.reason = "Blöcke ohne Kopfblock";
        out.push_back(std::move(u));
    }
    return out;
}

std::vector<UnreadStretch> SkippedHeaders(const std::vector<BlockRead> &fileBlocks, std::uint64_t from,
                                          const CodingShape *shape) {
    std::vector<UnreadStretch> out;
    bool begun = false;   // the file's own header has been accepted
    for (std::size_t i = 0; i < fileBlocks.size(); ++i) {
        const BlockRead &b = fileBlocks[i];
        if (!begun) {
            begun = b.Accepted;
            continue;
        }
        if (b.Accepted || !b.CheckRight || !IsKCHeader(b) || b.Received > EndBlock)
            continue;
        UnreadStretch u;
        u.start = i > 0 ? fileBlocks[i - 1].Position : from;
        u.end = b.Position;
        // The blocks skipped behind it are that file's too.
        for (std::size_t k = i + 1; k < fileBlocks.size() && !fileBlocks[k].Accepted; ++k)
            u.end = fileBlocks[k].Position;
        u.shape = shape;
        u.reason = "Kopfblock übersprungen: die Datei davor war noch nicht zu Ende";
        out.push_back(std::move(u));
    }
    return out;
}

} // namespace bandix::cli
