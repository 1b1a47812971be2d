/*
 * Reads a file whole, has its header analysed and prints the outcome as aligned German lines or as
 * JSON. RunInfo settles the file type first, then loads the bytes and passes both to
 * AnalyzeFileBytes; the resulting FileInfo feeds either form of output. What the analysis leaves
 * open is shown as missing, not as zero: an address as "-" or null, a negative announced size as
 * "unbekannt" or null.
 */
#include "cli/info.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "engine/texts.h"
#include "files/file_info.h"
#include "files/kc_files.h"

namespace bandix::cli {
namespace {

std::string Address(const std::optional<std::uint16_t> &value) {
    if (!value)
        return "-";
    // Four hex digits, the H and the closing NUL take 6 of the 8 bytes; 0x300 gives "0300H".
    char text[8];
    std::snprintf(text, sizeof text, "%04XH", *value);
    return text;
}

// JSON carries the address as a plain number, so 0300H appears as 768.
nlohmann::json AddressJson(const std::optional<std::uint16_t> &value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void PrintLine(const char *label, const std::string &value) {
    std::string padded = label;
    // Pad by characters, not bytes ("Größe" holds one two-byte character).
    std::size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "Größe laut Kopf:" is
    // 18 bytes but 16 characters, so it gets two spaces and its value starts in the same column as
    // the others. A label of 18 or more characters still gets one space.
    for (unsigned char c : padded)
        characters += (c & 0xC0) != 0x80;
    padded.append(characters < 18 ? 18 - characters : 1, ' ');
    std::cout << padded << value << "\n";
}

void PrintText(const std::string &path, const FileInfo &info) {
    PrintLine("Datei:", path);
    PrintLine("Art:", info.kind + " (Typ " + std::to_string(info.fileType) + ")");
    PrintLine("Name:", info.proposedName);
    PrintLine("Ladeadresse:", Address(info.load));
    PrintLine("Endadresse:", Address(info.end));
    PrintLine("Startadresse:", Address(info.start));
    // A negative announced size means unknown. The line on the actual size below then leaves out
    // the remark on agreement, as there is nothing to compare with.
    PrintLine("Größe laut Kopf:",
              info.announcedSize < 0 ? std::string("unbekannt") : std::to_string(info.announcedSize) + " Bytes");
    PrintLine("Größe der Datei:",
              std::to_string(info.actualSize) + " Bytes" +
                  (info.announcedSize < 0 ? "" : info.sizesAgree ? " (stimmt überein)" : " (stimmt nicht überein)"));
    if (!info.note.empty())
        PrintLine("Hinweis:", info.note);
    std::cout << std::flush;
}

} // namespace

void AddInfoOptions(CLI::App &command, InfoOptions &options) {
    command.add_option("FILE", options.file,
                       "The file to look at (a KC tape image, *.TAP: the files in it)")
        ->required()
        ->type_name("");
    command.add_option("-t,--type", options.type,
                       "The file's kind: 1..5 or kc, dump, basic, z1013, basicode, 0/raw (default: from the "
                       "extension)")
        ->type_name("TYPE");
    command.add_flag("--json", options.json, "Print the result as JSON on stdout");
}

int RunInfo(const InfoOptions &options) {
    int fileType = FileTypeFromExtension(options.file);
    // A given -t overrides the extension. It is checked before the file is read, so a wrong type
    // ends with exit 2 even when the file does not exist.
    if (!options.type.empty()) {
        auto parsed = ParseFileType(options.type);
        if (!parsed) {
            PrintError("Unbekannte Dateiart „" + options.type +
                       "“ (möglich: 0..5, raw, kc, dump, basic, z1013, basicode).");
            return ExitUsage;
        }
        fileType = *parsed;
    }
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (!ReadWholeFile(options.file, bytes, &reason) || bytes.empty()) {
        // A file that was read but holds no bytes leaves the reason empty, so it is filled in
        // here; a failed read brings its own.
        if (reason.empty())
            reason = "die Datei ist leer";
        std::string message = FormatMessage(105, options.file + " (" + reason + ")");
        if (options.json)
            PrintJson({{"result", "failure"}, {"file", options.file}, {"message", message}});
        PrintError(message);
        return ExitNoInput;
    }
    FileInfo info = AnalyzeFileBytes(bytes, fileType, options.file);
    if (options.json) {
        // "announced" and "agree" become null together, so a script can tell an unknown size from
        // one that does not match.
        PrintJson({{"result", "success"},
                   {"file", options.file},
                   {"type", info.fileType},
                   {"kind", info.kind},
                   {"name", info.proposedName},
                   {"load", AddressJson(info.load)},
                   {"end", AddressJson(info.end)},
                   {"start", AddressJson(info.start)},
                   {"announced", info.announcedSize < 0 ? nlohmann::json(nullptr) : nlohmann::json(info.announcedSize)},
                   {"actual", info.actualSize},
                   {"agree", info.announcedSize < 0 ? nlohmann::json(nullptr) : nlohmann::json(info.sizesAgree)},
                   {"note", TextOrNull(info.note)},
                   {"message", nullptr}});
    } else {
        PrintText(options.file, info);
    }
    return ExitSuccess;
}

} // namespace bandix::cli
