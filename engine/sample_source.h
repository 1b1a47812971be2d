// A source of samples in the fixed format (22050 Hz, 8 bits unsigned, one
// channel) for a receive from a recording: the wave file itself, samples in
// memory, or a front end that converts any recording while it is read. The
// engine's file endpoint reads through this interface; an owner that sets
// WaveInputSource hands the receive its own source.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bandix {

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Up to n samples; 0 at the end of the recording (a read error is an end).
    virtual std::size_t read(std::uint8_t *dest, std::size_t n) = 0;
    // The number of samples the source delivers in all; an estimate where
    // the source cannot know it before the end (0: not known).
    virtual std::uint64_t size() const = 0;
    // The offset of the next sample read.
    virtual std::uint64_t position() const = 0;
    // Moves to a sample offset (for going on where a previous receive
    // stopped reading). False when the offset cannot be reached. Ends a
    // reading again (below): from the offset on the source reads with its
    // own setting.
    virtual bool seek(std::uint64_t offset) = 0;
    // True when the samples come out of the front end's filters (a converted
    // recording): their band limit shifts the edges of a half-wave after a
    // much longer or shorter one, which the decoders may allow for. The
    // fixed format read as it is keeps the exact thresholds.
    virtual bool throughFrontEnd() const { return false; }

    // Reading a stretch again with another setting, as if the tape had been
    // played once more (a recording that a front end converts): the number
    // of settings the source can read with, its own included (1: only its
    // own; the samples would come out the same).
    virtual int settings() const { return 1; }
    // The samples from `from` on come again, read with setting k (1 ..
    // settings() - 1, 0: the own setting) up to `until`, and from `until` on
    // as they came before. The next read starts at `from`. False, with
    // nothing changed, when the stretch cannot be read again.
    virtual bool readAgain(std::uint64_t from, std::uint64_t until, int setting) {
        (void)from, (void)until, (void)setting;
        return false;
    }
};

// Samples already in the fixed format, in memory that outlives the source.
class MemorySource final : public SampleSource {
public:
    MemorySource() = default;
    MemorySource(const std::uint8_t *samples, std::size_t count) : samples_(samples), count_(count) {}
    std::size_t read(std::uint8_t *dest, std::size_t n) override;
    std::uint64_t size() const override { return count_; }
    std::uint64_t position() const override { return pos_; }
    bool seek(std::uint64_t offset) override;

private:
    const std::uint8_t *samples_ = nullptr;
    std::size_t count_ = 0, pos_ = 0;
};

} // namespace bandix
