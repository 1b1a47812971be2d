// The front end's reader for files: whatever libsndfile reads.
#include <sndfile.h>

#include <cstdio>
#include <string>

#include "convert/convert.h"
#include "convert/front_end.h"
#include "engine/wave_file.h"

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
        std::unique_ptr<FrameReader> other = OpenSoundFile(path_, message, code);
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

} // namespace

std::unique_ptr<FrameReader> OpenSoundFile(const std::string &path, std::string &message, int &errorCode) {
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
