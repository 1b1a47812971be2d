// The wave file endpoint: RIFF/WAVE, PCM, 22050 Hz, 8 bits, one channel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/safe_file.h"
#include "engine/state.h"
#include "engine/sample_source.h"

namespace bandix {

inline constexpr int SampleRate = 22050;

// The only format read and written: PCM, mono, 22050 Hz, 8 bits.
extern const std::uint8_t FixedWaveFormat[16];

class WaveFileReader final : public SampleSource {
public:
    WaveFileReader() = default;
    WaveFileReader(const WaveFileReader &) = delete;
    WaveFileReader &operator=(const WaveFileReader &) = delete;
    ~WaveFileReader() { close(); }

    // Opens and checks the file and enters its data chunk. 0 on success,
    // ErrInvalidHandle (5) when it cannot be opened, ErrNotSupported (8) for
    // a wrong structure or format; the file is closed on error.
    int open(const std::string &path);
    // Up to n samples; 0 at the end of the data. A read error is an end.
    std::size_t read(std::uint8_t *dest, std::size_t n) override;
    void close();

    // Number of samples the reader will deliver in all, and so far.
    std::uint64_t dataBytes() const { return dataEnd_ - dataStart_; }
    std::uint64_t size() const override { return dataBytes(); }
    std::uint64_t position() const override { return pos_ - dataStart_; }
    // Moves to a sample offset inside the data (for going on where a
    // previous receive stopped reading).
    bool seek(std::uint64_t sampleOffset) override;

private:
    std::FILE *file_ = nullptr;
    std::unique_ptr<char[]> ioBuffer_;
    std::uint64_t dataStart_ = 0, dataEnd_ = 0, pos_ = 0;
};

class WaveFileWriter {
public:
    WaveFileWriter() = default;
    WaveFileWriter(const WaveFileWriter &) = delete;
    WaveFileWriter &operator=(const WaveFileWriter &) = delete;
    ~WaveFileWriter();

    // Creates the file as `rule` says (for a pipe or a device: opens it; "-"
    // under the command line's rules is standard output) and
    // writes the header up to the start of the data chunk. 0,
    // ErrInvalidHandle or ErrNotSupported (what it created is then removed).
    int create(const std::string &path, WaveOutputRule rule = WaveOutputRule::ReplaceInPlace);
    // False on a write error, and for samples beyond WaveFileSampleLimit
    // (nothing of them is written).
    bool write(const std::uint8_t *samples, std::size_t n);
    // Writes the true chunk sizes and the pad byte (where the target can be
    // sought; a pipe keeps the sizes 0, "to the end of the data"); closes the
    // file and, for a new file, renames it into place. When it fails, or
    // `success` is false, what it created is removed: the temporary file, or
    // the file replaced in place; a pipe or device is never removed.
    bool finish(bool success);
    std::uint64_t samplesWritten() const { return samples_; }
    // The last write was refused because the file would hold too many samples.
    bool tooLarge() const { return tooLarge_; }

private:
    std::FILE *file_ = nullptr;
    std::unique_ptr<char[]> ioBuffer_;
    std::string path_;
    std::uint64_t samples_ = 0;
    bool special_ = false;      // a pipe or a device: written directly, never removed
    bool replace_ = false;      // the temporary file replaces an existing one
    bool tooLarge_ = false;
    std::unique_ptr<StagedFile> staged_;   // a new file under its temporary name
};

} // namespace bandix
