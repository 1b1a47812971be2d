#include "engine/wave_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/state.h"

namespace bandix {

const std::uint8_t FixedWaveFormat[16] = {
    1, 0,                     // PCM
    1, 0,                     // one channel
    0x22, 0x56, 0x00, 0x00,   // 22050 samples per second
    0x22, 0x56, 0x00, 0x00,   // 22050 bytes per second
    1, 0,                     // block alignment
    8, 0,                     // bits per sample
};

namespace {

std::uint32_t Le32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

void PutLe32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

bool SeekTo(std::FILE *f, std::uint64_t offset) {
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Searches the chunks from `from` up to `limit` for `id`; on success `start`
// is the offset of its data and `size` its declared size.
bool FindChunk(std::FILE *f, std::uint64_t from, std::uint64_t limit, const char *id,
               std::uint64_t &start, std::uint32_t &size) {
    std::uint64_t at = from;
    while (at + 8 <= limit) {
        std::uint8_t head[8];
        if (!SeekTo(f, at) || std::fread(head, 1, 8, f) != 8)
            return false;
        size = Le32(head + 4);
        if (std::memcmp(head, id, 4) == 0) {
            start = at + 8;
            return true;
        }
        at += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
    return false;
}

// Buffered access with a buffer of many wave buffers, so that the file is
// read and written in large pieces.
constexpr std::size_t IoBufferBytes = 256 * 1024;

void UseIoBuffer(std::FILE *f, std::unique_ptr<char[]> &buffer) {
    if (!buffer)
        buffer.reset(new (std::nothrow) char[IoBufferBytes]);
    if (buffer)
        std::setvbuf(f, buffer.get(), _IOFBF, IoBufferBytes);
}

std::uint64_t PhysicalSize(std::FILE *f) {
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(f);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

} // namespace

int WaveFileReader::open(const std::string &path) {
    close();
    // A recording is a regular file: a pipe without a writer or a device
    // would hold the transfer forever.
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return ErrInvalidHandle;
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        ::close(fd);
        return ErrInvalidHandle;
    }
    UseIoBuffer(file_, ioBuffer_);
    auto refuse = [this] {
        close();
        return ErrNotSupported;
    };
    std::uint64_t physical = PhysicalSize(file_);
    std::uint8_t riff[12];
    if (!SeekTo(file_, 0) || std::fread(riff, 1, 12, file_) != 12)
        return refuse();
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return refuse();
    // The chunks are searched inside the RIFF chunk, but never beyond the
    // physical end of a file that was cut off. A RIFF size too small to hold
    // even the form type is the provisional 0 of a recording that was cut off
    // while being written: its chunks go on to the end of the file.
    std::uint32_t riffSize = Le32(riff + 4);
    std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(riffSize);
    if (riffSize < 4 || riffEnd > physical)
        riffEnd = physical;

    std::uint64_t fmtStart;
    std::uint32_t fmtSize;
    if (!FindChunk(file_, 12, riffEnd, "fmt ", fmtStart, fmtSize))
        return refuse();
    if (static_cast<std::int32_t>(fmtSize) < 16)
        return refuse();
    std::uint8_t format[16];
    if (!SeekTo(file_, fmtStart) || std::fread(format, 1, 16, file_) != 16)
        return refuse();
    std::uint64_t afterFmt = fmtStart + fmtSize + (fmtSize & 1);
    if (std::memcmp(format, FixedWaveFormat, 16) != 0)
        return refuse();

    std::uint64_t dataStart;
    std::uint32_t dataSize;
    if (!FindChunk(file_, afterFmt, riffEnd, "data", dataStart, dataSize))
        return refuse();
    dataStart_ = dataStart;
    // The data end where the header says, unless the size is 0 or reaches
    // past the end of the file (a recording cut off while being written).
    std::uint64_t declaredEnd = dataStart + dataSize;
    dataEnd_ = (dataSize == 0 || declaredEnd > physical) ? physical : declaredEnd;
    if (dataEnd_ < dataStart_)
        dataEnd_ = dataStart_;
    pos_ = dataStart_;
    if (!SeekTo(file_, pos_))
        return refuse();
    return 0;
}

std::size_t WaveFileReader::read(std::uint8_t *dest, std::size_t n) {
    if (!file_ || pos_ >= dataEnd_)
        return 0;
    if (n > dataEnd_ - pos_)
        n = static_cast<std::size_t>(dataEnd_ - pos_);
    std::size_t got = std::fread(dest, 1, n, file_);
    if (got < n && std::ferror(file_))
        got = 0;  // a failing read is never taken as data
    pos_ += got;
    return got;
}

bool WaveFileReader::seek(std::uint64_t sampleOffset) {
    if (!file_ || dataStart_ + sampleOffset > dataEnd_)
        return false;
    if (!SeekTo(file_, dataStart_ + sampleOffset))
        return false;
    pos_ = dataStart_ + sampleOffset;
    return true;
}

void WaveFileReader::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

std::size_t MemorySource::read(std::uint8_t *dest, std::size_t n) {
    if (!samples_ || pos_ >= count_)
        return 0;
    n = std::min(n, count_ - pos_);
    std::memcpy(dest, samples_ + pos_, n);
    pos_ += n;
    return n;
}

bool MemorySource::seek(std::uint64_t offset) {
    if (offset > count_)
        return false;
    pos_ = static_cast<std::size_t>(offset);
    return true;
}

WaveFileWriter::~WaveFileWriter() {
    if (file_)
        finish(false);
}

namespace {

// The directory of a path ("." for a name alone) and the name in it.
std::string DirectoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string(1, '.');
    return slash == 0 ? std::string(1, '/') : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int WaveFileWriter::create(const std::string &path, WaveOutputRule rule) {
    if (file_)
        finish(false);
    path_ = path;
    samples_ = 0;
    tooLarge_ = false;
    const bool standardOutput = path == "-" && rule != WaveOutputRule::ReplaceInPlace;
    special_ = standardOutput || IsSpecialFile(path);
    replace_ = rule == WaveOutputRule::ReplaceAtEnd;
    staged_.reset();
    int fd = -1;
    if (standardOutput) {
        fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else if (special_) {
        // A pipe or a device is the target itself: opened, never created,
        // truncated or removed.
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else if (rule == WaveOutputRule::ReplaceInPlace) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } else {
        if (NameOf(path).empty())
            return ErrInvalidHandle;
        staged_ = std::make_unique<StagedFile>();
        if (!staged_->open(DirectoryOf(path))) {
            staged_.reset();
            return ErrInvalidHandle;
        }
        fd = ::dup(staged_->fd());
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (fd < 0 || !(file_ = ::fdopen(fd, "wb"))) {
        if (fd >= 0)
            ::close(fd);
        staged_.reset();
        return ErrInvalidHandle;
    }
    UseIoBuffer(file_, ioBuffer_);
    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 0);  // completed at the end
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    std::memcpy(header + 20, FixedWaveFormat, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, 0);
    if (std::fwrite(header, 1, 44, file_) != 44) {
        finish(false);
        return ErrNotSupported;
    }
    return 0;
}

bool WaveFileWriter::write(const std::uint8_t *samples, std::size_t n) {
    if (!file_)
        return false;
    if (n > WaveFileSampleLimit - samples_) {
        tooLarge_ = true;   // a RIFF file cannot describe it
        return false;
    }
    if (n && std::fwrite(samples, 1, n, file_) != n)
        return false;
    samples_ += n;
    return true;
}

bool WaveFileWriter::finish(bool success) {
    if (!file_)
        return false;
    if (success && samples_ > WaveFileSampleLimit)
        success = false;  // beyond what a RIFF file can describe
    if (success) {
        std::uint32_t n = static_cast<std::uint32_t>(samples_);
        std::uint8_t pad = 0, size[4];
        if (n & 1)
            success = std::fwrite(&pad, 1, 1, file_) == 1;
        // A pipe cannot be sought: its sizes stay 0, which readers take as
        // "up to the end".
        if (std::fflush(file_) != 0)
            success = false;
        const bool seekable = success && fseeko(file_, 0, SEEK_CUR) == 0;
        if (seekable) {
            PutLe32(size, n);
            success = SeekTo(file_, 40) && std::fwrite(size, 1, 4, file_) == 4;
            PutLe32(size, 36 + n + (n & 1));
            success = success && SeekTo(file_, 4) && std::fwrite(size, 1, 4, file_) == 4;
        } else if (success && !special_) {
            success = false;
        }
    }
    if (std::fclose(file_) != 0)
        success = false;
    file_ = nullptr;
    if (staged_) {
        if (success)
            success = staged_->commitAs(NameOf(path_), replace_);
        else
            staged_->discard();
        staged_.reset();
    } else if (!success && !special_) {
        std::remove(path_.c_str());
    }
    return success;
}

} // namespace bandix
