// One pass over a recording in the fixed format (22050 Hz, 8 bits unsigned,
// mono): its level, the lengths of its half-waves (swings) measured as the
// engine measures them, and the steady tones (leaders) in it; and what the
// codings' signals look like, to tell from that which coding a tape holds.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bandix::cli {

inline constexpr double TapeSampleRate = 22050.0;

struct LevelStats {
    std::uint64_t samples = 0;
    int peak = 0;               // largest distance from the centre line 128, 0..128
    double rms = 0;             // root mean square distance from 128, in sample steps
    double dcOffset = 0;        // mean of (sample - 128)
    std::uint64_t clipped = 0;  // samples at 0 or 255
};

// A steady tone: full waves (two swings in a row) whose lengths never
// spread by more than an eighth of a wave plus one sample.
struct LeaderRun {
    std::uint64_t start = 0;    // first sample of its first swing
    std::uint64_t end = 0;      // behind its last swing
    std::uint32_t swings = 0;
    double period = 0;          // mean full wave, samples
    int polarity = 0;           // the swing behind it: +1 above the centre line, -1 below, 0 none
    std::uint32_t waves() const { return swings / 2; }
};

// Swing lengths 0..254; the last bucket counts swings of 255 samples and more.
inline constexpr std::size_t HistogramSize = 256;
using SwingHistogram = std::array<std::uint64_t, HistogramSize>;

// A cluster of frequent swing lengths.
struct SwingPeak {
    double length = 0;          // weighted mean length, samples
    double share = 0;           // of all swings
    std::uint16_t from = 0, to = 0;   // the lengths it covers
};

// Steady tones shorter than this many full waves are not taken as leaders.
inline constexpr std::uint32_t LeaderWavesAtLeast = 100;
// The shortest steady tones kept: the leaders in front of later blocks.
inline constexpr std::uint32_t SteadyWavesAtLeast = 4;

struct TapeScan {
    LevelStats level;
    SwingHistogram histogram{};
    std::uint64_t swings = 0;
    std::vector<LeaderRun> steady;    // every steady tone of at least SteadyWavesAtLeast waves, in order
    std::vector<LeaderRun> leaders;   // those of at least LeaderWavesAtLeast waves
    std::vector<SwingPeak> peaks;
};

LevelStats MeasureLevel(const std::uint8_t *samples, std::size_t count);
// Level, histogram, leaders and peaks of the whole recording.
TapeScan ScanTape(const std::uint8_t *samples, std::size_t count);
// The steady tones of at least `minWaves` full waves between `from` and `to`.
std::vector<LeaderRun> FindLeaders(const std::uint8_t *samples, std::size_t count, std::uint64_t from,
                                   std::uint64_t to, std::uint32_t minWaves);
// The same over the whole recording, in pieces on several threads: each
// piece is scanned from well before its start (longer than any leader), so
// that the tones that begin in it come out as the scan of the whole finds them.
std::vector<LeaderRun> FindLeadersOnThreads(const std::uint8_t *samples, std::size_t count, std::uint32_t minWaves);
std::vector<SwingPeak> FindPeaks(const SwingHistogram &histogram);

// How a coding's signal looks, in swing lengths as the encoders write them,
// and the decoder's limits, as swing lengths (a full-wave limit halved).
struct SwingMark {
    double swing;
    const char *meaning;   // German
};
struct SwingLimit {
    double swing;          // drawn between the lengths that the limit parts
    const char *label;
};
struct CodingShape {
    const char *name;             // option name, e.g. "kc85"
    const char *title;            // German name of the coding
    double leaderWave;            // full wave of the leader as the encoder writes it
    double fastLeaderWave;        // a second leader behind the first file (Turbo Zeppo), or 0
    std::uint32_t blockLeaderWaves;   // a block's leader is at least this long (0: no blocks)
    std::vector<SwingMark> marks;
    std::vector<SwingLimit> limits;
};
std::span<const CodingShape> CodingShapes();
const CodingShape *FindCodingShape(const std::string &name);

// The leader the recording is built on: the tone that the most leader
// swings share, and the coding its length and the swing peaks point to.
struct CodingGuess {
    const CodingShape *shape = nullptr;   // nullptr: none fits
    double leaderPeriod = 0;              // mean full wave of that tone, samples (0: no leader)
    double speed = 0;                     // nominal / measured - 1: above 0 the tape ran fast
};
CodingGuess GuessCoding(const TapeScan &scan);

// The leaders of a coding's tone: periods within 30 % of its nominal wave.
bool IsLeaderOf(const CodingShape &shape, const LeaderRun &run);
// How fast a leader of this full wave ran: against the nearer of the
// coding's nominal leaders (KC85 is written with a 1050 Hz leader and, by
// emulators' tools, with a 1200 Hz one); above 0 the tape ran fast.
double LeaderSpeed(const CodingShape &shape, double period);
// The coding whose leader is nearest to this full wave (within 30 %), or nullptr.
const CodingShape *NearestLeaderShape(double period);

// Where a recording holds tape signal, scanned piece by piece in order:
// stretches of signal (swings as long as the codings' tones, with pauses of
// at least PauseSeconds between them), and the leaders in each.
inline constexpr double PauseSeconds = 0.2;
struct SignalStretch {
    std::uint64_t start = 0, end = 0;
    std::vector<LeaderRun> leaders;    // steady tones of at least LeaderWavesAtLeast waves
    std::vector<LeaderRun> tones;      // steady tones of at least 12 waves (block leaders among them)
    bool touchesStart = false;         // no pause between a read file's end and it
    bool touchesEnd = false;           // no pause between it and a read file's beginning
};
class SignalScanner {
public:
    // A piece of the recording begins at `position` (the swing in progress
    // is forgotten); `afterFile`: a read file ends there.
    void begin(std::uint64_t position, bool afterFile);
    // The next samples of the piece.
    void feed(const std::uint8_t *samples, std::size_t count);
    // The piece ends here: its last stretch is closed; `beforeFile`: a read file begins there.
    void end(bool beforeFile);
    const std::vector<SignalStretch> &stretches() const { return stretches_; }

private:
    void swing(std::uint32_t length, bool positive, std::uint64_t end);
    void window(std::uint64_t end);
    void close(bool atEnd);
    void takeRun(const LeaderRun &run);

    bool active_ = false;
    std::uint64_t pieceStart_ = 0, position_ = 0, swingStart_ = 0;
    bool negative_ = false;
    // windows of 1024 samples: the signal in the one in progress
    std::uint64_t windowStart_ = 0, windowSignal_ = 0;
    std::uint64_t quietSince_ = 0;     // the first window of the pause in progress
    bool inStretch_ = false;
    bool sawPause_ = false;            // a pause since the piece began
    bool afterFile_ = false;
    std::size_t firstStretch_ = 0;     // of the piece in progress
    SignalStretch current_;
    std::vector<LeaderRun> runs_;      // closed by the tracker, not yet taken
    std::vector<SignalStretch> stretches_;
    struct Tracker;
    std::shared_ptr<Tracker> tracker_;
};

// "+3.8 %"
std::string SpeedText(double speed);
// "01:23.4"
std::string TimeText(double seconds);

} // namespace bandix::cli
