/*
 * Measures a recording by its swings, the stretches between crossings of the centre line at 128,
 * and derives steady tones, leaders and the likely coding from them. ScanTape sends the swings to
 * a histogram and to a LeaderTracker, which joins them into runs; FindPeaks condenses the
 * histogram, and GuessCoding compares tones and peaks with the table of codings. SignalScanner
 * measures samples that arrive in portions and needs begin, feed and end in this order, keeping
 * the swing in progress between the calls. Lengths and positions are in samples, and a period is a
 * full wave of two swings.
 */
#include "analysis/tape_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bandix::cli {
namespace {

constexpr std::uint8_t Centre = 128;
// Full waves longer than this (below about 220 Hz) are no leader of any coding.
constexpr std::uint32_t LongestLeaderWave = 100;
// Leaders of one tone: periods within this share of each other.
constexpr double SameToneSpread = 0.06;
// A coding's leader: within this share of its nominal wave.
constexpr double LeaderSpeedRange = 0.30;
// A swing peak found for a coding's mark: within this share of the mark (at least one sample).
constexpr double MarkTolerance = 0.15;
// A peak holds at least this share of all swings.
constexpr double PeakShareAtLeast = 0.01;

// Follows the swings and cuts them into steady tones, as the automatic
// recognition judges a tone steady: the spread of the full waves so far
// stays within an eighth of the latest wave plus one sample.
class LeaderTracker {
public:
    // Runs are counted in swings, hence twice the full waves asked for.
    explicit LeaderTracker(std::uint32_t minWaves, std::vector<LeaderRun> &out) : minSwings_(2 * minWaves), out_(out) {}

    void swing(std::uint32_t length, bool positive, std::uint64_t end) {
        if (havePrevious_) {
            // A wave is the sum of two neighbouring swings, so halves of unequal length do not
            // break a tone: swings of 9 and 12 by turns give 21 each time.
            const std::uint32_t wave = previous_ + length;
            if (wave <= LongestLeaderWave) {
                const std::uint32_t lo = std::min(shortest_, wave), hi = std::max(longest_, wave);
                // The margin comes from the latest wave: at 21 it is 21 / 8 + 1 = 3 samples, so a
                // run with waves from 20 to 23 goes on, while one from 19 to 23 ends.
                if (lo + wave / 8 + 1 >= hi) {
                    shortest_ = lo;
                    longest_ = hi;
                    ++swings_;
                    sum_ += length;
                    previous_ = length;
                    return;
                }
            }
            // The swing that breaks the run gives it its polarity, but is not counted in it.
            close(positive ? 1 : -1);
        }
        // The breaking swing opens the next run, so runs join without overlapping.
        start_ = end - length;
        swings_ = 1;
        sum_ = length;
        // The extremes start out reversed, so that the first full wave sets both.
        shortest_ = std::numeric_limits<std::uint32_t>::max();
        longest_ = 0;
        previous_ = length;
        havePrevious_ = true;
    }

    void finish() {
        // No swing follows the last run, so its polarity is 0, neither normal nor inverted.
        if (havePrevious_)
            close(0);
        havePrevious_ = false;
    }

private:
    void close(int polarity) {
        // The period is twice the mean swing: 210 samples in 20 swings make a full wave of 21.
        // Runs with too few swings are dropped here.
        if (swings_ >= minSwings_)
            out_.push_back({start_, start_ + sum_, swings_, 2.0 * static_cast<double>(sum_) / swings_, polarity});
    }

