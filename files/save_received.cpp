#include "files/save_received.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "decoders/header_analysis.h"
#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/safe_file.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "files/kc_files.h"

namespace bandix {

namespace {

constexpr std::int32_t ZeppoMinimumSize = ZeppoLoaderSize + 1;   // loader and check byte

// The extension that makes a file of the kind send back as the same kind.
const char *KindExtension(int fileType) {
    switch (fileType) {
    case FileTypeMachine:
        return ".KCC";
    case FileTypeBasic:
        return ".SSS";
    case FileTypeDump:
        return ".bin";
    case FileTypeBasicode:
        return ".bac";
    default:
        return "";
    }
}

std::string NextNumber(std::int16_t &counter) {
    counter = static_cast<std::int16_t>(counter + 1);
    return std::to_string(counter);
}

// Characters that have no business in a file name: C0 controls, DEL and the
// code points that code page 1252 leaves undefined (C1 controls in UTF-8).
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// A name that may be stored without asking: never "." or "..", never empty,
// never a hidden file.
void ApplyAutoSaveRules(std::string &name, int fileType, std::int16_t &counter) {
    if (name == "." || name == "..") {
        name.assign(name.size(), '_');
    } else if (name.empty()) {
        name = NextNumber(counter) + (fileType == FileTypeBasicode ? ".bac" : ".bin");
    } else if (name[0] == '.') {
        name = NextNumber(counter) + name;
    }
}

void SetFileNameBuffer(const std::string &cp1252) {
    std::size_t kept = std::min(cp1252.size(), sizeof FileNameBuffer - 1);
    std::memcpy(FileNameBuffer, cp1252.data(), kept);
    FileNameBuffer[kept] = '\0';
}

} // namespace

std::int32_t ConvertZeppoData(std::uint8_t *r, std::int32_t n, int &fileType) {
    if (n < ZeppoMinimumSize)
        return n;
    const std::int32_t programBytes = n - ZeppoMinimumSize;   // R[256..N-2]
    if (r[ZeppoBeginOffset] == ZeppoMachineBegin) {
        std::uint8_t header[KCHeaderSize] = {};
        std::memcpy(header, r, KCNameFieldWidth);
        bool hasStart = r[ZeppoJumpOffset] == Z80Jump;
        header[KCArgCountOffset] = hasStart ? 3 : 2;
        std::memcpy(header + KCLoadOffset, r + ZeppoLoadFieldOffset, 2);
        std::memcpy(header + KCEndOffset, r + ZeppoEndFieldOffset, 2);
        if (hasStart)
            std::memcpy(header + KCStartOffset, r + ZeppoJumpOffset + 1, 2);
        std::memmove(r + KCHeaderSize, r + ZeppoLoaderSize, static_cast<std::size_t>(programBytes));
        std::memcpy(r, header, KCHeaderSize);
        fileType = FileTypeMachine;
        return KCHeaderSize + programBytes;
    }
    // A BASIC program: the loader's end address less the text's start is the
    // length word that was sent.
    std::uint16_t length = static_cast<std::uint16_t>(ReadWord(r + ZeppoLoadFieldOffset) - BasicTextAddress);
    std::memmove(r + BasicLengthSize, r + ZeppoLoaderSize, static_cast<std::size_t>(programBytes));
    WriteWord(r, length);
    fileType = FileTypeBasic;
    return BasicLengthSize + programBytes;
}

void ConvertZeppoData() {
    int type = ReceivedFileType;
    DataPos = ConvertZeppoData(DataStoreBytes(), DataPos, type);
    ReceivedFileType = static_cast<std::uint8_t>(type);
}

std::optional<std::int32_t> AnnouncedReceivedBytes(const std::uint8_t *data, std::int32_t size, int receivedType,
                                                   int z1013HeaderKind) {
    if (!data)
        return std::nullopt;
    if (receivedType == FileTypeNone) {
        if (size < ZeppoLoaderSize)
            return std::nullopt;
        return ZeppoMinimumSize + ReadWord(data + ZeppoCountOffset);
    }
    if (receivedType == FileTypeMachine || receivedType == FileTypeBasic) {
        if (size < KCHeaderSize)
            return std::nullopt;
        const std::int32_t announced = AnnouncedKCSize(data);
        if (announced == SizeUnknown)
            return std::nullopt;
        return announced;
    }
    if (receivedType == FileTypeZ1013 && z1013HeaderKind == 1 && size >= Z1013HeaderSize) {
        const std::uint16_t load = ReadWord(data + Z1013LoadOffset), end = ReadWord(data + Z1013EndOffset);
        const std::int32_t span = static_cast<std::uint16_t>(end - load);
        // An end address on a block boundary is counted exclusively (as
        // some tools write it): the file is whole with the block before it.
        return span % Z1013HeaderSize == 0 ? span + Z1013HeaderSize : span + 1 + Z1013HeaderSize;
    }
    return std::nullopt;
}

std::string MarkedIncomplete(const std::string &name) {
    static const std::string mark = ".unvollstaendig";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

int ReceivedHeaderSkip(int fileType, bool converted) {
    return fileType == FileTypeBasic && !converted ? BasicHeaderSize : 0;
}

std::string ProposeFileName(const std::uint8_t *data, std::int32_t size, int fileType,
                            int z1013HeaderKind, bool autoSave, std::int16_t &counter,
                            const std::string &hint, bool numberZ1013) {
    std::size_t have = data && size > 0 ? static_cast<std::size_t>(size) : 0;
    char text[32] = {};
    std::string name;
    if (fileType == FileTypeMachine || fileType == FileTypeBasic) {
        std::uint8_t field[KCNameFieldWidth] = {};
        if (have)
            std::memcpy(field, data, std::min<std::size_t>(have, sizeof field));
        FormatKCName(text, field);
        name = text;
    } else if (fileType == FileTypeZ1013) {
        if (autoSave && numberZ1013) {
            name = NextNumber(counter);
        } else {
            std::uint8_t block[Z1013HeaderSize] = {};
            if (have)
                std::memcpy(block, data, std::min<std::size_t>(have, sizeof block));
            FormatZ1013Name(text, block);
            name = text;
        }
        name += z1013HeaderKind == 1 ? ".Z80" : ".Z13";
    }
    if (name.empty())
        name = hint;
    SanitizeFileName(name);
    for (char &c : name)
        if (IsControl(static_cast<unsigned char>(c)))
            c = '_';
    // A name that a shell or a command would take for an option, or whose
    // blank would vanish unseen.
    if (!name.empty() && (name[0] == ' ' || name[0] == '-'))
        name.insert(name.begin(), '_');
    if (!name.empty() && name.find('.') == std::string::npos)
        name += KindExtension(fileType);
    if (autoSave)
        ApplyAutoSaveRules(name, fileType, counter);
    return name;
}

std::string UniqueFileName(const std::string &directory, const std::string &nameUtf8) {
    for (int k = 0;; ++k) {
        std::string candidate = NumberedFileName(nameUtf8, k);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(JoinFilePath(directory, candidate), ec)))
            return candidate;
    }
}

