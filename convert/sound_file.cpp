// The front end's reader for files: whatever libsndfile reads, and plain
// PCM and float wave files over a mapping of their samples.
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/front_end.h"
#include "convert/wave_frames.h"
#include "engine/wave_file.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define BANDIX_MAPPED_WAVE 1
#endif

namespace bandix::cli {
namespace {

struct SndFileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};

class SoundFileReader final : public FrameReader {
public:
    SoundFileReader(SNDFILE *file, const SF_INFO &info, const std::string &path)
        : file_(file), info_(info), path_(path) {
        const int sub = info.format & SF_FORMAT_SUBMASK;
        short_ = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
    }
    int rate() const override { return info_.samplerate; }
    int channels() const override { return info_.channels; }
    std::uint64_t frames() const override { return info_.frames > 0 ? static_cast<std::uint64_t>(info_.frames) : 0; }
    bool shortSamples() const override { return short_; }
    std::size_t readFloat(float *dest, std::size_t count) override {
        return done(sf_readf_float(file_.get(), dest, static_cast<sf_count_t>(count)));
    }
    std::size_t readShort(std::int16_t *dest, std::size_t count) override {
        return done(sf_readf_short(file_.get(), dest, static_cast<sf_count_t>(count)));
    }
    bool rewind() override {
        failed_ = false;
        return sf_seek(file_.get(), 0, SEEK_SET) == 0;
    }
    bool failed() const override { return failed_; }
    std::unique_ptr<FrameReader> openAt(std::uint64_t frame) const override {
        std::string message;
        int code = 0;
        std::unique_ptr<FrameReader> other = OpenSoundFile(path_, message, code, SoundFileAccess::Libsndfile);
        if (!other || other->rate() != rate() || other->channels() != channels() ||
            (frame > 0 && sf_seek(static_cast<SoundFileReader &>(*other).file_.get(), static_cast<sf_count_t>(frame),
                                  SEEK_SET) < 0))
            return nullptr;
        return other;
    }

private:
    std::size_t done(sf_count_t got) {
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
            failed_ = true;
        return 0;
    }

    std::unique_ptr<SNDFILE, SndFileCloser> file_;
    SF_INFO info_;
    std::string path_;
    bool short_ = false;
    bool failed_ = false;
};

#if defined(BANDIX_MAPPED_WAVE)

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// A wave file's samples read straight from the page cache: a window of the
// file mapped at a time, so that what the process holds stays the window
// whatever the recording's length, and no read copies the samples first.
class MappedWave final : public FrameReader {
public:
    static constexpr std::uint64_t Window = std::uint64_t{1} << 21;   // bytes mapped at a time

    MappedWave(std::FILE *file, const WaveLayout &layout, const std::string &path)
        : file_(file), layout_(layout), path_(path),
          page_(static_cast<std::uint64_t>(std::max(4096L, sysconf(_SC_PAGESIZE)))) {}
    ~MappedWave() override { unmap(); }
    MappedWave(const MappedWave &) = delete;
    MappedWave &operator=(const MappedWave &) = delete;

    // The wave file at `path`, when ReadWaveLayout takes it and the window
    // holds a whole frame; nullptr else.
    static std::unique_ptr<MappedWave> open(const std::string &path) {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        WaveLayout layout;
        if (!file || !ReadWaveLayout(file.get(), layout) || layout.frameBytes() > Window / 2)
            return nullptr;
        return std::make_unique<MappedWave>(file.release(), layout, path);
    }

    const WaveLayout &layout() const { return layout_; }
    int rate() const override { return layout_.rate; }
    int channels() const override { return layout_.channels; }
    std::uint64_t frames() const override { return layout_.frames; }
    bool shortSamples() const override { return !layout_.isFloat && layout_.bytes <= 2; }
    bool mapped() const override { return true; }