    std::uint32_t minSwings_;
    std::vector<LeaderRun> &out_;
    bool havePrevious_ = false;
    std::uint32_t previous_ = 0;
    std::uint64_t start_ = 0, sum_ = 0;
    std::uint32_t swings_ = 0, shortest_ = 0, longest_ = 0;
};

// The first sample from p on that lies on the other side of the centre line
// (above 128 when the swing in progress is negative, below it otherwise), or end.
inline const std::uint8_t *FindFlip(const std::uint8_t *p, const std::uint8_t *end, bool negative) {
#if defined(__SSE2__)
    // SSE2 compares bytes as signed numbers. Flipping the top bit maps 128 to 0 and 129..255 to
    // 1..127, so that "greater than zero" means above the centre line. For the other direction a
    // clear top bit already means below 128.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned mask = negative ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(v, bias), zero)))
                                       : ~static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFFFu;
        // Bit k stands for sample p[k], so the lowest set bit is the first flip.
        if (mask)
            return p + __builtin_ctz(mask);
    }
#endif
    // Takes the last samples, fewer than 16, or all of them where SSE2 is not available.
    for (; p < end; ++p)
        if (negative ? *p > Centre : *p < Centre)
            return p;
    return end;
}

// Calls swing(length, positive, end) for every swing from `from` to `to`, the
// way the engine measures them: a swing ends with the first sample of the
// other side of the centre line; a sample of exactly 128 continues it. The
// swing still running at `to` is delivered as it is.
template <typename OnSwing>
void ForEachSwing(const std::uint8_t *samples, std::uint64_t from, std::uint64_t to, OnSwing &&swing) {
    // The measurement begins as a positive swing. If the first sample already lies below the
    // centre line, it ends that swing at once with length 1.
    bool negative = false;
    const std::uint8_t *p = samples + from, *begin = p, *const end = samples + to;
    for (;;) {
        const std::uint8_t *flip = FindFlip(p, end, negative);
        if (flip == end)
            break;
        // The sample that crosses the line still belongs to the swing it ends: 130, 131, 120 make
        // a positive swing of 3.
        p = flip + 1;
        swing(static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(p - begin, 0xFFFFFFFF)), !negative,
              static_cast<std::uint64_t>(p - samples));
        begin = p;
        negative = !negative;
    }
    // Samples are left over when the last swing had no crossing behind it; an empty range delivers
    // nothing.
    if (end > begin)
        swing(static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(end - begin, 0xFFFFFFFF)), !negative, to);
}

// Both ends of the range are included. The mean is weighted by the counts, and an empty range
// gives 0 instead of a division by zero.
double MeanOf(const SwingHistogram &h, std::size_t from, std::size_t to, std::uint64_t &count) {
    double sum = 0;
    count = 0;
    for (std::size_t i = from; i <= to; ++i) {
        sum += static_cast<double>(h[i]) * static_cast<double>(i);
        count += h[i];
    }
    return count ? sum / static_cast<double>(count) : 0;
}

// The tones that the leaders form, each with its share of leader swings.
struct Tone {
    double period = 0;
    std::uint64_t swings = 0;
};

std::vector<Tone> GroupTones(std::vector<LeaderRun> runs) {
    // Sorted by period, a run can only join the latest tone or open a new one. With a tone at 20
    // the limit is 21.2: a run of 21 joins and moves the mean, a run of 23 opens the next tone.
    std::sort(runs.begin(), runs.end(), [](const LeaderRun &a, const LeaderRun &b) { return a.period < b.period; });
    std::vector<Tone> tones;
    double weighted = 0;
    for (const auto &run : runs) {
        if (tones.empty() || run.period > tones.back().period * (1 + SameToneSpread)) {
            tones.push_back({});
            weighted = 0;
        }
        Tone &tone = tones.back();
        tone.swings += run.swings;
        weighted += run.period * run.swings;
        tone.period = weighted / static_cast<double>(tone.swings);
    }
    return tones;
}

bool Near(double found, double expected) {
    // For short marks one whole sample is the limit: 15 % of 4 would be just 0.6. For a mark of
    // 19.5 the share gives about 2.9.
    return std::fabs(found - expected) <= std::max(1.0, expected * MarkTolerance);
}

// The share of a coding's marks that peaks stand for, at speed `speed`.
double MarkScore(const CodingShape &shape, const std::vector<SwingPeak> &peaks, double speedFactor) {
    if (shape.marks.empty())
        return 0;
    int matched = 0;
    // speedFactor is nominal by measured wave, so on a fast tape the marks are looked for at
    // shorter lengths: with 1.05 a mark of 10.5 is expected at 10. A peak is not used up and may
    // stand for more than one mark.
    for (const auto &mark : shape.marks)
        for (const auto &peak : peaks)
            if (Near(peak.length, mark.swing / speedFactor)) {
                ++matched;
                break;
            }
    return static_cast<double>(matched) / static_cast<double>(shape.marks.size());
}

