#include "files/prepare_send.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "files/kc_files.h"
#include "engine/safe_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace bandix {

std::string SendFilePath;

namespace {


bool StoreCreated = false;   // by the PrepareFile call in progress
bool StoreRefused = false;   // the memory for the store could not be had

class InputFile {
public:
    // Only a regular file is opened: a directory, a pipe or a device gets a
    // reason instead (and a pipe without writer is never waited on).
    explicit InputFile(const std::string &path) {
        int fd = OpenRegularFile(path, &reason_);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat(fd, &info) == 0)
            size_ = static_cast<std::int64_t>(info.st_size);
        file_ = ::fdopen(fd, "rb");
        if (!file_) {
            ::close(fd);
            reason_ = "kann nicht geöffnet werden";
        }
    }
    ~InputFile() {
        if (file_)
            std::fclose(file_);
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const { return file_ != nullptr; }
    const std::string &reason() const { return reason_; }
    // The length in bytes as the file system gives it.
    std::int64_t length() const { return size_; }
    bool read(std::uint8_t *dest, std::size_t count) {
        return std::fread(dest, 1, count, file_) == count;
    }
    bool close() {
        std::FILE *f = file_;
        file_ = nullptr;
        return std::fclose(f) == 0;
    }

private:
    std::FILE *file_ = nullptr;
    std::int64_t size_ = -1;
    std::string reason_;
};

// The name proper of the path (code page 1252) without its extension.
std::string_view NameWithoutExtension(std::string_view path) {
    FileNameParts parts = SplitFileName(path);
    std::size_t end = parts.extensionOffset >= 0 ? static_cast<std::size_t>(parts.extensionOffset) - 1
                                                 : path.size();
    return path.substr(parts.nameOffset, end - parts.nameOffset);
}

std::uint8_t Sum8(const std::uint8_t *p, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + p[i]);
    return sum;
}

// Creates the store for `size` bytes to send, at least `minimum` bytes large
// and zero-filled, and sets DataSize.
bool CreateSendStore(std::int64_t size, std::int64_t minimum = 0) {
    if (size < 0 || size > INT32_MAX || minimum > INT32_MAX)
        return false;
    if (!CreateDataStore(static_cast<std::size_t>(std::max(size, minimum)), true)) {
        StoreRefused = true;
        return false;
    }
    StoreCreated = true;
    DataSize = static_cast<std::int32_t>(size);
    return true;
}

// Turbo Zeppo: the filled-in loader, then the file behind its own header.
bool MakeZeppoData(InputFile &file, std::int64_t n, int fileType, int d) {
    const std::int64_t h = ZeppoLoaderSize - d;
    if (n < h || !CreateSendStore(n + d))
        return false;
    std::uint8_t *out = DataStoreBytes();
    std::memcpy(out, ZeppoLoader.data(), ZeppoLoaderSize);
    std::uint8_t header[KCHeaderSize] = {};
    if (!file.read(header, static_cast<std::size_t>(h)))
        return false;

    std::uint16_t load, end, count;
    std::optional<std::uint16_t> start;
    if (fileType == FileTypeBasic) {
        count = ReadWord(header);
        load = BasicTextAddress;
        end = static_cast<std::uint16_t>(BasicTextAddress + count);
    } else if (fileType == FileTypeZ1013) {
        // The Z1013 end address is the last byte's; the KC wants the one behind it.
        load = ReadWord(header + Z1013LoadOffset);
        end = static_cast<std::uint16_t>(ReadWord(header + Z1013EndOffset) + 1);
        count = static_cast<std::uint16_t>(end - load);
        if (header[Z1013FileTypeOffset] == Z1013StartableType)
            start = ReadWord(header + Z1013StartOffset);
    } else {   // a machine program, or a file of no type taken as one
        load = ReadWord(header + KCLoadOffset);
        end = ReadWord(header + KCEndOffset);
        count = static_cast<std::uint16_t>(end - load);
        if (header[KCArgCountOffset] >= 3)
            start = ReadWord(header + KCStartOffset);
    }
    const std::int64_t held = n - h;
    if (count > held)
        count = static_cast<std::uint16_t>(held);

    if (fileType == FileTypeBasic) {
        std::memcpy(out + ZeppoBeginOffset, out + ZeppoBasicBeginOffset, ZeppoBasicBeginWidth);
        WriteWord(out + ZeppoLoadFieldOffset, end);
    } else {
        WriteWord(out + ZeppoLoadFieldOffset, load);
        WriteWord(out + ZeppoEndFieldOffset, end);
    }
    WriteWord(out + ZeppoCountOffset, count);
    if (start) {
        out[ZeppoJumpOffset] = Z80Jump;
        WriteWord(out + ZeppoJumpOffset + 1, *start);
    }
    if (!file.read(out + ZeppoLoaderSize, static_cast<std::size_t>(held)))
        return false;
    // The loader sums exactly the bytes it reads.
    out[ZeppoCheckOffset] = Sum8(out + ZeppoLoaderSize, count);
    return true;
}

