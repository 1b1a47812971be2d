// The front end for recordings: frames of any reader (a file libsndfile
// reads, or samples a browser has decoded) converted into the engine's fixed
// format (22050 Hz, 8 bits unsigned, one channel) while they are read, block
// by block, in constant memory whatever the recording's length.
//
// The chain: the chosen channel (or the mean of all), non-finite samples
// clamped; the rate brought to 22050 Hz by a polyphase low-pass that also
// limits the band to what the codings use (libsoxr first for rates whose
// ratio to 22050 Hz has no small fraction); a high-pass that removes DC
// and hum below the codings' band; a slow level control; and a decision of
// each sample's side of the centre line with a hysteresis set from the
// measured noise: a sample that has not gone past the hysteresis on the
// other side comes out on the centre line (128), which continues the swing
// in progress, so noise at a zero crossing no longer splits a swing.
//
// Raw mode leaves all of that out: the rate changed with libsoxr and the
// samples quantised, as the plain conversion always did.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sample_source.h"

namespace bandix::cli {

// Which channel of a stereo (or wider) recording becomes the mono signal.
enum class Channel { Mix, Left, Right };

struct FrontEndOptions {
    Channel channel = Channel::Mix;
    bool raw = false;            // the plain conversion, no filters, no hysteresis
    double lowHz = 30;           // the high-pass corner (DC and hum below it; 0: none)
    double highHz = 4000;        // the low-pass corner (the band limit)
    double humHz = 50;           // a notch for the mains hum (0: none)
    double transitionHz = 4000;  // the low-pass's width from pass band to stop band
    double hysteresis = 1.0;     // multiple of the measured noise
    bool invert = false;         // the signal turned upside down
};

// What the front end measured over one stretch of its output, each time it
// set the level and the hysteresis (full scale 1).
struct FrontEndSpan {
    std::uint64_t start = 0;     // the stretch's first output sample
    float level = 0, noise = 0, hysteresis = 0;
};

// Reading a stretch again (a damaged block): the settings the front end
// reads with, its own (0) and after it others, each a change of the own: the
// high-pass and the hum notch left out (a drop-out then keeps its centre
// line), no hysteresis, the polarity turned, a higher high-pass corner, a
// wider band.
inline constexpr int ReadingSettings = 7;
// Setting k (0 .. ReadingSettings - 1) of the own options.
FrontEndOptions ReadingSetting(const FrontEndOptions &own, int setting);
// What setting k changes, in a few German words ("ohne Hochpass").
const char *ReadingSettingName(int setting);

// What the front end measured, over the recording read so far (full scale 1).
struct FrontEndStats {
    bool used = false;           // the front end read the recording
    double level = 0;            // the signal's typical amplitude before the level control
    double noise = 0;            // the noise's standard deviation, same scale
    double hysteresis = 0;       // the mean hysteresis used, same scale
    double snrDb = 0;            // signal power over noise power
    std::vector<FrontEndSpan> spans;   // every stretch's figures, when kept (RecordingSource::keepSpans)
};

// The figures over the output samples from..to (the spans that begin
// there; `used` false when none does).
FrontEndStats StatsBetween(const FrontEndStats &stats, std::uint64_t from, std::uint64_t to);

// For tests and measurements: false makes the chain compute as on a
// processor without AVX2 (as the page does), true (the default) lets it use
// AVX2 where the processor has it. The samples come out the same either way.
void UseWideVectors(bool use);

// The lowest and highest sample rates accepted.
inline constexpr int LowestRate = 4000;
inline constexpr int HighestRate = 384000;
// The most channels a recording may have.
inline constexpr int MostChannels = 1024;

// True when the front end takes frames at `rate` (it lies in LowestRate..
// HighestRate and, in a build without libsoxr, has a small fraction to 22050 Hz).
bool FrontEndTakesRate(int rate);

// Where the front end's frames come from: interleaved samples of channels()
// channels at rate() Hz, full scale 1.0 as float or 32768 as 16-bit integers.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual int rate() const = 0;
    virtual int channels() const = 0;
    // The number of frames, 0 when unknown.
    virtual std::uint64_t frames() const = 0;
    // The samples are whole 16-bit values (8- and 16-bit recordings): read
    // them with readShort, which needs no check for non-finite values.
    virtual bool shortSamples() const { return false; }
    // Up to `count` frames into `dest`; fewer only at the end (0: no more).
    virtual std::size_t readFloat(float *dest, std::size_t count) = 0;
    virtual std::size_t readShort(std::int16_t *dest, std::size_t count);
    // Back to the first frame; false when that is not possible.
    virtual bool rewind() = 0;
    // A second reader of the same frames beginning at `frame`, for reading a
    // stretch again while this one stays where it is; nullptr when there is none.
    virtual std::unique_ptr<FrameReader> openAt(std::uint64_t frame) const {
        (void)frame;
        return nullptr;
    }
    // A read failed: the frames ended early.
    virtual bool failed() const { return false; }
    // The frames come from a mapping of the file, not through libsndfile.
    virtual bool mapped() const { return false; }
};