    std::size_t readFloat(float *dest, std::size_t count) override {
        return convert(count, [&](const std::uint8_t *p, std::size_t samples, std::size_t done) {
            WaveSamplesToFloat(p, samples, layout_, dest + done);
        });
    }
    std::size_t readShort(std::int16_t *dest, std::size_t count) override {
        if (!shortSamples())
            return 0;
        return convert(count, [&](const std::uint8_t *p, std::size_t samples, std::size_t done) {
            WaveSamplesToShort(p, samples, layout_, dest + done);
        });
    }
    bool rewind() override {
        failed_ = false;
        at_ = 0;
        return true;
    }
    bool failed() const override { return failed_; }
    std::unique_ptr<FrameReader> openAt(std::uint64_t frame) const override {
        std::unique_ptr<MappedWave> other = open(path_);
        if (!other || other->layout_.rate != layout_.rate || other->layout_.channels != layout_.channels ||
            other->layout_.bytes != layout_.bytes || other->layout_.isFloat != layout_.isFloat ||
            other->layout_.start != layout_.start)
            return nullptr;
        other->at_ = std::min(frame, other->layout_.frames);
        return other;
    }

    // Reads from `frame` on, for comparing with libsndfile; the position is
    // left at the first frame.
    std::size_t readFloatAt(std::uint64_t frame, float *dest, std::size_t count) {
        at_ = frame;
        const std::size_t n = readFloat(dest, count);
        at_ = 0;
        return n;
    }

private:
    // Up to `count` frames from at_ on in the mapped window (mapping the
    // next one when at_ has left it): their first byte and, in `got`, how
    // many; nullptr at the end or when the file cannot be mapped (then failed()).
    const std::uint8_t *next(std::size_t count, std::size_t &got) {
        got = 0;
        if (at_ >= layout_.frames || count == 0)
            return nullptr;
        const std::uint64_t frameBytes = layout_.frameBytes();
        const std::uint64_t pos = layout_.start + at_ * frameBytes;
        if (!map_ || pos < mapStart_ || pos + frameBytes > mapStart_ + mapLength_) {
            if (!mapAt(pos))
                return nullptr;
        }
        const std::uint64_t inWindow = (mapStart_ + mapLength_ - pos) / frameBytes;
        got = static_cast<std::size_t>(std::min<std::uint64_t>({count, inWindow, layout_.frames - at_}));
        const std::uint8_t *p = map_ + (pos - mapStart_);
        prefetch(p + got * frameBytes, got * frameBytes);
        return p;
    }

    // Asks for the next frames' bytes while the frames given now are worked
    // on: the mapping's pages lie apart in memory, and the processor does
    // not find them by itself in time. One byte of each page is read (that
    // a prefetch does not stop at a page not yet in the address cache).
    void prefetch(const std::uint8_t *from, std::size_t bytes) {
        const auto room = static_cast<std::size_t>(map_ + mapLength_ - from);
        const std::uint8_t *end = from + std::min(bytes, room);
#if defined(__GNUC__)
        for (const std::uint8_t *p = from; p < end; p += 64)
            __builtin_prefetch(p);
#endif
        unsigned sink = 0;
        for (const std::uint8_t *p = from; p < end; p += 4096)
            sink += *static_cast<const volatile std::uint8_t *>(p);
        touched_ += sink;
    }

