// Storing received data (the DataStore, DataPos bytes) as a file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include "files/file_ui.h"

namespace bandix {

struct SaveOptions {
    bool autoSave = false;          // store under the proposed name without asking
    std::string directory = ".";    // UTF-8; where automatic saving writes
    // UTF-8; when automatic saving fails in `directory`, the same name is
    // tried here (empty: no second try).
    std::string fallbackDirectory;
    // Automatic saving numbers Z1013 files (the dialog's rule); false names
    // them from their header as a save by hand does (bandix-cli).
    bool numberZ1013 = true;
    // The data are what a receive that failed had read: saved under the
    // proposed name with ".unvollstaendig" before its extension.
    bool incomplete = false;
};

// The name of a file that holds an incomplete receive: ".unvollstaendig"
// before the extension (at the end when there is none).
std::string MarkedIncomplete(const std::string &name);

struct SaveResult {
    bool saved = false;        // the file was written completely
    bool cancelled = false;    // the user cancelled the save dialog
    bool failed = false;       // creating or writing failed; message 106 was shown
                               // and the DataStore is kept for another try
    std::string path;          // UTF-8 path written (or tried)
    std::string failedPath;    // the path that failed before the fallback directory was tried
    std::string name;          // UTF-8 name proposed (file name without directory)
    std::int32_t bytes = 0;    // bytes written
    int fileType = 0;          // type of the saved data (after the Zeppo conversion)
};

// Converts raw Turbo Zeppo data when ReceivedFileType is 0, proposes the name,
// asks (unless autoSave) and writes the file. Sets CurrentFileType and
// FileNameBuffer. Never replaces an existing file under automatic saving.
// Works on a copy: the DataStore, DataPos and ReceivedFileType stay as they
// were received, so a failed or cancelled save can simply be called again.
// Does not release the store.
SaveResult SaveReceivedData(FileUi &ui, const SaveOptions &options);

// The bytes of the store that the received file holds: DataPos, less the
// blocks the decoder read behind the file only for a tape image
// (ReceivedFileBytes). 0 without a store.
std::int32_t ReceivedFileSize();

// Rewrites a received ZeppoStream of `size` bytes in place as a KC machine
// program or a BasicFile; returns the new size and sets fileType to 1 or 3.
// Needs at least 257 bytes; smaller data are left alone (returns size).
std::int32_t ConvertZeppoData(std::uint8_t *data, std::int32_t size, int &fileType);
// The same on the DataStore: DataPos and ReceivedFileType are updated.
void ConvertZeppoData();

// What the header of received data (the store as the decoder left it:
// DataPos bytes of ReceivedFileType) announces for all of them, in the same
// terms: a KC header's size, a Z1013 header's, a Turbo Zeppo loader's count.
// nullopt when the data announce nothing (BASICODE, no header).
std::optional<std::int32_t> AnnouncedReceivedBytes(const std::uint8_t *data, std::int32_t size, int receivedType,
                                                   int z1013HeaderKind);

// Bytes at the start of received data of this type that are not part of the
// file: 11 for a BASIC program from the KC85 or Turbo MPM coding (its
// BasicHeader), 0 otherwise. `converted`: the data came out of ConvertZeppoData.
int ReceivedHeaderSkip(int fileType, bool converted);

// The name proposed for received data (code page 1252, sanitised). With
// autoSave the automatic-saving rules apply ("."/".." to "_"/"__", a number
// from counter in front of a name beginning with a point or in place of an
// empty one, with ".bac"/".bin"); counter is advanced when a number is used.
// Data that bring no name of their own get `hint` instead (the name that a
// coding plug-in proposed with SETNAMEHINT), under the same rules. A name
// without an extension gets that of its kind (".KCC" for a machine program,
// ".SSS" for BASIC, ".bin" for a dump, ".bac" for BASICODE), so that it is
// sent back as the same kind. Z1013 files are numbered under autoSave only
// with numberZ1013.
std::string ProposeFileName(const std::uint8_t *data, std::int32_t size, int fileType,
                            int z1013HeaderKind, bool autoSave, std::int16_t &counter,
                            const std::string &hint = {}, bool numberZ1013 = true);

// A name in directory that no existing file has: name itself, else "-1",
// "-2", ... before its last point (at the end when there is none). UTF-8.
std::string UniqueFileName(const std::string &directory, const std::string &nameUtf8);

} // namespace bandix