const std::vector<CodingShape> &ShapeTable() {
    // Built once and kept to the end of the program, so pointers to its elements stay valid and
    // can be compared. The order counts as well: CodingIndexOf returns the place in this table,
    // beginning with 1.
    static const std::vector<CodingShape> table = {
        {"kc85", "KC85/1..4, KC87", 21, 0, 12,
         {{5.5, "0-Bit"}, {10.5, "1-Bit, Vorton"}, {19.5, "Trennschwingung"}},
         {{8.5, "0 | 1"}, {13.5, "Trennz. ab 14"}, {25.5, "Trennz. bis 25"}}},
        {"mpm", "Turbo MPM", 10, 0, 8,
         {{5, "0-Bit, Vorton"}, {12, "1-Bit, Sync"}},
         {{8.5, "0 | 1"}, {9.5, "Vorton | Sync"}}},
        {"zeppo", "Turbo Zeppo", 21, 30, 12,
         {{4, "0-Bit schnell"}, {5.5, "0-Bit"}, {10.5, "1-Bit, Vorton"}, {15, "Vorton schnell"}, {19.5, "Trennschwingung"}},
         {{6.5, "0 | 1 schnell"}, {8.5, "0 | 1"}, {11.5, "Vorton schnell ab 12"}, {20.5, "Ende ab 21"}}},
        {"z1013", "Z1013", 34, 0, 4,
         {{4.5, "0-Bit"}, {9, "1-Bit"}, {17, "Vorton"}},
         {{6.5, "0 | 1"}, {11.5, "Vorton ab 12"}, {22.5, "Vorton bis 22"}}},
        {"basicode", "BASICODE", 9, 0, 0,
         {{4.5, "1-Bit, Vorton"}, {9, "0-Bit"}},
         {{5.5, "Vorton unter 6"}, {6.5, "Startbit ab 7"}, {8, "0 ab 16 (Vollwelle)"}}},
    };
    return table;
}

} // namespace

LevelStats MeasureLevel(const std::uint8_t *samples, std::size_t count) {
    LevelStats level;
    level.samples = count;
    std::uint64_t sum = 0, squares = 0;   // of the samples, and of their distances from 128
    std::uint8_t lo = 255, hi = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(Centre);
    const __m128i full = _mm_set1_epi8(static_cast<char>(0xFF));
    __m128i lowest = _mm_set1_epi8(static_cast<char>(0xFF)), highest = zero;
    // Blocks of 255 vectors, so that the byte counters of clipped samples cannot overflow.
    while (count - i >= 16) {
        __m128i clippedBytes = zero, sums = zero, squareSums = zero;
        for (int k = 0; k < 255 && count - i >= 16; ++k, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
            // The sum of absolute differences against zero adds eight bytes into each 64-bit lane.
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
            const __m128i dLow = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), centre);
            const __m128i dHigh = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), centre);
            // The distances lie between -128 and 127. Four squares come together in each 32-bit
            // lane, at most 4 * 16384 = 65536, before they are widened to 64 bits.
            const __m128i sq = _mm_add_epi32(_mm_madd_epi16(dLow, dLow), _mm_madd_epi16(dHigh, dHigh));
            squareSums = _mm_add_epi64(squareSums, _mm_add_epi64(_mm_unpacklo_epi32(sq, zero), _mm_unpackhi_epi32(sq, zero)));
            lowest = _mm_min_epu8(lowest, v);
            highest = _mm_max_epu8(highest, v);
            const __m128i edge = _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, full));
            // A clipped byte compares as 0xFF, which is -1, so subtracting it counts one up.
            clippedBytes = _mm_sub_epi8(clippedBytes, edge);
        }
        alignas(16) std::uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sums);
        sum += lanes[0] + lanes[1];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), squareSums);
        squares += lanes[0] + lanes[1];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), _mm_sad_epu8(clippedBytes, zero));
        level.clipped += lanes[0] + lanes[1];
    }
    // With fewer than 16 samples the vectors still hold 255 and 0, the same starting values as lo
    // and hi, and the loop below does all the work.
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(bytes), lowest);
    lo = *std::min_element(bytes, bytes + 16);
    _mm_store_si128(reinterpret_cast<__m128i *>(bytes), highest);
    hi = *std::max_element(bytes, bytes + 16);
