#include "convert/wave_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/convert.h"
#include "engine/state.h"

namespace bandix::cli {
namespace {

constexpr std::uint16_t FormatPcm = 1, FormatFloat = 3, FormatExtensible = 0xFFFE;

std::uint16_t Word(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Long(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

class WaveFrames final : public FrameReader {
public:
    WaveFrames(std::FILE *file, int rate, int channels, int bits, bool isFloat, std::uint64_t start,
               std::uint64_t frames, const std::string &path)
        : file_(file), rate_(rate), channels_(channels), bytes_(bits / 8), float_(isFloat), start_(start),
          frames_(frames), path_(path) {}

    int rate() const override { return rate_; }
    int channels() const override { return channels_; }
    std::uint64_t frames() const override { return frames_; }
    bool shortSamples() const override { return !float_ && bytes_ <= 2; }

    std::size_t readFloat(float *dest, std::size_t count) override {
        const std::size_t n = fetch(count);
        const std::size_t samples = n * static_cast<std::size_t>(channels_);
        const std::uint8_t *p = raw_.data();
        for (std::size_t i = 0; i < samples; ++i, p += bytes_)
            dest[i] = toFloat(p);
        return n;
    }
    std::size_t readShort(std::int16_t *dest, std::size_t count) override {
        const std::size_t n = fetch(count);
        const std::size_t samples = n * static_cast<std::size_t>(channels_);
        const std::uint8_t *p = raw_.data();
        for (std::size_t i = 0; i < samples; ++i, p += bytes_)
            dest[i] = bytes_ == 1 ? static_cast<std::int16_t>((p[0] - 0x80) * 256)
                                  : static_cast<std::int16_t>(Word(p));
        return n;
    }
    bool rewind() override {
        failed_ = false;
        at_ = 0;
        return std::fseek(file_.get(), static_cast<long>(start_), SEEK_SET) == 0;
    }
    bool failed() const override { return failed_; }
    std::unique_ptr<FrameReader> openAt(std::uint64_t frame) const override {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path_.c_str(), "rb"));
        const std::uint64_t frameBytes = static_cast<std::uint64_t>(bytes_) * static_cast<std::uint64_t>(channels_);
        frame = std::min(frame, frames_);
        if (!file || std::fseek(file.get(), static_cast<long>(start_ + frame * frameBytes), SEEK_SET) != 0)
            return nullptr;
        auto other = std::make_unique<WaveFrames>(file.release(), rate_, channels_, 8 * bytes_, float_, start_, frames_,
                                                  path_);
        other->at_ = frame;
        return other;
    }

private:
    // The next frames' bytes into raw_; the number of whole frames read.
    std::size_t fetch(std::size_t count) {
        const std::size_t frameBytes = static_cast<std::size_t>(bytes_) * static_cast<std::size_t>(channels_);
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, frames_ - at_));
        raw_.resize(count * frameBytes);
        const std::size_t got = count ? std::fread(raw_.data(), 1, raw_.size(), file_.get()) / frameBytes : 0;
        if (got < count && std::ferror(file_.get()))
            failed_ = true;
        at_ += got;
        return got;
    }
    // As libsndfile scales: integers by the power of two of their width.
    float toFloat(const std::uint8_t *p) const {
        if (float_) {
            if (bytes_ == 4) {
                float v;
                std::memcpy(&v, p, 4);
                return v;
            }
            double v;
            std::memcpy(&v, p, 8);
            return static_cast<float>(v);
        }
        switch (bytes_) {
        case 1:
            return static_cast<float>(p[0] - 0x80) * (1.0f / 128.0f);
        case 2:
            return static_cast<float>(static_cast<std::int16_t>(Word(p))) * (1.0f / 32768.0f);
        case 3: {
            const std::uint32_t u = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                    static_cast<std::uint32_t>(p[2]) << 24;
            return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
        }
        default:
            return static_cast<float>(static_cast<std::int32_t>(Long(p))) * (1.0f / 2147483648.0f);
        }
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    int rate_, channels_, bytes_;
    bool float_;
    std::uint64_t start_, frames_, at_ = 0;
    std::string path_;
    std::vector<std::uint8_t> raw_;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<FrameReader> OpenWaveFrames(const std::string &path, std::string &message, int &errorCode) {
    message.clear();
    errorCode = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    auto refuse = [&](int code) -> std::unique_ptr<FrameReader> {
        errorCode = code;
        message = WaveErrorMessage(code, path);
        return nullptr;
    };
    if (!file)
        return refuse(ErrInvalidHandle);
    std::uint8_t head[12];
    if (std::fread(head, 1, 12, file.get()) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return refuse(ErrNotSupported);
    std::fseek(file.get(), 0, SEEK_END);
    const long end = std::ftell(file.get());
    if (end < 0)
        return refuse(ErrNotSupported);
    const auto fileSize = static_cast<std::uint64_t>(end);
    std::uint64_t at = 12;
    int rate = 0, channels = 0, bits = 0;
    bool isFloat = false, haveFormat = false;
    for (;;) {
        std::uint8_t chunk[8];
        if (std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, file.get()) != 8)
            return refuse(ErrNotSupported);
        const std::uint64_t size = Long(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::uint8_t fmt[40] = {};
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof fmt));
            if (size < 16 || std::fread(fmt, 1, want, file.get()) != want)
                return refuse(ErrNotSupported);
            std::uint16_t tag = Word(fmt);
            if (tag == FormatExtensible) {
                // The sub-format's first two bytes are the plain tag (the GUID's rest is fixed).
                if (size < 40 || Word(fmt + 16) < 22)
                    return refuse(ErrNotSupported);
                tag = Word(fmt + 24);
            }
            channels = Word(fmt + 2);
            rate = static_cast<int>(std::min<std::uint32_t>(Long(fmt + 4), 0x7FFFFFFF));
            bits = Word(fmt + 14);
            const unsigned align = Word(fmt + 12);
            isFloat = tag == FormatFloat;
            const bool known = (tag == FormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                               (isFloat && (bits == 32 || bits == 64));
            if (!known || channels < 1 || align != static_cast<unsigned>(channels * bits / 8))
                return refuse(ErrNotSupported);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return refuse(ErrNotSupported);
            const std::uint64_t start = at + 8;
            // A size of 0 or past the end (a recording cut short, or written
            // to a pipe): the data go to the end of the file.
            std::uint64_t bytes = size == 0 || start + size > fileSize ? fileSize - start : size;
            const auto frameBytes = static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bits / 8);
            auto reader = std::make_unique<WaveFrames>(file.release(), rate, channels, bits, isFloat, start,
                                                       bytes / frameBytes, path);
            if (!reader->rewind())
                return refuse(ErrNotSupported);
            return reader;
        }
        at += 8 + size + (size & 1);
        if (at >= fileSize)
            return refuse(ErrNotSupported);
    }
}

} // namespace bandix::cli
