#include "engine/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

namespace bandix {

namespace {

constexpr int NewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t NewFileMode = 0666;   // less the umask, as any program's files

std::atomic<std::uint32_t> TemporaryCounter{0};

// The temporary files of the StagedFiles open now.
std::mutex StagedMutex;
std::set<std::string> &StagedPaths() {
    static std::set<std::string> paths;
    return paths;
}

void Register(const std::string &path) {
    std::lock_guard<std::mutex> lock(StagedMutex);
    StagedPaths().insert(path);
}

void Unregister(const std::string &path) {
    std::lock_guard<std::mutex> lock(StagedMutex);
    StagedPaths().erase(path);
}

std::string TemporaryName() {
    // Unique enough with the process id; O_EXCL settles any clash.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[64];
    std::snprintf(name, sizeof name, ".bandix-%ld-%u-%04x.tmp", static_cast<long>(::getpid()),
                  TemporaryCounter.fetch_add(1), static_cast<unsigned>(now & 0xFFFF));
    return name;
}

// Renames without replacing: EEXIST when the name is taken.
bool RenameNoReplace(const std::string &from, const std::string &to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno != EMLINK && errno != EPERM && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // Nor hard links (FAT, the browser's in-memory file system): a taken
    // name is refused before the rename, which leaves another program only
    // the moment between the two to take it.
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

std::string JoinFilePath(const std::string &directory, const std::string &name) {
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::string NumberedFileName(const std::string &name, int k) {
    const std::string suffix = k == 0 ? std::string() : "-" + std::to_string(k);
    std::size_t point = name.rfind('.');
    if (point == std::string::npos || point == 0)
        point = name.size();
    std::string stem = name.substr(0, point), extension = name.substr(point);
    // A name may have at most FileNameLimit bytes: the stem is shortened, at
    // a character's beginning, so that the number and the extension fit.
    if (extension.size() + suffix.size() > FileNameLimit / 2)
        extension.clear();
    while (!stem.empty() && stem.size() + suffix.size() + extension.size() > FileNameLimit) {
        // One whole character off the end: its continuation bytes, then its first.
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
            stem.pop_back();
        if (!stem.empty())
            stem.pop_back();
    }
    return stem + suffix + extension;
}

int CreateNewFile(const std::string &path) { return ::open(path.c_str(), NewFileFlags, NewFileMode); }

int CreateNumberedFile(const std::string &directory, std::string &name) {
    for (int k = 0;; ++k) {
        const std::string candidate = NumberedFileName(name, k);
        const int fd = CreateNewFile(JoinFilePath(directory, candidate));
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST || k == 1000000)
            return -1;
    }
}

bool IsSpecialFile(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

namespace {

std::string KindOfSpecial(mode_t mode) {
    if (S_ISDIR(mode))
        return "ein Verzeichnis, keine Datei";
    if (S_ISFIFO(mode))
        return "eine Pipe, keine Datei";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "ein Gerät, keine Datei";
    if (S_ISSOCK(mode))
        return "ein Socket, keine Datei";
    return "keine gewöhnliche Datei";
}

std::string OpenErrorText(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "nicht vorhanden";
    case EACCES:
    case EPERM:
        return "kein Leserecht";
    case ELOOP:
        return "zu viele symbolische Verweise";
    default:
        return "kann nicht geöffnet werden";
    }
}

} // namespace

int OpenRegularFile(const std::string &path, std::string *reason) {
    // Non-blocking, so that opening a pipe without a writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = OpenErrorText(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (reason)
            *reason = KindOfSpecial(info.st_mode);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string RegularFileProblem(const std::string &path) {
    std::string reason;
    const int fd = OpenRegularFile(path, &reason);
    if (fd >= 0)
        ::close(fd);
    return reason;
}

bool WriteAllBytes(int fd, const void *data, std::size_t count) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    while (count > 0) {
        const ssize_t written = ::write(fd, p, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        p += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void RemoveStagedFiles() {
    std::lock_guard<std::mutex> lock(StagedMutex);
    for (const auto &path : StagedPaths())
        ::unlink(path.c_str());
    StagedPaths().clear();
}

bool StagedFile::open(const std::string &directory) {
    discard();
    directory_ = directory;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = JoinFilePath(directory, TemporaryName());
        fd_ = CreateNewFile(temp_);
        if (fd_ >= 0) {
            Register(temp_);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    temp_.clear();
    return false;
}

bool StagedFile::close() {
    if (fd_ < 0)
        return !temp_.empty();
    const int fd = fd_;
    fd_ = -1;
    // A full disk may show only now (a network file system reports it at the close).
    return ::close(fd) == 0;
}

bool StagedFile::commitNumbered(std::string &name) {
    if (!close()) {
        discard();
        return false;
    }
    for (int k = 0;; ++k) {
        const std::string candidate = NumberedFileName(name, k);
        if (RenameNoReplace(temp_, JoinFilePath(directory_, candidate))) {
            name = candidate;
            Unregister(temp_);
            temp_.clear();
            return true;
        }
        if (errno != EEXIST || k == 1000000) {
            discard();
            return false;
        }
    }
}

bool StagedFile::commitAs(const std::string &name, bool replace) {
    if (!close()) {
        discard();
        return false;
    }
    const std::string target = JoinFilePath(directory_, name);
    // Only a file (or a link) is ever replaced: never a device, a pipe or a directory.
    struct stat there {};
    if (replace && ::lstat(target.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
        discard();
        errno = EEXIST;
        return false;
    }
    const bool renamed = replace ? std::rename(temp_.c_str(), target.c_str()) == 0 : RenameNoReplace(temp_, target);
    if (!renamed) {
        discard();
        return false;
    }
    Unregister(temp_);
    temp_.clear();
    return true;
}

void StagedFile::discard() {
    const int saved = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        Unregister(temp_);
        temp_.clear();
    }
    errno = saved;
}

} // namespace bandix