#endif
    for (; i < count; ++i) {
        const int d = static_cast<int>(samples[i]) - Centre;
        sum += samples[i];
        squares += static_cast<std::uint64_t>(d * d);
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
        level.clipped += samples[i] == 0 || samples[i] == 255;
    }
    // Without samples the derived figures keep their initial values, and nothing is divided by
    // zero.
    if (count > 0) {
        // The larger of the two excursions: with samples from 20 to 200 it is 108, from the lower
        // side.
        level.peak = std::max(Centre - static_cast<int>(lo), static_cast<int>(hi) - Centre);
        level.dcOffset = static_cast<double>(sum) / static_cast<double>(count) - Centre;
        // Taken about 128 and not about the mean, so a DC offset raises it.
        level.rms = std::sqrt(static_cast<double>(squares) / static_cast<double>(count));
    }
    return level;
}

TapeScan ScanTape(const std::uint8_t *samples, std::size_t count) {
    TapeScan scan;
    scan.level = MeasureLevel(samples, count);
    LeaderTracker steady(SteadyWavesAtLeast, scan.steady);
    auto &histogram = scan.histogram;
    ForEachSwing(samples, 0, count, [&](std::uint32_t length, bool positive, std::uint64_t end) {
        // The last entry gathers all swings too long for the histogram.
        ++histogram[std::min<std::uint32_t>(length, HistogramSize - 1)];
        steady.swing(length, positive, end);
    });
    steady.finish();
    // The leaders are the longer ones of the steady runs, copied in tape order; the runs
    // themselves stay in scan.steady too.
    for (const auto &run : scan.steady)
        if (run.waves() >= LeaderWavesAtLeast)
            scan.leaders.push_back(run);
    for (auto n : histogram)
        scan.swings += n;
    scan.peaks = FindPeaks(histogram);
    return scan;
}

std::vector<LeaderRun> FindLeaders(const std::uint8_t *samples, std::size_t count, std::uint64_t from,
                                   std::uint64_t to, std::uint32_t minWaves) {
    std::vector<LeaderRun> runs;
    to = std::min<std::uint64_t>(to, count);
    if (from >= to)
        return runs;
    // A run that reaches beyond the range is cut at its border, and one still going at `to` gets
    // polarity 0.
    LeaderTracker leaders(minWaves, runs);
    ForEachSwing(samples, from, to,
                 [&](std::uint32_t length, bool positive, std::uint64_t end) { leaders.swing(length, positive, end); });
    leaders.finish();
    return runs;
}

std::vector<LeaderRun> FindLeadersOnThreads(const std::uint8_t *samples, std::size_t count, std::uint32_t minWaves) {
    // About 24 s of signal: more than the longest leader of any coding.
    constexpr std::uint64_t Overlap = 1 << 19;
    constexpr std::uint64_t PieceAtLeast = 1 << 23;
    constexpr unsigned MostThreads = 16;
    // One more thread for each full piece: 20 Mi samples give 20 / 8 + 1 = 3. hardware_concurrency
    // may return 0, which the lower limit turns into 1.
    const unsigned threads = std::clamp<unsigned>(
        std::thread::hardware_concurrency(), 1,
        static_cast<unsigned>(std::min<std::uint64_t>(MostThreads, count / PieceAtLeast + 1)));
    if (threads == 1)
        return FindLeaders(samples, count, 0, count, minWaves);
    std::vector<std::vector<LeaderRun>> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // The ranges adjoin, so the start of a run falls into one of them, and that thread
            // alone keeps it. The overlap in front shows a leader that began earlier with its
            // earlier start, so it is not taken for a new one at the border; the overlap behind
            // lets a leader run on past it.
            const std::uint64_t from = count * t / threads, to = count * (t + 1) / threads;
            for (const auto &run : FindLeaders(samples, count, from > Overlap ? from - Overlap : 0, to + Overlap, minWaves))
                if (run.start >= from && run.start < to)
                    found[t].push_back(run);
        });
    for (auto &w : workers)
        w.join();
    // Each worker filled its own list, so no lock was needed, and joining the lists by thread
    // number keeps the tape order.
    std::vector<LeaderRun> runs;
    for (const auto &part : found)
        runs.insert(runs.end(), part.begin(), part.end());
    return runs;
}