    // Maps the window that begins on the page holding byte `pos`.
    bool mapAt(std::uint64_t pos) {
        unmap();
        const std::uint64_t dataEnd = layout_.start + layout_.frames * layout_.frameBytes();
        const std::uint64_t begin = pos / page_ * page_;
        const std::uint64_t length = std::min(Window, dataEnd - begin);
        struct stat st {};
        // A file cut short since it was opened ends the frames there (a
        // mapping past its end would fault when read).
        if (fstat(fileno(file_.get()), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < begin + length) {
            failed_ = true;
            return false;
        }
        int flags = MAP_SHARED;
#if defined(MAP_POPULATE)
        flags |= MAP_POPULATE;   // the window's pages at once, not a fault each
#endif
        void *m = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, flags, fileno(file_.get()),
                       static_cast<off_t>(begin));
        if (m == MAP_FAILED) {
            failed_ = true;
            return false;
        }
        madvise(m, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
        map_ = static_cast<const std::uint8_t *>(m);
        mapStart_ = begin;
        mapLength_ = length;
        return true;
    }
    void unmap() {
        if (map_)
            munmap(const_cast<std::uint8_t *>(map_), static_cast<std::size_t>(mapLength_));
        map_ = nullptr;
        mapLength_ = 0;
    }

    template <class Put> std::size_t convert(std::size_t count, Put put) {
        const auto width = static_cast<std::size_t>(layout_.channels);
        std::size_t done = 0;
        while (done < count) {
            std::size_t got = 0;
            const std::uint8_t *p = next(count - done, got);
            if (!p)
                break;
            put(p, got * width, done * width);
            at_ += got;
            done += got;
        }
        return done;
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    WaveLayout layout_;
    std::string path_;
    std::uint64_t page_;
    std::uint64_t at_ = 0;   // the next frame
    const std::uint8_t *map_ = nullptr;
    std::uint64_t mapStart_ = 0, mapLength_ = 0;
    bool failed_ = false;
    unsigned touched_ = 0;   // the bytes read ahead, summed (that the reads are not left out)
};

// The subtype libsndfile names for a layout.
int SubFormat(const WaveLayout &layout) {
    if (layout.isFloat)
        return layout.bytes == 4 ? SF_FORMAT_FLOAT : SF_FORMAT_DOUBLE;
    switch (layout.bytes) {
    case 1: return SF_FORMAT_PCM_U8;
    case 2: return SF_FORMAT_PCM_16;
    case 3: return SF_FORMAT_PCM_24;
    default: return SF_FORMAT_PCM_32;
    }
}

// The same frames bit for bit, read by both from `frame` on.
bool SameFrames(MappedWave &mapped, SNDFILE *file, std::uint64_t frame, std::size_t count) {
    const std::size_t samples = count * static_cast<std::size_t>(mapped.channels());
    std::vector<float> a(samples), b(samples);
    if (sf_seek(file, static_cast<sf_count_t>(frame), SEEK_SET) != static_cast<sf_count_t>(frame))
        return false;
    const sf_count_t got = sf_readf_float(file, b.data(), static_cast<sf_count_t>(count));
    return got == static_cast<sf_count_t>(count) && mapped.readFloatAt(frame, a.data(), count) == count &&
           std::memcmp(a.data(), b.data(), samples * sizeof(float)) == 0;
}

// The mapped reader for a file libsndfile has opened as `info`, when its
// own reading of the layout agrees with libsndfile's in every figure and in
// the first and last frames; nullptr else (libsndfile reads it then).
std::unique_ptr<FrameReader> MapWave(const std::string &path, SNDFILE *file, const SF_INFO &info) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || info.frames <= 0 ||
        (info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG || (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)
        return nullptr;
    std::unique_ptr<MappedWave> mapped = MappedWave::open(path);
    if (!mapped)
        return nullptr;
    const WaveLayout &layout = mapped->layout();
    constexpr std::uint64_t Compared = 256;
    const std::uint64_t frames = layout.frames;
    const bool same = layout.rate == info.samplerate && layout.channels == info.channels &&
                      frames == static_cast<std::uint64_t>(info.frames) &&
                      SubFormat(layout) == (info.format & SF_FORMAT_SUBMASK) &&
                      SameFrames(*mapped, file, 0, static_cast<std::size_t>(std::min(frames, Compared))) &&
                      (frames <= Compared || SameFrames(*mapped, file, frames - Compared, Compared));
    sf_seek(file, 0, SEEK_SET);
    if (!same || mapped->failed())
        return nullptr;
    return mapped;
}

#endif

} // namespace

std::unique_ptr<FrameReader> OpenSoundFile(const std::string &path, std::string &message, int &errorCode,
                                           SoundFileAccess access) {
    message.clear();
    errorCode = 0;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // A file that is not there (or not readable) differs from one that libsndfile does not know.
        std::FILE *probe = std::fopen(path.c_str(), "rb");
        errorCode = probe ? ErrNotSupported : ErrInvalidHandle;
        if (probe)
            std::fclose(probe);
        message = WaveErrorMessage(errorCode, path);
        return nullptr;
    }
    try {
#if defined(BANDIX_MAPPED_WAVE)
        if (access == SoundFileAccess::Mapped) {
            if (std::unique_ptr<FrameReader> mapped = MapWave(path, file, info)) {
                sf_close(file);
                return mapped;
            }
        }
#else
        (void)access;
#endif
        return std::make_unique<SoundFileReader>(file, info, path);
    } catch (...) {
        sf_close(file);
        throw;
    }
}

std::unique_ptr<RecordingSource> RecordingSource::open(const std::string &path, const FrontEndOptions &options,
                                                       std::string &message, int &errorCode) {
    std::unique_ptr<FrameReader> reader = OpenSoundFile(path, message, errorCode);
    if (!reader)
        return nullptr;
    return open(std::move(reader), path, options, message, errorCode);
}

} // namespace bandix::cli
