#include "analysis/speed_correct.h"

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace bandix::cli {
namespace {

// Segments whose factor is this close to 1 are copied as they are.
constexpr double FactorUnchanged = 1e-4;
// Resampled in pieces of this many samples, so that the buffers stay small.
constexpr std::size_t PieceSamples = 1 << 16;
// A segment is resampled in pieces of at least this many samples, cut in the
// middle of a leader (where the join of two pieces harms no block), on
// several threads at once.
constexpr std::uint64_t PieceAtLeast = 1 << 20;
constexpr std::uint32_t CutLeaderWaves = 16;
constexpr unsigned MostThreads = 16;
// The quickest of libsoxr's recipes: the decoders need the zero crossings of
// tones far below the Nyquist frequency, not a clean spectrum.
constexpr unsigned long ResampleQuality = SOXR_QQ;

// The coding whose nominal leader is nearest to the run's (within 30 %).
const CodingShape *ShapeOfLeader(const LeaderRun &run, const std::vector<const CodingShape *> &shapes,
                                 double &nominal) {
    const CodingShape *best = nullptr;
    double bestDistance = 0;
    for (const CodingShape *shape : shapes)
        for (double wave : {shape->leaderWave, shape->fastLeaderWave}) {
            if (wave <= 0 || std::fabs(run.period / wave - 1) > 0.30)
                continue;
            double distance = std::fabs(std::log(run.period / wave));
            if (!best || distance < bestDistance) {
                best = shape;
                bestDistance = distance;
                nominal = wave;
            }
        }
    return best;
}

// Resamples `count` samples by `factor` into dest (room for `capacity`);
// `produced` tells how many it wrote.
std::string Resample(const std::uint8_t *in, std::size_t count, double factor, std::uint8_t *dest,
                     std::size_t capacity, std::size_t &produced) {
    produced = 0;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(ResampleQuality, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // Rates in the ratio of the factor: a leader measured too long (the tape
    // ran slow) is shortened to its nominal length.
    soxr_t resampler = soxr_create(1.0, factor, 1, &error, &io, &quality, &runtime);
    if (error)
        return std::string("Geschwindigkeitskorrektur nicht möglich: ") + error;
    std::vector<std::int16_t> input(PieceSamples), output(static_cast<std::size_t>(PieceSamples * factor) + 256);
    for (std::size_t at = 0; !error;) {
        const std::size_t n = std::min(PieceSamples, count - at);
        for (std::size_t i = 0; i < n; ++i)
            input[i] = static_cast<std::int16_t>((in[at + i] - 128) * 256);
        std::size_t used = 0, made = 0;
        // No input (n == 0 at the end) flushes what the filter still holds.
        error = soxr_process(resampler, n ? input.data() : nullptr, n, &used, output.data(), output.size(), &made);
        made = std::min(made, capacity - produced);
        for (std::size_t i = 0; i < made; ++i)
            dest[produced + i] = static_cast<std::uint8_t>(std::clamp((output[i] + 128 + 32768) >> 8, 0, 255));
        produced += made;
        if (n == 0 && made == 0)
            break;
        at += used;
    }
    soxr_delete(resampler);
    return error ? std::string("Geschwindigkeitskorrektur nicht möglich: ") + error : std::string();
}

} // namespace

std::uint64_t SpeedCorrection::originalPosition(std::uint64_t corrected) const {
    if (segments.empty())
        return corrected;
    auto after = std::upper_bound(segments.begin(), segments.end(), corrected,
                                  [](std::uint64_t p, const SpeedSegment &s) { return p < s.correctedFrom; });
    const SpeedSegment &s = after == segments.begin() ? segments.front() : *(after - 1);
    const double offset = static_cast<double>(corrected - std::min(corrected, s.correctedFrom)) / s.factor;
    return std::min<std::uint64_t>(s.from + static_cast<std::uint64_t>(std::llround(offset)), s.to);
}

const SpeedSegment *SpeedCorrection::segmentAt(std::uint64_t original) const {
    for (const auto &s : segments)
        if (original >= s.from && original < s.to)
            return &s;
    return segments.empty() ? nullptr : &segments.back();
}

SpeedCorrection PlanSpeedCorrection(const std::uint8_t *samples, std::size_t count,
                                    const std::vector<const CodingShape *> &shapes) {
    SpeedCorrection plan;
    for (const LeaderRun &run : FindLeadersOnThreads(samples, count, CutLeaderWaves)) {
        plan.cuts.push_back(run.start + (run.end - run.start) / 2);
        double nominal = 0;
        const CodingShape *shape = run.waves() >= FileLeaderWaves ? ShapeOfLeader(run, shapes, nominal) : nullptr;
        if (!shape)
            continue;
        SpeedSegment segment;
        segment.from = plan.segments.empty() ? 0 : run.start;
        segment.factor = nominal / run.period;
        segment.leaderPeriod = run.period;
        segment.shape = shape;
        if (!plan.segments.empty())
            plan.segments.back().to = run.start;
        plan.segments.push_back(segment);
    }
    if (plan.segments.empty())
        plan.segments.push_back({0, count, 0, 1, 0, nullptr});
    plan.segments.back().to = count;
    return plan;
}

namespace {

struct Piece {
    std::uint64_t from = 0, to = 0;
    double factor = 1;
    std::size_t segment = 0;
    std::size_t at = 0, room = 0, produced = 0;   // where its output goes in the common buffer
    std::string error;
};

std::vector<Piece> CutIntoPieces(const SpeedCorrection &plan) {
    std::vector<Piece> pieces;
    auto add = [&](std::uint64_t from, std::uint64_t to, const SpeedSegment &s, std::size_t k) {
        Piece piece{from, to, s.factor, k, 0, 0, 0, {}};
        piece.room = static_cast<std::size_t>(static_cast<double>(to - from) * s.factor) + 1024;
        pieces.push_back(piece);
    };
    for (std::size_t k = 0; k < plan.segments.size(); ++k) {
        const SpeedSegment &s = plan.segments[k];
        std::uint64_t start = s.from;
        for (std::uint64_t cut : plan.cuts)
            if (cut > start && cut - start >= PieceAtLeast && s.to > cut && s.to - cut >= PieceAtLeast / 4) {
                add(start, cut, s, k);
                start = cut;
            }
        add(start, s.to, s, k);
    }
    std::size_t at = 0;
    for (auto &piece : pieces) {
        piece.at = at;
        at += piece.room;
    }
    return pieces;
}

void ResamplePiece(const std::vector<std::uint8_t> &in, Piece &piece, std::uint8_t *buffer) {
    const std::uint8_t *from = in.data() + piece.from;
    const std::size_t n = static_cast<std::size_t>(piece.to - piece.from);
    if (std::fabs(piece.factor - 1) < FactorUnchanged) {
        std::copy(from, from + n, buffer + piece.at);
        piece.produced = n;
        return;
    }
    piece.error = Resample(from, n, piece.factor, buffer + piece.at, piece.room, piece.produced);
}

} // namespace

std::string ApplySpeedCorrection(const std::vector<std::uint8_t> &in, SpeedCorrection &plan,
                                 std::vector<std::uint8_t> &out) {
    std::vector<Piece> pieces = CutIntoPieces(plan);
    // Every piece writes into its own room of one buffer; the rooms are
    // closed up afterwards.
    out.assign(pieces.back().at + pieces.back().room, 0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();)
            ResamplePiece(in, pieces[i], out.data());
    };
    const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1,
                                                  std::min<unsigned>(MostThreads, static_cast<unsigned>(pieces.size())));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (auto &t : helpers)
        t.join();

    std::size_t end = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].error.empty()) {
            out.clear();
            return pieces[i].error;
        }
        if (i == 0 || pieces[i].segment != pieces[i - 1].segment)
            plan.segments[pieces[i].segment].correctedFrom = end;
        std::memmove(out.data() + end, out.data() + pieces[i].at, pieces[i].produced);
        end += pieces[i].produced;
    }
    out.resize(end);
    return {};
}

} // namespace bandix::cli
