// What a file holds, as the header analysis sees it (bandix-cli info).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bandix {

struct FileInfo {
    int fileType = 0;
    std::string kind;             // German description of the kind (filter entry text)
    std::string proposedName;     // UTF-8, as the save dialog would propose it
    std::optional<std::uint16_t> load, end, start;
    std::int64_t announcedSize = -1;   // bytes the header announces for the whole file; -1 unknown
    std::int64_t actualSize = 0;       // bytes of the file
    bool sizesAgree = false;           // the file holds what is announced (a whole last block may pad it)
    std::string note;                  // German remark, e.g. on a missing header; may be empty
};

FileInfo AnalyzeFileBytes(const std::vector<std::uint8_t> &bytes, int fileType,
                          const std::string &pathUtf8);

} // namespace bandix