// How OpenSoundFile reads a recording that libsndfile opens.
enum class SoundFileAccess {
    // A plain wave file of 8-, 24- or 32-bit PCM or of floats over a mapping
    // of its samples, when the mapping gives the frames libsndfile gives;
    // every other file through libsndfile (16-bit PCM too: libsndfile's read
    // copies its samples straight into the reader's block, which is as fast).
    Mapped,
    Libsndfile,   // every file through libsndfile
};

// The recording at `path` as libsndfile reads it; nullptr with the German
// message (as RecordingSource::open) when it cannot be opened.
std::unique_ptr<FrameReader> OpenSoundFile(const std::string &path, std::string &message, int &errorCode,
                                           SoundFileAccess access = SoundFileAccess::Mapped);

class RecordingSource final : public SampleSource {
public:
    ~RecordingSource() override;
    RecordingSource(const RecordingSource &) = delete;
    RecordingSource &operator=(const RecordingSource &) = delete;

    // Opens the recording; nullptr with the German message (the wave error
    // message of ErrInvalidHandle or ErrNotSupported, `errorCode` set) when
    // it cannot be opened or read, or its rate is outside LowestRate..HighestRate.
    static std::unique_ptr<RecordingSource> open(const std::string &path, const FrontEndOptions &options,
                                                 std::string &message, int &errorCode);
    // The same over the frames of any reader; `name` names the recording in messages.
    static std::unique_ptr<RecordingSource> open(std::unique_ptr<FrameReader> reader, const std::string &name,
                                                 const FrontEndOptions &options, std::string &message,
                                                 int &errorCode);

    std::size_t read(std::uint8_t *dest, std::size_t n) override;
    std::uint64_t size() const override;
    std::uint64_t position() const override { return pos_; }
    // Any offset: one behind what was delivered is served from the recent
    // samples kept, one further back by reading again from the start (the
    // reader rewound).
    bool seek(std::uint64_t offset) override;
    // True unless the plain conversion (raw) is read.
    bool throughFrontEnd() const override;
    // ReadingSettings, except in raw mode (1).
    int settings() const override;
    // Another setting reads the stretch through a chain of its own over a
    // second reader (FrameReader::openAt) from a little before `from`; from
    // `until` on the samples come from the own chain again, as they came
    // before. False when the reader cannot be opened again.
    bool readAgain(std::uint64_t from, std::uint64_t until, int setting) override;

    FrontEndStats stats() const;
    // From now on stats() also lists every stretch's figures (for looking
    // at parts of a recording read whole; they grow with its length).
    void keepSpans();
    const FrontEndOptions &options() const;
    // A read failure (or an allocation failure) ended the samples early.
    bool failed() const;

    struct Chain;

private:
    explicit RecordingSource(std::unique_ptr<Chain> chain);
    bool produce();     // the next block of output; false at the end
    void restart();
    bool produceAgain();   // the next block of the stretch read again

    std::unique_ptr<Chain> chain_;
    std::vector<std::uint8_t> recent_;   // a ring of the last samples produced
    std::uint64_t produced_ = 0;         // samples produced so far
    std::uint64_t pos_ = 0;              // the next sample to deliver
    bool ended_ = false;
    // A stretch read again with another setting: its chain, the output index
    // of that chain's last block, and where the own samples take over.
    std::unique_ptr<Chain> again_;
    std::uint64_t againBase_ = 0;
    std::uint64_t againUntil_ = 0;
};

// The chain fed by hand, for frames that come as they come (a microphone, a
// recording decoded elsewhere): the output does not depend on how the frames
// are split between the calls, and equals RecordingSource's over the same frames.
class FrontEnd {
public:
    ~FrontEnd();
    FrontEnd(const FrontEnd &) = delete;
    FrontEnd &operator=(const FrontEnd &) = delete;

    // nullptr with the German message when the rate, the channel count or
    // the options cannot be taken (`name` names the recording in it).
    static std::unique_ptr<FrontEnd> create(int rate, int channels, const FrontEndOptions &options,
                                            const std::string &name, std::string &message, int &errorCode);

    // Interleaved frames in; the samples finished so far appended to `out`.
    void feed(const float *frames, std::size_t count, std::vector<std::uint8_t> &out);
    void feed(const std::int16_t *frames, std::size_t count, std::vector<std::uint8_t> &out);
    // The end of the frames: the rest of the samples appended to `out`.
    void finish(std::vector<std::uint8_t> &out);

    FrontEndStats stats() const;
    bool failed() const;

private:
    FrontEnd() = default;
    void run(std::vector<std::uint8_t> &out);

    std::unique_ptr<RecordingSource::Chain> chain_;
    std::vector<float> pending_;   // the frames of the piece begun
    std::size_t pendingFrames_ = 0;
};

} // namespace bandix::cli
