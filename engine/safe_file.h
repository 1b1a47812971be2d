// Creating files without touching what is there: a new file is created
// exclusively and never through a symbolic link, and a file that must be
// complete before it is seen is written under a temporary name in its
// directory and renamed into place at the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace bandix {

// The path of `name` in `directory` ("" gives the name alone).
std::string JoinFilePath(const std::string &directory, const std::string &name);

// The most bytes of a file name (without directory) that file systems take.
inline constexpr std::size_t FileNameLimit = 255;

// The name with "-k" before its last point (at the end when there is none);
// k 0 gives the name itself. A name longer than FileNameLimit bytes (UTF-8),
// with its number, is shortened in front of its extension to fit.
std::string NumberedFileName(const std::string &name, int k);

// Creates a new file for writing: O_CREAT | O_EXCL | O_NOFOLLOW. The file
// descriptor, or -1 with errno set (EEXIST when anything is there, also a
// symbolic link).
int CreateNewFile(const std::string &path);

// Creates the first of name, name-1, name-2, ... in directory that does not
// exist yet; `name` becomes the one used. -1 with errno on any error but EEXIST.
int CreateNumberedFile(const std::string &directory, std::string &name);

// True when the path names an existing file system object that is not a
// regular file (a pipe, a device, a directory, a socket); links are followed.
bool IsSpecialFile(const std::string &path);

// Opens an existing file for reading, but only a regular file: a pipe
// without a writer or a device is never waited on. The file descriptor, or
// -1; `reason` (when given) then says in German what is wrong, e.g.
// "ein Verzeichnis, keine Datei" or "nicht vorhanden".
int OpenRegularFile(const std::string &path, std::string *reason = nullptr);

// The same check alone: empty when the path names a readable regular file,
// else the German reason.
std::string RegularFileProblem(const std::string &path);

// Writes all bytes; false on a write error (EINTR is retried).
bool WriteAllBytes(int fd, const void *data, std::size_t count);

// Removes every temporary file of a StagedFile still open, for a program that
// must end at once (a second Ctrl+C while a transfer hangs).
void RemoveStagedFiles();

// A file written under a temporary name next to its final place.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile() { discard(); }

    // Creates the temporary file in `directory`. False with errno on failure.
    bool open(const std::string &directory);
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    const std::string &temporaryPath() const { return temp_; }
    bool write(const void *data, std::size_t count) { return fd_ >= 0 && WriteAllBytes(fd_, data, count); }

    // Closes the file and gives it the first free one of name, name-1, ...
    // (never replacing anything); `name` becomes the one used. On failure the
    // temporary file is removed and errno tells why.
    bool commitNumbered(std::string &name);
    // Closes the file and gives it exactly this name in its directory: with
    // `replace` a file there is replaced (a link itself, never its target;
    // a device, pipe or directory never: EEXIST); without, an existing name
    // fails with EEXIST.
    bool commitAs(const std::string &name, bool replace);
    // Closes and removes the temporary file (nothing else).
    void discard();

private:
    bool close();
    int fd_ = -1;
    std::string directory_;
    std::string temp_;
};

} // namespace bandix
