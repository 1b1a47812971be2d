/*
 * Helpers shared by the commands: they turn option texts into numbers, put the parser's errors
 * into German, print messages and JSON, and prepare wave output and file input. Parsing helpers
 * report failure by an empty optional, validators by a message, and an empty string means the
 * value is valid. The signal handler only sets two flags, which running commands have to poll
 * through CancelRequested and HardStopRequested. EndAtOnce is the abrupt way out and runs the
 * function registered with SetEmergencySave first.
 */
#include "cli/cli_common.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "codings/coding_table.h"
#include "encoders/encoders.h"
#include "engine/safe_file.h"
#include "engine/state.h"
#include "engine/texts.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace bandix::cli {
namespace {

struct NamedValue {
    const char *name;
    int value;
};

// Each type can be given by digit or by name. The names must be in lower case, because
// ParseFileType lowers the input before comparing.
constexpr NamedValue FileTypeNames[] = {
    {"0", 0},    {"raw", 0},   {"1", 1},     {"kc", 1},    {"2", 2},        {"dump", 2},
    {"3", 3},    {"basic", 3}, {"4", 4},     {"z1013", 4}, {"5", 5},        {"basicode", 5},
};

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 umlauts pass through untouched.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The parser's English errors and their German wording: "{}" in the English
// pattern matches any text; "{1}", "{2}" in the German put those texts back.
struct UsagePattern {
    const char *english;
    const char *german;
};
// The first match wins, so special patterns come before general ones: "{} is required" would also
// match "A subcommand is required". A German text need not use all the parts, and may use them in
// another order.
const UsagePattern UsagePatterns[] = {
    {"A subcommand is required", "Befehl fehlt (receive, send, info, analyze, devices oder codings)."},
    {"{} is required", "Angabe fehlt: {1}."},
    {"The following argument was not expected: {}", "Unerwartete Angabe: {1}."},
    {"The following arguments were not expected: {}", "Unerwartete Angaben: {1}."},
    {"Could not convert: {} = {}", "Ungültiger Wert für {1}: {2}."},
    {"The value {} is not an allowed value for {}", "Ungültiger Wert für {2}: {1}."},
    {"{}: {} required {} missing", "Wert fehlt für {1}."},
    {"Expected exactly {} arguments to {}, got {}", "Falsche Anzahl von Werten für {2}."},
    {"{}: At least {}", "Falsche Anzahl von Werten für {1}."},
    {"{}: At Most {}", "Falsche Anzahl von Werten für {1}."},
    {"{}: too many inputs for a flag", "{1} nimmt keinen Wert."},
    {"{} excludes {}", "{1} und {2} schließen sich aus."},
    {"{} requires {}", "{1} setzt {2} voraus."},
};

// Matches the text against a pattern with "{}" wildcards (each as short as
// the rest allows, the last one takes what remains); collects what they matched.
bool MatchPattern(std::string_view pattern, std::string_view text, std::vector<std::string> &parts) {
    parts.clear();
    // The fixed texts around the wildcards, always one more than there are wildcards: "{} excludes
    // {}" gives "", " excludes " and "". For "--in excludes --out" the first part is "--in", pos
    // moves to 4 + 10 = 14, and the last part is "--out".
    std::vector<std::string_view> literals;
    for (std::size_t at = 0;;) {
        std::size_t hole = pattern.find("{}", at);
        literals.push_back(pattern.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
        if (hole == std::string_view::npos)
            break;
        at = hole + 2;
    }
    if (text.substr(0, literals.front().size()) != literals.front())
        return false;
    std::size_t pos = literals.front().size();
    for (std::size_t i = 1; i < literals.size(); ++i) {
        std::size_t found;
        if (i + 1 == literals.size()) {
            // The last literal ends the text.
            if (text.size() < pos + literals[i].size() ||
                text.substr(text.size() - literals[i].size()) != literals[i])
                return false;
            found = text.size() - literals[i].size();
        } else {
            found = literals[i].empty() ? pos : text.find(literals[i], pos);
            if (found == std::string_view::npos)
                return false;
        }
        // This also means that two wildcards need some fixed text between them: an empty literal
        // in the middle is found at pos and fails here.
        if (found == pos)
            return false;   // every wildcard matches something
        parts.emplace_back(text.substr(pos, found - pos));
        pos = found + literals[i].size();
    }
    // A pattern without wildcards must equal the whole text, not just its beginning.
    return literals.size() > 1 || pos == text.size();
}

std::string FillGerman(std::string german, const std::vector<std::string> &parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Part 0 belongs to "{1}". For the parts "x" and "--coding", "Ungültiger Wert für {2}:
        // {1}." becomes "Ungültiger Wert für --coding: x."
        std::string key = "{" + std::to_string(i + 1) + "}";
        for (std::size_t at; (at = german.find(key)) != std::string::npos;)
            german.replace(at, key.size(), parts[i]);
    }
    return german;
}

// A signal handler may portably write only such a type; volatile makes the polling code read it
// afresh each time.
volatile std::sig_atomic_t CancelFlag = 0;
volatile std::sig_atomic_t HardStopFlag = 0;

// The first Ctrl+C cancels; a second one, or SIGTERM, asks to end now.
extern "C" void OnInterrupt(int signal) {
    // SIGTERM sets both flags at once, a first Ctrl+C only CancelFlag. The test must come before
    // CancelFlag is set, or the first Ctrl+C would already count as the second. Nothing else is
    // done here, since printing or allocating is not allowed in a signal handler.
    if (signal == SIGTERM || CancelFlag)
        HardStopFlag = 1;
    CancelFlag = 1;
}

std::function<void()> &EmergencySave() {
    // Created on first use and empty until a function is registered.
    static std::function<void()> save;
    return save;
}

} // namespace

