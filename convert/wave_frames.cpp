/*
 * Parses a RIFF/WAVE header into a WaveLayout, then reads whole frames through stdio into a byte
 * buffer and converts them to float or 16-bit samples. OpenWaveFrames runs ReadWaveLayout and
 * hands the same handle to a WaveFrames, which must be rewound first because parsing leaves the
 * position elsewhere. From then on reads are sequential, with the frame counter and the file
 * position moving together. The conversions take plain bytes and know nothing of files, so that a
 * mapping can feed them as well.
 */
#include "convert/wave_frames.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "convert/convert.h"
#include "engine/state.h"

namespace bandix::cli {
namespace {

constexpr std::uint16_t FormatPcm = 1, FormatFloat = 3, FormatExtensible = 0xFFFE;

std::uint16_t Word(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: as an int, a top byte of 0x80 or more would run into the
// sign bit.
std::uint32_t Long(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Between calls the file stands at start + at_ * frameBytes(). fetch() never seeks, so whatever
// moves at_ otherwise must move the file too.
class WaveFrames final : public FrameReader {
public:
    // Takes ownership of `file`, which must stand at the first frame before anything is read.
    WaveFrames(std::FILE *file, const WaveLayout &layout, const std::string &path)
        : file_(file), layout_(layout), path_(path) {}

    int rate() const override { return layout_.rate; }
    int channels() const override { return layout_.channels; }
    std::uint64_t frames() const override { return layout_.frames; }
    bool shortSamples() const override { return !layout_.isFloat && layout_.bytes <= 2; }

    std::size_t readFloat(float *dest, std::size_t count) override {
        const std::size_t n = fetch(count);
        WaveSamplesToFloat(raw_.data(), n * static_cast<std::size_t>(layout_.channels), layout_, dest);
        return n;
    }
    // Only for layouts where shortSamples() holds: the conversion takes any width but one byte as
    // two.
    std::size_t readShort(std::int16_t *dest, std::size_t count) override {
        const std::size_t n = fetch(count);
        WaveSamplesToShort(raw_.data(), n * static_cast<std::size_t>(layout_.channels), layout_, dest);
        return n;
    }
    bool rewind() override {
        failed_ = false;
        at_ = 0;
        return std::fseek(file_.get(), static_cast<long>(layout_.start), SEEK_SET) == 0;
    }
    bool failed() const override { return failed_; }
    // The new reader has its own handle and so its own position; the layout is carried over, not
    // parsed again. For 6-byte frames starting at byte 44, frame 100 lies at 44 + 600 = 644.
    std::unique_ptr<FrameReader> openAt(std::uint64_t frame) const override {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path_.c_str(), "rb"));
        // A frame past the end gives a reader at the end, and keeps at_ within the unsigned
        // subtraction in fetch().
        frame = std::min(frame, layout_.frames);
        if (!file || std::fseek(file.get(), static_cast<long>(layout_.start + frame * layout_.frameBytes()),
                                SEEK_SET) != 0)
            return nullptr;
        auto other = std::make_unique<WaveFrames>(file.release(), layout_, path_);
        other->at_ = frame;
        return other;
    }

private:
    // The next frames' bytes into raw_; the number of whole frames read.
    std::size_t fetch(std::size_t count) {
        const std::size_t frameBytes = layout_.frameBytes();
        // With 1000 frames and at_ at 900, a request for 256 becomes 100, so chunks after the
        // samples are never read as sound.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, layout_.frames - at_));
        raw_.resize(count * frameBytes);
        // The division drops a partial frame: 20 bytes of 6-byte frames count as 3.
        const std::size_t got = count ? std::fread(raw_.data(), 1, raw_.size(), file_.get()) / frameBytes : 0;
        // A short read without a stream error is merely the end of the file, not a failure.
        if (got < count && std::ferror(file_.get()))
            failed_ = true;
        at_ += got;
        return got;
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    WaveLayout layout_;
    std::uint64_t at_ = 0;
    std::string path_;
    std::vector<std::uint8_t> raw_;
    bool failed_ = false;
};

} // namespace

void WaveSamplesToFloat(const std::uint8_t *p, std::size_t samples, const WaveLayout &layout, float *dest) {
    if (samples == 0)
        return;   // (nothing read: `p` may be null)
    // Float samples are not clipped: values beyond 1.0 pass through.
    if (layout.isFloat) {
        if (layout.bytes == 4) {
            std::memcpy(dest, p, samples * 4);
        } else {
            for (std::size_t i = 0; i < samples; ++i, p += 8) {
                double v;
                std::memcpy(&v, p, 8);
                dest[i] = static_cast<float>(v);
            }
        }
        return;
    }
    switch (layout.bytes) {
    // Unsigned bytes centred on 0x80: 0 gives -1.0, 255 gives 127/128.
    case 1:
        for (std::size_t i = 0; i < samples; ++i)
            dest[i] = static_cast<float>(p[i] - 0x80) * (1.0f / 128.0f);
        break;
    case 2:
        for (std::size_t i = 0; i < samples; ++i, p += 2)
            dest[i] = static_cast<float>(static_cast<std::int16_t>(Word(p))) * (1.0f / 32768.0f);
        break;
    case 3: {
        std::size_t i = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Four bytes at a time, the sample in the upper three: one load
            // each, but the last sample is left to the loop below (its
            // fourth byte lies past the samples).
            for (; i + 1 < samples; ++i, p += 3) {
                std::uint32_t u;
                // The fourth byte belongs to the next sample; the shift by 8 drops it and brings
                // this sample's sign to bit 31. Bytes 00 00 40 become 0x40000000, which is 0.5.
                std::memcpy(&u, p, 4);
                dest[i] = static_cast<float>(static_cast<std::int32_t>(u << 8)) * (1.0f / 2147483648.0f);
            }
        }
        // Finishes the last sample on little-endian hosts and does all of them on others.
        for (; i < samples; ++i, p += 3) {
            const std::uint32_t u = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                    static_cast<std::uint32_t>(p[2]) << 24;
            dest[i] = static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
        }
        break;
    }
    // A float holds 24 significant bits, so 32-bit samples are rounded: 0x7FFFFFFF comes out as
    // 1.0.
    default:
        for (std::size_t i = 0; i < samples; ++i, p += 4)
            dest[i] = static_cast<float>(static_cast<std::int32_t>(Long(p))) * (1.0f / 2147483648.0f);
        break;
    }
}

void WaveSamplesToShort(const std::uint8_t *p, std::size_t samples, const WaveLayout &layout, std::int16_t *dest) {
    if (layout.bytes == 1) {
        for (std::size_t i = 0; i < samples; ++i)
            dest[i] = static_cast<std::int16_t>((p[i] - 0x80) * 256);
    } else if constexpr (std::endian::native == std::endian::little) {
        // An empty buffer may give a null `p`, which memcpy must not get even for zero bytes.
        if (samples > 0)
            std::memcpy(dest, p, samples * 2);
    } else {
        for (std::size_t i = 0; i < samples; ++i, p += 2)
            dest[i] = static_cast<std::int16_t>(Word(p));
    }
}

// Walks the chunks until "data", which must come after "fmt ". `layout` is written only on
// success.
bool ReadWaveLayout(std::FILE *file, WaveLayout &layout) {
    std::uint8_t head[12];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(head, 1, 12, file) != 12 ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    if (end < 0)
        return false;
    const auto fileSize = static_cast<std::uint64_t>(end);
    std::uint64_t at = 12;
    int rate = 0, channels = 0, bits = 0;
    bool isFloat = false, haveFormat = false;
    for (;;) {
        std::uint8_t chunk[8];
        if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, file) != 8)
            return false;
        // Held in 64 bits so that adding a chunk size near 4 GiB to an offset does not wrap.
        const std::uint64_t size = Long(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::uint8_t fmt[40] = {};
            // Longer format chunks are read only up to 40 bytes.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof fmt));
            if (size < 16 || std::fread(fmt, 1, want, file) != want)
                return false;
            std::uint16_t tag = Word(fmt);
            if (tag == FormatExtensible) {
                // The sub-format's first two bytes are the plain tag (the GUID's rest is fixed).
                if (size < 40 || Word(fmt + 16) < 22)
                    return false;
                tag = Word(fmt + 24);
            }
            channels = Word(fmt + 2);
            rate = static_cast<int>(std::min<std::uint32_t>(Long(fmt + 4), 0x7FFFFFFF));
            bits = Word(fmt + 14);
            const unsigned align = Word(fmt + 12);
            isFloat = tag == FormatFloat;
            // The block size must match the packed sample width, such as 2 * 24 / 8 = 6, since all
            // offsets are computed from it. Together with the channel check this also keeps
            // frameBytes() above zero for the division below.
            const bool known = (tag == FormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                               (isFloat && (bits == 32 || bits == 64));
            if (!known || channels < 1 || align != static_cast<unsigned>(channels * bits / 8))
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return false;
            // The chunk's header was read in full, so `start` is at most the file size and the
            // subtraction below cannot wrap.
            const std::uint64_t start = at + 8;
            // A size of 0 or past the end (a recording cut short, or written
            // to a pipe): the data go to the end of the file.
            const std::uint64_t bytes = size == 0 || start + size > fileSize ? fileSize - start : size;
            layout.rate = rate;
            layout.channels = channels;
            layout.bytes = bits / 8;
            layout.isFloat = isFloat;
            layout.start = start;
            layout.frames = bytes / layout.frameBytes();
            return true;
        }
        // Chunks are padded to even length: a size of 5 advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
        if (at >= fileSize)
            return false;
    }
}

std::unique_ptr<FrameReader> OpenWaveFrames(const std::string &path, std::string &message, int &errorCode) {
    message.clear();
    errorCode = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    // Sets code and message together, so each nullptr returned here explains itself.
    auto refuse = [&](int code) -> std::unique_ptr<FrameReader> {
        errorCode = code;
        message = WaveErrorMessage(code, path);
        return nullptr;
    };
    if (!file)
        return refuse(ErrInvalidHandle);
    WaveLayout layout;
    if (!ReadWaveLayout(file.get(), layout))
        return refuse(ErrNotSupported);
    auto reader = std::make_unique<WaveFrames>(file.release(), layout, path);
    if (!reader->rewind())
        return refuse(ErrNotSupported);
    return reader;
}

} // namespace bandix::cli
