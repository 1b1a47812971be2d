/*
 * Judges from a file's bytes, type and path what a send or a save dialog would make of it, without
 * sending anything. AnalyzeFileBytes sets the kind and the actual size, then lets one describing
 * function per headered type fill in addresses, proposed name and announced size. Those functions
 * return early on short input, which leaves announcedSize at -1 and sizesAgree false. Last comes
 * the send check, which can withdraw sizesAgree and extend the note, so it has to follow the
 * type's own analysis.
 */
#include "files/file_info.h"

#include <algorithm>
#include <cstring>

#include "decoders/header_analysis.h"
#include "engine/texts.h"
#include "files/kc_files.h"

namespace bandix {

namespace {


// The description of a file type in the filter list of the file dialogs.
std::string KindText(int fileType) {
    if (fileType < 1 || fileType > 5)
        return "ohne Typ";
    // The list holds pairs of description and pattern, each ended by a NUL, starting with type 1.
    // Type 3 therefore skips two pairs, that is four NULs, before its description begins.
    std::string_view list = TextUtf8(TextFilterList);
    std::size_t pos = 0;
    for (int entry = 1; entry < fileType && pos < list.size(); ++entry) {
        pos = list.find('\0', pos);      // behind the description
        pos = list.find('\0', pos + 1);  // behind the pattern
        if (pos == std::string_view::npos)
            return {};
        ++pos;
    }
    std::size_t end = list.find('\0', pos);
    return std::string(list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
}

// Rounds up to a whole block for n >= 0: with blocks of 128, 129 gives 256 while 128 stays 128.
std::int64_t RoundUp(std::int64_t n, std::int64_t block) { return (n + block - 1) / block * block; }

// The name that comes back when the file is sent in the KC85 coding with this
// name field and received again.
std::string KCNameOf(const std::uint8_t field[KCNameFieldWidth]) {
    char text[32] = {};
    FormatKCName(text, field);
    std::string name = text;
    SanitizeFileName(name);
    return Cp1252ToUtf8(name);
}

// Goes through the KC name field and back, so the result shows the cut to the field width and the
// character mapping that a real transfer causes.
std::string KCNameFromPath(const std::string &pathUtf8, int fileType) {
    std::uint8_t field[KCNameFieldWidth] = {};
    FillKCName(field, Utf8ToCp1252(pathUtf8), fileType);
    return KCNameOf(field);
}

void DescribeMachineProgram(FileInfo &info, const std::vector<std::uint8_t> &b, const std::string &path) {
    if (b.size() < KCHeaderSize) {
        info.note = "kürzer als ein KC-Kopf (128 Bytes)";
        return;
    }
    const std::uint8_t *h = b.data();
    // A first byte of 0 means the header has no name. MakePlainData fills in the name from the
    // path in the same case, so both agree.
    info.proposedName = h[0] == 0 ? KCNameFromPath(path, FileTypeMachine) : KCNameOf(h);
    const KCHeaderClass header = ClassifyKCHeader(h);
    const int args = header.addresses;
    info.load = header.load;
    info.end = header.end;
    if (args >= 3)
        info.start = header.start;
    if (args < 2 || args > 10)
        info.note = "Anzahl der Adressen " + std::to_string(args) + " (kein Maschinenprogramm-Kopf)";
    // The end address is the one behind the last byte. The cast keeps the difference in 16 bits,
    // so load F000H with end 0000H counts as 1000H bytes plus the header.
    info.announcedSize = static_cast<std::uint16_t>(*info.end - *info.load) + KCHeaderSize;
    // Padding up to the end of the last 128-byte block is accepted: 300 program bytes announce
    // 428, and any size from 428 to 512 agrees.
    info.sizesAgree = info.actualSize >= info.announcedSize &&
                      info.actualSize <= RoundUp(info.announcedSize, KCHeaderSize);
}

void DescribeBasicProgram(FileInfo &info, const std::vector<std::uint8_t> &b, const std::string &path) {
    info.proposedName = KCNameFromPath(path, FileTypeBasic);
    if (b.size() < BasicLengthSize) {
        info.note = "kürzer als das Längenwort";
        return;
    }
    // The length word counts the text only, not itself, hence BasicLengthSize is added to the
    // announced size below.
    std::uint16_t length = ReadWord(b.data());
    info.load = BasicTextAddress;
    info.end = static_cast<std::uint16_t>(BasicTextAddress + length);
    info.announcedSize = length + BasicLengthSize;
    // Files taken from tape may hold the rest of their last block.
    info.sizesAgree = info.actualSize >= info.announcedSize && info.actualSize < info.announcedSize + 128;
}

void DescribeZ1013Program(FileInfo &info, const std::vector<std::uint8_t> &b) {
    if (b.size() < Z1013HeaderSize) {
        info.note = "kürzer als ein Z1013-Kopf (32 Bytes)";
        return;
    }
    const std::uint8_t *h = b.data();
    char text[32] = {};
    FormatZ1013Name(text, h);
    // All three marker bytes must match. The name is proposed even without them, but addresses and
    // announced size then stay unset, since the header fields cannot be relied on.
    bool marker = h[Z1013MarkerOffset] == Z1013MarkerByte && h[Z1013MarkerOffset + 1] == Z1013MarkerByte &&
                  h[Z1013MarkerOffset + 2] == Z1013MarkerByte;
    std::string name = std::string(text) + (marker ? ".Z80" : ".Z13");
    SanitizeFileName(name);
    info.proposedName = Cp1252ToUtf8(name);
    if (!marker) {
        info.note = "kein Headersave-Kopf (Kennung D3 D3 D3 fehlt)";
        return;
    }
    info.load = ReadWord(h + Z1013LoadOffset);
    info.end = ReadWord(h + Z1013EndOffset);
    if (h[Z1013FileTypeOffset] == Z1013StartableType)
        info.start = ReadWord(h + Z1013StartOffset);
    // The end address is the last byte's.
    info.announcedSize = static_cast<std::uint16_t>(*info.end - *info.load) + 1 + Z1013HeaderSize;
    // The 1 for the inclusive end is added after the 16-bit cast, so 0000H to FFFFH gives 65536
    // and not 0. Padding is allowed to a multiple of 32: ten program bytes announce 42, and 42 to
    // 64 agree.
    info.sizesAgree = info.actualSize >= info.announcedSize &&
                      info.actualSize <= RoundUp(info.announcedSize, Z1013HeaderSize);
}

} // namespace

FileInfo AnalyzeFileBytes(const std::vector<std::uint8_t> &bytes, int fileType, const std::string &pathUtf8) {
    FileInfo info;
    info.fileType = fileType;
    info.kind = KindText(fileType);
    info.actualSize = static_cast<std::int64_t>(bytes.size());
    switch (fileType) {
    case FileTypeMachine:
        DescribeMachineProgram(info, bytes, pathUtf8);
        break;
    case FileTypeDump:
        // Sent behind a new header that announces exactly the dump.
        info.proposedName = KCNameFromPath(pathUtf8, FileTypeDump);
        info.load = 0;
        // Wraps to 0 at 65536 bytes; SendSizeProblem below reports such a dump.
        info.end = static_cast<std::uint16_t>(bytes.size());
        info.announcedSize = info.actualSize;
        info.sizesAgree = true;
        break;
    case FileTypeBasic:
        DescribeBasicProgram(info, bytes, pathUtf8);
        break;
    case FileTypeZ1013:
        DescribeZ1013Program(info, bytes);
        break;
    default:   // BASICODE texts and files of no type carry no header
        info.announcedSize = info.actualSize;
        info.sizesAgree = true;
        break;
    }
    // What the send would refuse: data beyond the 16-bit address range (the
    // addresses above have wrapped then), or the end mark inside a BASICODE text.
    std::string problem = SendSizeProblem(fileType, info.actualSize);
    // The text is searched only when its size is acceptable, so a size problem is not overwritten.
    // The reported position counts from 0.
    if (problem.empty() && fileType == FileTypeBasicode) {
        auto found = std::find(bytes.begin(), bytes.end(), std::uint8_t{0x03});
        if (found != bytes.end())
            problem = "das Byte 03H an Stelle " + std::to_string(found - bytes.begin()) +
                      " ist in BASICODE das Textende";
    }
    // An earlier remark is kept and the refusal is appended behind a semicolon.
    if (!problem.empty()) {
        info.sizesAgree = false;
        info.note = (info.note.empty() ? std::string() : info.note + "; ") + "nicht sendbar: " + problem;
    }
    return info;
}

} // namespace bandix