std::optional<CodingChoice> ParseCoding(std::string_view value) {
    std::string lower = Lower(value);
    // Known names come first. Otherwise a slash or the ending .bdx marks a path, returned with
    // index -1 and in its original spelling, because file names may depend on case. A file in the
    // current folder without that ending must therefore be given as "./name".
    if (const Coding *c = FindCodingByOption(lower))
        return CodingChoice{c->index, {}};
    if (value.find('/') != std::string_view::npos || EndsWith(lower, ".bdx"))
        return CodingChoice{-1, std::string(value)};
    return std::nullopt;
}

std::string CodingName(int codingIndex) {
    const Coding *c = FindCoding(codingIndex);
    return c ? std::string(c->option) : std::string();
}

std::string SendCodingName(int sendCoding) {
    // Sending numbers 1 to 5 are coding indices as well; others have no name and give an empty
    // text.
    return sendCoding >= 1 && sendCoding <= 5 ? CodingName(sendCoding) : std::string();
}

std::string CodingNameList() {
    std::string out;
    for (const Coding &c : Codings())
        out += (out.empty() ? "" : ", ") + std::string(c.option);
    return out;
}

std::optional<int> ParseFileType(std::string_view value) {
    std::string lower = Lower(value);
    for (const auto &t : FileTypeNames)
        if (lower == t.name)
            return t.value;
    return std::nullopt;
}

std::string FileTypeDescription(int fileType) {
    if (fileType < 1 || fileType > 5)
        return "Rohdaten";
    // Text 107: description and pattern pairs, separated by NUL.
    std::string_view list = TextUtf8(107);
    // Each round passes two NULs, one after the description and one after the pattern. For type 3
    // two rounds skip four strings, and `at` stands at the start of the fifth, the third
    // description.
    std::size_t at = 0;
    for (int i = 1; i < fileType; ++i) {
        at = list.find('\0', at);
        at = list.find('\0', at + 1) + 1;
    }
    return std::string(list.substr(at, list.find('\0', at) - at));
}

