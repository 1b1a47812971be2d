// Reading a file and turning it into the bytes that the send coding sends.
#pragma once
#include <string>
#include "files/file_ui.h"

namespace bandix {

// The path of the file chosen for sending, UTF-8 for the file system.
// FileNameBuffer holds the same path in code page 1252 (FillKCName, GETNAME).
extern std::string SendFilePath;

// The open dialog, then PrepareFile. False when the user cancels or the file
// cannot be prepared (message 105 has then been shown).
bool PrepareSendFile(FileUi &ui);

// Without a dialog: sets CurrentFileType, FileNameBuffer and SendFilePath,
// applies the coding switch (CodingIndex, ui.selectCoding), reads the file
// and fills the DataStore with DataSize bytes for the send coding. On failure
// shows message 105 with the path, leaves no store and returns false.
bool PrepareFile(const std::string &pathUtf8, int fileType, FileUi &ui);

// The last PrepareFile failed because the memory for the store could not be
// had (its message 105 says "nicht genügend Speicher").
bool PrepareLackedMemory();

} // namespace bandix
