// The wave file endpoint: RIFF/WAVE, PCM, 22050 Hz, 8 bits, one channel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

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

    // Creates the file (replacing one of that name) and writes the header up
    // to the start of the data chunk. 0, ErrInvalidHandle or ErrNotSupported
    // (the file is then removed).
    int create(const std::string &path);
    bool write(const std::uint8_t *samples, std::size_t n);
    // Writes the true chunk sizes and the pad byte; closes the file. When it
    // fails, or `success` is false, the file is removed. Returns the outcome.
    bool finish(bool success);
    std::uint64_t samplesWritten() const { return samples_; }

private:
    std::FILE *file_ = nullptr;
    std::unique_ptr<char[]> ioBuffer_;
    std::string path_;
    std::uint64_t samples_ = 0;
};

} // namespace bandix