CLI::Validator GermanRange(int lo, int hi) {
    // The limits are captured by value because the validator outlives this call.
    auto check = [lo, hi](std::string &value) -> std::string {
        try {
            std::size_t used = 0;
            int v = std::stoi(value, &used);
            // stoi stops at the first character that is no digit, so "12x" is refused by comparing
            // the length used. Text without a number and numbers too large for int throw, and end
            // in the same message.
            if (used == value.size() && v >= lo && v <= hi)
                return {};
        } catch (const std::exception &) {
        }
        return "„" + value + "“ liegt nicht zwischen " + std::to_string(lo) + " und " + std::to_string(hi);
    };
    return CLI::Validator(check, "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
}

// The values must be given in lower case, since the input is lowered before it is compared.
CLI::Validator GermanChoice(std::vector<std::string> values) {
    std::string list;
    for (const auto &v : values)
        list += (list.empty() ? "" : ", ") + v;
    auto check = [values, list](std::string &value) -> std::string {
        std::string lower = Lower(value);
        for (const auto &v : values)
            if (lower == v) {
                // Writes the listed spelling back into the option, so later code can compare
                // exactly even if the user typed capitals.
                value = v;
                return {};
            }
        return "„" + value + "“ ist keiner der Werte " + list;
    };
    std::string desc;
    for (const auto &v : values)
        desc += (desc.empty() ? "" : "|") + v;
    return CLI::Validator(check, desc);
}

std::string GermanUsageMessage(const CLI::ParseError &error) {
    std::string english = error.what();
    if (dynamic_cast<const CLI::ValidationError *>(&error))
        return english + ".";  // our validators speak German already
    std::vector<std::string> parts;
    // An error that no pattern covers is shown in English behind a German introduction.
    for (const auto &p : UsagePatterns)
        if (MatchPattern(p.english, english, parts))
            return FillGerman(p.german, parts);
    return "Falscher Aufruf: " + english;
}

std::string TerminalSafe(std::string_view utf8, bool keepLineBreaks) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // In UTF-8 these control characters are two bytes, C2 and 80 to 9F; both are replaced by
        // one dot. From A0 on the characters are printable, or a space, and are kept.
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            out += '.';   // U+0080..U+009F
            ++i;
        } else if ((c < 0x20 && !(keepLineBreaks && c == '\n')) || c == 0x7F) {
            out += '.';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void PrintError(const std::string &message) {
    // Brings out pending normal output first, so that the error appears after it.
    std::fflush(stdout);
    std::cerr << "bandix-cli: " << TerminalSafe(message, true) << std::endl;
}

void PrintJson(const nlohmann::json &document) {
    // Invalid UTF-8, for example from a file name, is replaced; by default dump() would throw on
    // it.
    std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

nlohmann::json TextOrNull(const std::string &text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

bool CancelRequested() { return CancelFlag != 0; }
bool HardStopRequested() { return HardStopFlag != 0; }

void SetEmergencySave(std::function<void()> save) { EmergencySave() = std::move(save); }

// For a transfer that no longer reacts. _Exit runs no destructors and no exit handlers, which
// might wait for the hanging part, so what they would do is done by hand: save, remove staged
// files, report and flush the streams.
[[noreturn]] void EndAtOnce() {
    if (EmergencySave())
        EmergencySave()();
    RemoveStagedFiles();
    PrintError(std::string(TextUtf8(110)) + " Die Übertragung hing; das Programm endet sofort.");
    std::fflush(nullptr);
    std::_Exit(ExitFailed);
}

void InstallCancelHandler() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The empty braces leave the flags at 0, without SA_RESTART, so a blocking system call can
    // return with EINTR and its caller gets a chance to look at the flags.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::optional<CliError> UseWaveOutput(const std::string &output, bool force) {
    // These settings are global and are changed even if an error is returned below.
    WaveOutId = WaveFileId;
    WaveFilePath = output;
    WaveFileOutput = force ? WaveOutputRule::ReplaceAtEnd : WaveOutputRule::NewFile;
    struct stat info {};
    // lstat does not follow links, so even a link that leads nowhere counts as an existing file.
    // "-", --force and special files skip the refusal.
    if (output != "-" && !force && ::lstat(output.c_str(), &info) == 0 && !IsSpecialFile(output))
        return CliError{ExitNoInput, "Die Datei „" + output + "“ gibt es schon; sie wird nicht ersetzt (mit --force schon)."};
    return std::nullopt;
}

std::optional<CliError> CheckWaveFileRoom(int sendCoding, std::uint64_t dataBytes) {
    // This is a lower bound: a signal that passes here may still turn out too long, which
    // SendFailureMessage reports afterwards. Exactly the limit is allowed.
    const std::uint64_t least = LeastSendSamples(sendCoding, dataBytes);
    if (least <= WaveFileSampleLimit)
        return std::nullopt;
    return CliError{ExitNoInput, "Das Signal passt nicht in eine Wave-Datei: es hätte mindestens " +
                                     std::to_string(least) + " Abtastwerte, eine Wave-Datei fasst höchstens " +
                                     std::to_string(WaveFileSampleLimit) + " (4 GiB)."};
}

std::string SendFailureMessage(bool cancelled) {
    // A cancellation takes precedence over an overflow.
    if (cancelled)
        return std::string(TextUtf8(110));
    if (WaveFileOverflowed())
        return "Senden fehlgeschlagen: das Signal ist größer als eine Wave-Datei fassen kann (4 GiB).";
    return "Senden fehlgeschlagen.";
}

bool ReadWholeFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string *reason,
                   std::uint64_t limit) {
    // On failure the caller gets an empty vector, never a partial file. `reason` may be null, so
    // each use here tests it.
    bytes.clear();
    const int fd = OpenRegularFile(path, reason);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    // Refuses a file that is too large before reading any of it. The loop checks again, because
    // the file may grow meanwhile.
    if (ok && static_cast<std::uint64_t>(info.st_size) > limit) {
        if (reason)
            *reason = "zu groß: " + std::to_string(info.st_size) + " Bytes";
        ok = false;
    }
    try {
        std::uint8_t buffer[65536];
        while (ok) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A signal interrupted the call before any data came; it is simply repeated.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = got == 0;
                if (!ok && reason)
                    *reason = "Lesefehler";
                break;
            }
            // Tested before inserting, so the vector never holds more than `limit` bytes.
            if (bytes.size() + static_cast<std::size_t>(got) > limit) {
                if (reason)
                    *reason = "zu groß";
                ok = false;
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    } catch (const std::bad_alloc &) {
        // Caught here so that the descriptor is still closed below.
        if (reason)
            *reason = "nicht genügend Speicher";
        ok = false;
    }
    ::close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}

} // namespace bandix::cli
