#include "analysis/unread.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codings/coding_table.h"
#include "engine/file_kinds.h"

namespace bandix::cli {
namespace {

constexpr std::uint16_t EndBlock = 0xFF;

// The longest stretch in front of a file's first block searched for its
// leader (three minutes).
constexpr std::uint64_t LookBackSamples = 180ull * 22050;
// How far before where a file's last block was read its signal may end
// (0.3 s: a pause and a window more).
constexpr std::uint64_t FileEndMargin = 6615;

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

const CodingShape *ShapeOfCodingName(const std::string &coding) {
    if (coding == "z1013-all")
        return FindCodingShape("z1013");
    return FindCodingShape(coding);
}

std::string ReceivedCodingName(int codingIndex, int receivedType) {
    if (codingIndex == 0)
        codingIndex = receivedType == FileTypeZ1013 ? 4 : receivedType == FileTypeBasicode ? 5 : 1;
    const Coding *c = FindCoding(codingIndex);
    return c ? std::string(c->option) : std::string();
}

// Feeds [from, to) to the scan of the signal between the files, a piece at a time.
void UnreadFinder::scanBetween(std::uint64_t from, std::uint64_t to) {
    constexpr std::uint64_t Piece = 1 << 20;
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t next = std::min(to, at + Piece);
        std::vector<std::uint8_t> piece = reader_(at, next);
        if (piece.empty())
            return;
        scanner_.feed(piece.data(), piece.size());
        at += piece.size();
    }
}

// The first stretch behind an incomplete file that goes on from it without
// a pause is what remains of it (a block the input cut).
void UnreadFinder::noteRemainder(std::size_t firstStretch) {
    const auto &stretches = scanner_.stretches();
    if (afterPartial_ && firstStretch < stretches.size() && stretches[firstStretch].touchesStart)
        remainders_.push_back(firstStretch);
}

void UnreadFinder::blocksWithoutFile(const std::vector<BlockRead> &blocks) {
    allBlocks_.insert(allBlocks_.end(), blocks.begin(), blocks.end());
}

// Where the file's leader begins, and its speed, from the samples; the
// signal between the file before it and its leader is scanned on the way.
FilePlace UnreadFinder::file(const std::string &coding, std::uint64_t from, std::uint64_t to,
                             const std::vector<BlockRead> &blocks, bool toTheStop) {
    allBlocks_.insert(allBlocks_.end(), blocks.begin(), blocks.end());
    FilePlace place;
    std::uint64_t start = from;
    const CodingShape *shape = ShapeOfCodingName(coding);
    const bool scan = wholeTape_ && canRead();
    const std::uint64_t scanFrom = scannedTo_;
    const std::size_t firstStretch = scanner_.stretches().size();
    if (scan)
        scanner_.begin(scanFrom, files_ > 0);
    if (canRead() && shape) {
        // The file begins with its first accepted block (blocks skipped
        // before it lie between the files).
        auto first = std::find_if(blocks.begin(), blocks.end(), [](const BlockRead &b) { return b.Accepted; });
        // The stretch before the first block, at most LookBackSamples of
        // it; without blocks as much from where the receive began.
        const std::uint64_t until = blocks.empty() ? std::min(to, from + LookBackSamples)
                                                   : (first != blocks.end() ? first : blocks.begin())->Position;
        const std::uint32_t minWaves = blocks.empty() ? LeaderWavesAtLeast : std::max<std::uint32_t>(shape->blockLeaderWaves, 4);
        const std::uint64_t base = std::max(from, until > LookBackSamples ? until - LookBackSamples : 0);
        if (scan)
            scanBetween(scanFrom, base);
        std::vector<std::uint8_t> stretch = reader_(base, until);
        std::vector<LeaderRun> runs = FindLeaders(stretch.data(), stretch.size(), 0, stretch.size(), minWaves);
        std::erase_if(runs, [&](const LeaderRun &run) { return !IsLeaderOf(*shape, run); });
        if (!runs.empty()) {
            // Without blocks the first leader (a trailer follows the data);
            // with blocks the last leader of a file's length before the
            // first (data may hold short runs of the leader's tone), with
            // the pieces of the same tone that a short drop-out parted from it.
            std::size_t k = 0;
            auto last = std::find_if(runs.rbegin(), runs.rend(),
                                     [](const LeaderRun &run) { return run.waves() >= LeaderWavesAtLeast; });
            if (!blocks.empty() && last != runs.rend()) {
                k = static_cast<std::size_t>(runs.rend() - last) - 1;
                while (k > 0 && runs[k].start <= runs[k - 1].end + static_cast<std::uint64_t>(4 * shape->leaderWave) &&
                       std::fabs(runs[k - 1].period / runs[k].period - 1) < 0.1)
                    --k;
            }
            start = runs[k].start + base;
            place.speed = LeaderSpeed(*shape, runs[k].period);
        }
        const std::uint64_t fed = std::max(scanFrom, base);
        if (scan && start > fed && start - base <= stretch.size())
            scanner_.feed(stretch.data() + (fed - base), static_cast<std::size_t>(start - fed));
    }
    if (scan) {
        scanner_.end(true);
        noteRemainder(firstStretch);
        // The file's signal ends with its last block; its receive may have
        // read on into what follows (the last byte's end wave reaches over a
        // pause): the scan goes on from a little before. The reading of a
        // damaged last block may have gone on over a pause as well: the file
        // ends with its last sound block then.
        auto last = std::find_if(blocks.rbegin(), blocks.rend(), [](const BlockRead &b) { return b.Accepted; });
        auto sound = std::find_if(blocks.rbegin(), blocks.rend(),
                                  [](const BlockRead &b) { return b.Accepted && b.CheckRight; });
        const bool damagedEnd = last != blocks.rend() && !last->CheckRight;
        if (damagedEnd && sound != blocks.rend())
            last = sound;
        std::uint64_t end = last != blocks.rend() ? std::min(last->Position, to) : to;
        // An incomplete file's receive read on, looking for its next block,
        // to where it stopped: what it passed over gave nothing.
        if (toTheStop && end + FileEndMargin < to)
            hunted_.push_back({end, to});
        end = std::max(start, end > FileEndMargin ? end - FileEndMargin : 0);
        scannedTo_ = std::max(scannedTo_, end);
        afterPartial_ = toTheStop || damagedEnd;
    }
    if (wholeTape_ && shape)
        for (auto &u : SkippedHeaders(blocks, from, shape))
            unread_.push_back(std::move(u));
    ++files_;
    place.start = start;
    return place;
}

// The signal behind the last file, and what of all that between the files gave nothing.
const std::vector<UnreadStretch> &UnreadFinder::finish(const CodingShape *chosen) {
    if (canRead()) {
        const std::size_t firstStretch = scanner_.stretches().size();
        scanner_.begin(scannedTo_, files_ > 0);
        scanBetween(scannedTo_, std::numeric_limits<std::uint64_t>::max() / 2);
        scanner_.end(false);
        noteRemainder(firstStretch);
    }
    std::vector<SignalStretch> between;
    for (std::size_t i = 0; i < scanner_.stretches().size(); ++i)
        if (std::find(remainders_.begin(), remainders_.end(), i) == remainders_.end())
            between.push_back(scanner_.stretches()[i]);
    const std::vector<UnreadStretch> skipped = unread_;
    for (auto &u : JudgeUnread(between, allBlocks_, chosen)) {
        // Listed already as a header that a file's receive skipped.
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](const UnreadStretch &k) { return u.start < k.end && k.start < u.end; }))
            continue;
        if (u.reason != "Vorton ohne Kopfblock" &&
            std::any_of(hunted_.begin(), hunted_.end(),
                        [&](const auto &h) { return u.start >= h.first && u.start < h.second; }))
            u.reason = "übersprungen: die Datei davor war noch nicht zu Ende";
        unread_.push_back(std::move(u));
    }
    std::sort(unread_.begin(), unread_.end(),
              [](const UnreadStretch &a, const UnreadStretch &b) { return a.start < b.start; });
    return unread_;
}

} // namespace bandix::cli