void WriteZ1013Name(std::uint8_t *header, std::string_view name) {
    std::memset(header + Z1013NameOffset, ' ', Z1013NameWidth);
    std::memcpy(header + Z1013NameOffset, name.data(),
                std::min<std::size_t>(name.size(), Z1013NameWidth));
}

bool CarriesZ1013Header(const std::uint8_t *kcHeader) {
    const std::uint8_t *marker = kcHeader + KCZ1013HeaderOffset + Z1013MarkerOffset;
    return marker[0] == Z1013MarkerByte && marker[1] == Z1013MarkerByte && marker[2] == Z1013MarkerByte;
}

// A machine program or a memory dump in the Z1013 coding: a Z1013Header in
// place of the KCHeader, or in front of the dump.
bool MakeZ1013Data(InputFile &file, std::int64_t n, int fileType, std::string_view path) {
    std::uint8_t z[Z1013HeaderSize] = {};
    std::int64_t skip = 0;
    if (fileType == FileTypeMachine) {
        std::uint8_t kc[KCHeaderSize];
        if (n < KCHeaderSize || !file.read(kc, KCHeaderSize))
            return false;
        skip = KCHeaderSize;
        if (CarriesZ1013Header(kc)) {
            std::memcpy(z, kc + KCZ1013HeaderOffset, Z1013HeaderSize);
        } else {
            std::uint16_t load = ReadWord(kc + KCLoadOffset), end = ReadWord(kc + KCEndOffset);
            if (end == load)
                return false;   // no program byte: nothing the Z1013 could load
            WriteWord(z + Z1013LoadOffset, load);
            WriteWord(z + Z1013EndOffset, static_cast<std::uint16_t>(end - 1));
            if (kc[KCArgCountOffset] >= 3) {
                z[Z1013FileTypeOffset] = Z1013StartableType;
                WriteWord(z + Z1013StartOffset, ReadWord(kc + KCStartOffset));
            } else {
                z[Z1013FileTypeOffset] = 'M';
            }
            std::memset(z + Z1013MarkerOffset, Z1013MarkerByte, 3);
            WriteZ1013Name(z, NameWithoutExtension(path));
        }
    } else {
        WriteWord(z + Z1013EndOffset, static_cast<std::uint16_t>(n - 1));
        z[Z1013FileTypeOffset] = 'D';
        std::memset(z + Z1013MarkerOffset, Z1013MarkerByte, 3);
        WriteZ1013Name(z, NameWithoutExtension(path));
    }
    if (!CreateSendStore(n - skip + Z1013HeaderSize))
        return false;
    std::uint8_t *out = DataStoreBytes();
    std::memcpy(out, z, Z1013HeaderSize);
    return file.read(out + Z1013HeaderSize, static_cast<std::size_t>(n - skip));
}