std::vector<SwingPeak> FindPeaks(const SwingHistogram &h) {
    std::uint64_t total = 0;
    // The first and the last entry are left out, the last because it mixes all longer swings. Both
    // also stay 0 in `smooth`, so the neighbours read below exist.
    for (std::size_t i = 1; i + 1 < HistogramSize; ++i)
        total += h[i];
    std::vector<SwingPeak> peaks;
    if (total == 0)
        return peaks;
    // Smoothed over three lengths, so that a tone that falls on two lengths
    // (10 and 11) makes one peak.
    std::array<std::uint64_t, HistogramSize> smooth{};
    for (std::size_t i = 1; i + 1 < HistogramSize; ++i)
        smooth[i] = h[i - 1] + 2 * h[i] + h[i + 1];
    std::vector<std::size_t> tops;
    // Of several equal neighbours the last one becomes the top, because the right side must be
    // strictly lower.
    for (std::size_t i = 1; i + 1 < HistogramSize; ++i)
        if (smooth[i] > 0 && smooth[i] >= smooth[i - 1] && smooth[i] > smooth[i + 1])
            tops.push_back(i);
    // Two tops without a clear valley between them are one peak.
    std::vector<std::size_t> kept;
    for (std::size_t top : tops) {
        if (!kept.empty()) {
            std::size_t last = kept.back();
            std::uint64_t valley = *std::min_element(h.begin() + static_cast<std::ptrdiff_t>(last),
                                                     h.begin() + static_cast<std::ptrdiff_t>(top) + 1);
            // The valley is clear when it holds at most half of the lower top: tops of 100 and 60
            // stay apart with a valley of 30, but are joined with one of 35.
            if (valley * 2 > std::min(h[last], h[top])) {
                // Of two joined tops the one with the higher smoothed count stays.
                if (smooth[top] > smooth[last])
                    kept.back() = top;
                continue;
            }
        }
        kept.push_back(top);
    }
    // Each peak reaches down to the valleys beside it, but only over lengths
    // that hold at least a tenth of its top.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t top = kept[k];
        std::size_t lowest = k == 0 ? 1 : kept[k - 1] + 1, highest = k + 1 == kept.size() ? HistogramSize - 2 : kept[k + 1] - 1;
        // At least 1, so that empty lengths are not taken in when the tenth rounds down to 0.
        std::uint64_t floor = std::max<std::uint64_t>(1, h[top] / 10);
        std::size_t from = top, to = top;
        // Walks outwards as long as the smoothed counts do not rise again, and not onto the
        // neighbouring top.
        while (from > lowest && h[from - 1] >= floor && smooth[from - 1] <= smooth[from])
            --from;
        while (to < highest && h[to + 1] >= floor && smooth[to + 1] <= smooth[to])
            ++to;
        std::uint64_t n = 0;
        // The raw counts give a mean between whole lengths: equal numbers of 10 and 11 make 10.5,
        // as the marks in the table are given.
        double mean = MeanOf(h, from, to, n);
        double share = static_cast<double>(n) / static_cast<double>(total);
        if (share >= PeakShareAtLeast)
            peaks.push_back({mean, share, static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to)});
    }
    return peaks;
}

std::span<const CodingShape> CodingShapes() { return ShapeTable(); }

