// What the commands of bandix-cli share: exit codes, the names of the codings
// and file kinds, the German wording of usage errors, and output helpers.
#pragma once
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/transfer.h"

namespace bandix::cli {

enum ExitCode : int {
    ExitSuccess = 0,
    ExitFailed = 1,      // a transfer failed, or a received file could not be saved
    ExitUsage = 2,       // wrong usage
    ExitNoInput = 3,     // the input could not be opened, read or prepared
};

// A German message for the user together with the exit code it ends with.
struct CliError {
    int exitCode;
    std::string message;
};

// The coding given by -c: a built-in entry of the coding list or a plug-in.
struct CodingChoice {
    int codingIndex = 0;       // 0 auto, 1 kc85, ... 6 z1013-all; -1 a plug-in
    std::string pluginPath;    // for a plug-in
};

// Parses a -c value: a coding name or the path of a plug-in (a value with a
// '/' or ending in ".bdx", any case). nullopt for anything else.
std::optional<CodingChoice> ParseCoding(std::string_view value);
// The option name of a coding list entry (0..6), e.g. "kc85"; empty otherwise.
std::string CodingName(int codingIndex);
// The option name of a send coding 1..5.
std::string SendCodingName(int sendCoding);
// The names accepted by -c, for messages: "auto, kc85, ...".
std::string CodingNameList();

// Parses a -t value: 0..5, raw, kc, dump, basic, z1013, basicode.
std::optional<int> ParseFileType(std::string_view value);
// The German description of a file type (the filter list entry; 0 "Rohdaten").
std::string FileTypeDescription(int fileType);

// A validator for an integer option in lo..hi with a German message.
CLI::Validator GermanRange(int lo, int hi);

// A validator for a value out of a fixed list, with a German message.
CLI::Validator GermanChoice(std::vector<std::string> values);

// The German message for an error of the option parser.
std::string GermanUsageMessage(const CLI::ParseError &error);

// The text with every control character (C0, DEL and C1, as UTF-8) shown as
// a point: texts out of a tape must not steer the terminal.
// With keepLineBreaks, '\n' stays.
std::string TerminalSafe(std::string_view utf8, bool keepLineBreaks = false);

// Prints a German message (UTF-8) on stderr, prefixed by the tool's name.
void PrintError(const std::string &message);
// Prints a JSON document on stdout (invalid UTF-8 replaced, never throws).
void PrintJson(const nlohmann::json &document);
// A text for JSON: null when empty.
nlohmann::json TextOrNull(const std::string &text);

// Set by SIGINT (or SIGTERM) once the handler is installed: the user asks to
// cancel the running transfer. Installing again does nothing.
bool CancelRequested();
void InstallCancelHandler();
// A second Ctrl+C, or SIGTERM: the tool is to end even when the transfer
// does not (a plug-in that never calls back).
bool HardStopRequested();
// What EndAtOnce saves first (what was received so far); empty for nothing.
void SetEmergencySave(std::function<void()> save);
// Runs the emergency save, removes temporary files and ends the process
// with exit 1, without waiting for the transfer task.
[[noreturn]] void EndAtOnce();

// Points the wave file endpoint at `output` for a send: "-" is standard
// output; a pipe or device is written directly; a file is written under a
// temporary name and renamed into place at the end, but an existing one is
// refused (exit 3) unless `force`.
std::optional<CliError> UseWaveOutput(const std::string &output, bool force);
// The refusal of a send whose signal could not fit in a wave file, before
// anything is written (exit 3); nullopt when it may fit.
std::optional<CliError> CheckWaveFileRoom(int sendCoding, std::uint64_t dataBytes);
// The message for a send to a wave file that failed (after the task's end).
std::string SendFailureMessage(bool cancelled);

// The whole of a regular file (never a pipe or device, never more than
// `limit` bytes); false when it cannot be read, `reason` then says why (German).
bool ReadWholeFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string *reason = nullptr,
                   std::uint64_t limit = 0x7FFFFFFF);

} // namespace bandix::cli