// Every coding but Turbo Zeppo: the file at offset d behind a new header.
bool MakePlainData(InputFile &file, std::int64_t n, int fileType, int d, std::string_view path) {
    if (!CreateSendStore(n + d, KCHeaderSize))
        return false;
    std::uint8_t *out = DataStoreBytes();
    if (!file.read(out + d, static_cast<std::size_t>(n)))
        return false;
    if (d != 0 || (fileType == FileTypeMachine && out[0] == 0))
        FillKCName(out, path, fileType);
    if (fileType == FileTypeDump) {
        // The header announces the dump's own size: load 0, end n.
        out[KCArgCountOffset] = 2;
        WriteWord(out + KCEndOffset, static_cast<std::uint16_t>(n));
    }
    return true;
}

// The first byte that BASICODE cannot carry: the end mark 03H ends the text
// on tape, so a text holding it would come back cut there.
std::string BasicodeProblem(const std::uint8_t *data, std::int32_t size) {
    constexpr std::uint8_t EndMark = 0x03;
    const std::uint8_t *end = data + size;
    const std::uint8_t *found = std::find(data, end, EndMark);
    if (found == end)
        return {};
    return "das Byte 03H an Stelle " + std::to_string(found - data) +
           " ist in BASICODE das Textende; der Text käme dort abgeschnitten an";
}

bool Prepare(const std::string &pathUtf8, int fileType, FileUi &ui, std::string_view path, std::string &reason) {
    InputFile file(pathUtf8);
    if (!file.isOpen()) {
        reason = file.reason();
        return false;
    }
    const std::int64_t n = file.length();
    if (n <= 0) {
        reason = n == 0 ? "die Datei ist leer" : "die Größe ist unbekannt";
        return false;
    }
    // Every size below is checked before it is added to.
    reason = SendSizeProblem(fileType, n);
    if (!reason.empty())
        return false;

    int index = CodingIndex.load();
    int switched = SwitchedCodingIndex(fileType, index);
    if (switched != index) {
        CodingIndex.store(static_cast<std::int8_t>(switched));
        ui.selectCoding(switched);
    }
    int coding = SendCoding();
    std::optional<int> d = SizeChange(fileType, coding);
    if (!d)
        return false;

    bool made;
    if (coding == 3)
        made = MakeZeppoData(file, n, fileType, *d);
    else if (coding == 4 && (fileType == FileTypeMachine || fileType == FileTypeDump))
        made = MakeZ1013Data(file, n, fileType, path);
    else
        made = MakePlainData(file, n, fileType, *d, path);
    if (StoreRefused)
        reason = "nicht genügend Speicher";
    if (made && coding == 5)
        reason = BasicodeProblem(DataStoreBytes(), DataSize);
    return made && reason.empty() && file.close();
}

} // namespace

bool PrepareFile(const std::string &pathUtf8, int fileType, FileUi &ui) {
    CurrentFileType = static_cast<std::uint8_t>(fileType);
    SendFilePath = pathUtf8;
    const std::string path = Utf8ToCp1252(pathUtf8);
    std::size_t kept = std::min(path.size(), sizeof FileNameBuffer - 1);
    std::memcpy(FileNameBuffer, path.data(), kept);
    FileNameBuffer[kept] = '\0';

    StoreCreated = false;
    StoreRefused = false;
    std::string reason;
    if (fileType >= FileTypeNone && fileType <= FileTypeBasicode && Prepare(pathUtf8, fileType, ui, path, reason))
        return true;
    if (StoreCreated) {
        ReleaseDataStore();
        DataSize = 0;
    }
    ui.showFileMessage(TextLoadFailed, pathUtf8, reason);
    return false;
}

bool PrepareLackedMemory() { return StoreRefused; }

bool PrepareSendFile(FileUi &ui) {
    FileNameBuffer[0] = '\0';
    std::optional<OpenChoice> choice = ui.chooseOpenFile(CurrentFileType);
    if (!choice)
        return false;
    return PrepareFile(choice->path, choice->fileType, ui);
}

} // namespace bandix