std::int32_t ReceivedFileSize() {
    if (!DataStoreBytes() || DataPos <= 0)
        return 0;
    return ReceivedFileBytes > 0 && ReceivedFileBytes < DataPos ? ReceivedFileBytes : DataPos;
}

SaveResult SaveReceivedData(FileUi &ui, const SaveOptions &options) {
    SaveResult result;
    // Work on a copy: the store stays as received, so a failed save can be
    // tried again.
    const std::uint8_t *store = DataStoreBytes();
    std::int32_t size = ReceivedFileSize();
    std::vector<std::uint8_t> data(store, store + size);
    int type = ReceivedFileType;
    bool converted = false;
    std::uint8_t loaderName[KCNameFieldWidth] = {};
    if (type == FileTypeNone && size >= ZeppoMinimumSize) {
        std::memcpy(loaderName, data.data(), sizeof loaderName);
        size = ConvertZeppoData(data.data(), size, type);
        converted = true;
    }
    result.fileType = type;
    CurrentFileType = static_cast<std::uint8_t>(type);

    // A BASIC program from Turbo Zeppo begins with its length word, not with
    // a name: it is named from the loader's header, as a machine program
    // from Turbo Zeppo is, never from its program bytes.
    const bool namedByLoader = converted && type == FileTypeBasic;
    FileNameBuffer[0] = '\0';
    std::string proposed = ProposeFileName(namedByLoader ? loaderName : data.data(),
                                           namedByLoader ? static_cast<std::int32_t>(sizeof loaderName) : size,
                                           type, Z1013HeaderKind, options.autoSave, AutoSaveCounter,
                                           CodingPluginNameHint(), options.numberZ1013);
    SetFileNameBuffer(proposed);
    result.name = Cp1252ToUtf8(proposed);
    if (options.incomplete)
        result.name = MarkedIncomplete(result.name);

    const std::int32_t skip = std::min(ReceivedHeaderSkip(type, converted), size);
    const std::uint8_t *bytes = data.data() + skip;
    const std::size_t count = static_cast<std::size_t>(size - skip);

    // Written under a temporary name and renamed into place once complete:
    // nothing appears under the real name unless all of it was written.
    auto storeIn = [&](const std::string &directory, std::string &name, bool numbered) {
        StagedFile file;
        result.path = JoinFilePath(directory, name);
        if (!file.open(directory) || !file.write(bytes, count))
            return false;
        if (!(numbered ? file.commitNumbered(name) : file.commitAs(name, true)))
            return false;
        result.path = JoinFilePath(directory, name);
        return true;
    };
    bool written;
    if (options.autoSave) {
        const std::string directory = options.directory.empty() ? "." : options.directory;
        written = storeIn(directory, result.name, true);
        if (!written && !options.fallbackDirectory.empty()) {
            // The data are kept: first the message for the place that failed,
            // then the same name in the fallback directory.
            ui.showMessage(TextSaveFailed, result.path);
            result.failedPath = result.path;
            written = storeIn(options.fallbackDirectory, result.name, true);
        }
    } else {
        std::optional<std::string> chosen = ui.chooseSaveFile(result.name, type);
        if (!chosen) {
            result.cancelled = true;
            return result;
        }
        std::filesystem::path target(*chosen);
        result.name = target.filename().string();
        const std::string directory = target.parent_path().empty() ? "." : target.parent_path().string();
        result.path = *chosen;
        if (IsSpecialFile(*chosen)) {
            // A device or a pipe chosen in the save dialog is written into,
            // never replaced by a file.
            const int fd = ::open(chosen->c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            written = fd >= 0 && WriteAllBytes(fd, bytes, count);
            if (fd >= 0 && ::close(fd) != 0)
                written = false;
        } else {
            // The user confirmed the name in the save dialog: an existing
            // file is replaced, once the new one is complete.
            written = !result.name.empty() && storeIn(directory, result.name, false);
            result.path = *chosen;
        }
    }
    SetFileNameBuffer(Utf8ToCp1252(result.path));
    if (!written) {
        result.failed = true;
        ui.showMessage(TextSaveFailed, result.path);
        return result;
    }
    result.saved = true;
    result.bytes = static_cast<std::int32_t>(count);
    return result;
}

} // namespace bandix