// The name must match exactly, including case; an unknown one gives nullptr.
const CodingShape *FindCodingShape(const std::string &name) {
    for (const auto &shape : ShapeTable())
        if (name == shape.name)
            return &shape;
    return nullptr;
}

bool IsLeaderOf(const CodingShape &shape, const LeaderRun &run) {
    // For a nominal wave of 21 this takes periods from about 14.7 to 27.3. The ranges of the
    // codings overlap, so a match alone does not settle the coding.
    return std::fabs(run.period / shape.leaderWave - 1) <= LeaderSpeedRange;
}

double LeaderSpeed(const CodingShape &shape, double period) {
    if (period <= 0)
        return 0;
    double nominal = shape.leaderWave;
    // The KC85 coding's tones as the emulators' tools and MAME write them: 2400/1200/600 Hz.
    if (std::string_view(shape.name) == "kc85" || std::string_view(shape.name) == "zeppo") {
        constexpr double EmulatorLeaderWave = TapeSampleRate / 1200.0;
        // The nearer of the two nominal waves counts, so a leader written at 1200 Hz shows a speed
        // near 0 instead of a constant deviation.
        if (std::fabs(std::log(EmulatorLeaderWave / period)) < std::fabs(std::log(nominal / period)))
            nominal = EmulatorLeaderWave;
    }
    return nominal / period - 1;
}

const CodingShape *NearestLeaderShape(double period) {
    const CodingShape *best = nullptr;
    double distance = 0;
    for (const auto &shape : ShapeTable()) {
        if (shape.fastLeaderWave > 0)
            continue;   // its leader is the KC85 standard one
        // The logarithm weighs too long and too short alike. A period of 25 is in range of both 21
        // and 34, and goes to 21 as the nearer one.
        const double d = std::fabs(std::log(shape.leaderWave / period));
        if (std::fabs(period / shape.leaderWave - 1) <= LeaderSpeedRange && (!best || d < distance)) {
            best = &shape;
            distance = d;
        }
    }
    return best;
}

namespace {
// Signal or quiet is decided for windows of this many samples.
constexpr std::uint64_t SignalWindow = 1024;
// Swings as long as the codings' tones (about 280 Hz to 3.7 kHz); shorter ones are noise.
constexpr std::uint32_t SignalSwingMin = 3, SignalSwingMax = 40;
// Quiet of this length ends a stretch; shorter gaps stay inside it.
constexpr std::uint64_t PauseSamples = static_cast<std::uint64_t>(PauseSeconds * TapeSampleRate);
// Block leaders and the like: steady tones of at least this many waves.
constexpr std::uint32_t ToneWavesAtLeast = 12;
} // namespace

// Wraps the LeaderTracker, which is known only in this source, so that the scanner can hold it
// through a pointer.
struct SignalScanner::Tracker {
    explicit Tracker(std::vector<LeaderRun> &out) : tracker(ToneWavesAtLeast, out) {}
    LeaderTracker tracker;
};

void SignalScanner::begin(std::uint64_t position, bool afterFile) {
    // A piece still open is closed first, as one without a file behind it.
    if (active_)
        end(false);
    active_ = true;
    afterFile_ = afterFile;
    // Positions are those of the whole recording, not of the portion fed.
    pieceStart_ = position_ = swingStart_ = windowStart_ = position;
    negative_ = false;
    windowSignal_ = 0;
    quietSince_ = position;
    inStretch_ = false;
    sawPause_ = false;
    // Runs of this piece may go to stretches from this index on, not to those of earlier pieces.
    firstStretch_ = stretches_.size();
    // A fresh tracker, so that no tone is joined across the gap between two pieces.
    tracker_ = std::make_shared<Tracker>(runs_);
}

void SignalScanner::feed(const std::uint8_t *samples, std::size_t count) {
    if (!active_ || count == 0)
        return;
    const std::uint8_t *p = samples, *const stop = samples + count;
    for (;;) {
        // negative_ and swingStart_ last from call to call, so a swing may stretch over several
        // portions and is measured as one.
        const std::uint8_t *flip = FindFlip(p, stop, negative_);
        if (flip == stop)
            break;
        p = flip + 1;
        const std::uint64_t at = position_ + static_cast<std::uint64_t>(p - samples);
        swing(static_cast<std::uint32_t>(std::min<std::uint64_t>(at - swingStart_, 0xFFFFFFFF)), !negative_, at);
        swingStart_ = at;
        negative_ = !negative_;
    }
    position_ += count;
    // Also closes the windows that the swing in progress has already passed, so a long silence is
    // noticed without waiting for its next crossing.
    window(position_);
}

void SignalScanner::swing(std::uint32_t length, bool positive, std::uint64_t at) {
    tracker_->tracker.swing(length, positive, at);
    // The tracker puts finished runs into runs_, which is emptied right away, so that none is
    // handed on twice.
    for (const auto &run : runs_)
        takeRun(run);
    runs_.clear();
    // The windows up to the end of the swing are closed before its length is added. A swing across
    // a border thus counts wholly in the window where it ends.
    window(at);
    if (length >= SignalSwingMin && length <= SignalSwingMax)
        windowSignal_ += length;
}

// Closes the windows that end at or before `at`.
void SignalScanner::window(std::uint64_t at) {
    while (windowStart_ + SignalWindow <= at) {
        // At least 60 % of the window must be swings of a fitting length, that is 615 of 1024
        // samples.
        const bool signal = windowSignal_ * 10 >= SignalWindow * 6;
        windowSignal_ = 0;
        const std::uint64_t windowEnd = windowStart_ + SignalWindow;
        if (signal) {
            if (!inStretch_) {
                current_ = {};
                current_.start = windowStart_;
                // The stretch adjoins the file in front when the piece follows one and no pause
                // lies between them.
                current_.touchesStart = afterFile_ && !sawPause_ && windowStart_ - pieceStart_ < PauseSamples;
                inStretch_ = true;
            }
            // Moves on with signal windows alone, so the quiet behind the last of them does not
            // belong to the stretch.
            current_.end = windowEnd;
        } else if (inStretch_ && windowEnd - current_.end >= PauseSamples) {
            close(false);
        }
        // The quiet is counted from the end of the stretch or, outside one, from the last signal
        // window or the start of the piece.
        if (!signal && windowEnd - (inStretch_ ? current_.end : quietSince_) >= PauseSamples)
            sawPause_ = true;
        if (signal)
            quietSince_ = windowEnd;
        windowStart_ = windowEnd;
        // A long quiet swing: the windows inside it are quiet alike.
        if (!inStretch_ && at - windowStart_ > 4 * SignalWindow) {
            // Leaves one full window to the loop: with 10240 samples ahead, 9 windows are skipped
            // and the tenth is closed in the usual way.
            const std::uint64_t skip = (at - windowStart_) / SignalWindow - 1;
            windowStart_ += skip * SignalWindow;
            sawPause_ = true;
        }
    }
}

void SignalScanner::close(bool atEnd) {
    if (!inStretch_)
        return;
    // atEnd comes from end() alone, where position_ stands at the end of the piece.
    current_.touchesEnd = atEnd && position_ - current_.end < PauseSamples;
    stretches_.push_back(std::move(current_));
    current_ = {};
    inStretch_ = false;
}

void SignalScanner::takeRun(const LeaderRun &run) {
    SignalStretch *into = nullptr;
    // A tone may begin in a window that held too little signal to open the stretch, hence the
    // window of slack. A run is reported after its end, when its stretch may already be closed;
    // then the closed ones are searched, the latest first.
    if (inStretch_ && run.start + SignalWindow >= current_.start)
        into = &current_;
    else
        for (std::size_t i = stretches_.size(); i-- > firstStretch_ && !into;)
            if (run.start + SignalWindow >= stretches_[i].start && run.start < stretches_[i].end + SignalWindow)
                into = &stretches_[i];
    // A tone beside all stretches of the piece is dropped.
    if (!into)
        return;
    // The tones include the leaders, so a long run appears in both lists.
    into->tones.push_back(run);
    if (run.waves() >= LeaderWavesAtLeast)
        into->leaders.push_back(run);
}

void SignalScanner::end(bool beforeFile) {
    // A second call does nothing.
    if (!active_)
        return;
    // The swing in progress and the last, shorter window count as they are.
    if (position_ > swingStart_)
        swing(static_cast<std::uint32_t>(std::min<std::uint64_t>(position_ - swingStart_, 0xFFFFFFFF)), !negative_,
              position_);
    // Comes after the last swing was delivered, so that this still counts in the final run.
    tracker_->tracker.finish();
    for (const auto &run : runs_)
        takeRun(run);
    runs_.clear();
    // The same 60 %, measured by the true length of the rest, which must be at least 256 samples
    // to count.
    if (position_ > windowStart_ && windowSignal_ * 10 >= (position_ - windowStart_) * 6 && position_ - windowStart_ >= SignalWindow / 4) {
        if (!inStretch_) {
            current_ = {};
            current_.start = windowStart_;
            current_.touchesStart = afterFile_ && !sawPause_;
            inStretch_ = true;
        }
        current_.end = position_;
    }
    close(beforeFile);
    tracker_.reset();
    active_ = false;
}

CodingGuess GuessCoding(const TapeScan &scan) {
    CodingGuess guess;
    std::vector<Tone> tones = GroupTones(scan.leaders);
    // Without any leader the guess stays empty, with no shape.
    if (tones.empty())
        return guess;
    // The tone with the most leader swings decides, not the one with the most leaders.
    const Tone main = *std::max_element(tones.begin(), tones.end(),
                                        [](const Tone &a, const Tone &b) { return a.swings < b.swings; });
    guess.leaderPeriod = main.period;
    double bestScore = 0, bestDistance = 0;
    for (const auto &shape : ShapeTable()) {
        if (shape.fastLeaderWave > 0)
            continue;   // told from its fast leader below
        const double factor = shape.leaderWave / main.period;
        if (std::fabs(main.period / shape.leaderWave - 1) > LeaderSpeedRange)
            continue;
        const double score = MarkScore(shape, scan.peaks, factor);
        const double distance = std::fabs(std::log(factor));
        // Of three marks two must be found; of two marks both, since one gives just 0.5.
        if (score < 2.0 / 3.0)
            continue;
        // With equal scores the coding whose nominal leader is nearer to the measured one wins.
        if (!guess.shape || score > bestScore || (score == bestScore && distance < bestDistance)) {
            guess.shape = &shape;
            guess.speed = factor - 1;
            bestScore = score;
            bestDistance = distance;
        }
    }
    // A KC85 standard tape with the fast leader of Turbo Zeppo behind it.
    if (guess.shape && std::string_view(guess.shape->name) == "kc85") {
        const CodingShape *zeppo = FindCodingShape("zeppo");
        // The fast leader is expected at the speed already found: at 5 % fast its wave of 30 comes
        // to about 28.6, and tones within 12 % of that are accepted. Just the shape changes then;
        // speed and period stay those of the main tone.
        const double fast = zeppo->fastLeaderWave / (1 + guess.speed);
        for (const auto &tone : tones)
            if (std::fabs(tone.period / fast - 1) <= 2 * SameToneSpread)
                guess.shape = zeppo;
    }
    return guess;
}

std::string SpeedText(double speed) {
    // Rounded to tenths of a percent: 0.0234 becomes 23 and is shown as +2.3 %.
    const double tenths = std::round(speed * 1000);
    char text[32];
    // A tiny negative speed rounds to minus zero, which would be printed as -0.0; it is replaced
    // by plain zero.
    std::snprintf(text, sizeof text, "%+.1f %%", (tenths == 0 ? 0.0 : tenths) / 10);
    return text;
}

std::string TimeText(double seconds) {
    if (seconds < 0)
        seconds = 0;
    // Rounded before it is split, so that 59.97 s becomes 01:00.0 and not 00:60.0.
    const long tenths = std::lround(seconds * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

} // namespace bandix::cli
