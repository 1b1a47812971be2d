/*
 * Sends KC tape images and lists what they hold. IsTapeImage tells whether a file is one; both
 * commands then read it whole and parse it with ReadTap. RunSendTap turns the blocks into send
 * records and plays them through RunSendTransfer, while RunInfoTap only describes the files.
 * RunSendTap gathers its outcome in a local `run`, and apart from the first usage error its exits
 * go through `finish`, which releases the transfer and reports.
 */
#include "cli/tap_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "convert/convert.h"
#include "cli/devices.h"
#include "cli/run_transfer.h"
#include "encoders/tape_blocks.h"
#include "engine/safe_file.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_file.h"
#include "files/tap.h"

namespace bandix::cli {
namespace {

namespace fs = std::filesystem;

const char *const MessageTapCoding =
    "Eine TAP-Datei wird in der Kodierung kc85 oder mpm gesendet (-c kc85 oder -c mpm).";
const char *const MessageNoTask = "Die Übertragung kann nicht gestartet werden.";
const char *const MessageNoMemory = "Nicht genug Speicher für die TAP-Datei.";

// Looks at the last path component only, so a folder named x.tap does not count, while a file
// named just ".tap" does.
bool EndsWithTap(const std::string &path) {
    std::string name = fs::path(path).filename().string();
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // std::tolower is undefined for negative values, which bytes of UTF-8 umlauts can be where
    // char is signed; hence the detour over unsigned char.
    for (char &c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".tap";
}

// The files of the image, or the German message why it cannot be used.
std::string LoadTap(const std::string &path, TapContents &contents) {
    // An empty return value means success. When ReadTap reports a problem, `contents` has been
    // overwritten all the same.
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (!ReadWholeFile(path, bytes, &reason))
        return FormatMessage(105, path + " (" + reason + ")");
    contents = ReadTap(bytes);
    if (contents.problem != TapProblem::None)
        return path + ": " + TapProblemText(contents);
    return {};
}

// Sums over all files: two files of 3 and 5 blocks give 8, which the send report multiplies by
// TapBlockData to get the bytes.
std::size_t BlockCount(const TapContents &contents) {
    std::size_t n = 0;
    for (const auto &f : contents.files)
        n += f.blocks.size();
    return n;
}

// Pads to two digits, so 10 becomes "0A"; a value above FF would come out longer.
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Four digits and an H, so 0x300 becomes "0300H"; a missing address becomes "-".
std::string Address(const std::optional<std::uint16_t> &value) {
    if (!value)
        return "-";
    char text[8];
    std::snprintf(text, sizeof text, "%04XH", *value);
    return text;
}

// Tests whether a value is present, not whether it is zero: an address of 0 stays 0 in the JSON,
// and only an empty optional becomes null.
nlohmann::json Optional(const auto &value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); }

} // namespace

// The tests go from cheap to costly. A kind given with -t wins even over the name, so an image can
// still be sent as plain data. A matching name is enough without opening the file; LoadTap finds
// out later whether it can be read.
bool IsTapeImage(const std::string &path, const std::string &type) {
    if (!type.empty())
        return false;
    if (EndsWithTap(path))
        return true;
    // Only a regular file is looked into: a pipe would hold the tool.
    const int fd = OpenRegularFile(path);
    // A file that cannot be opened here counts as no tape image; this is not reported as an error.
    if (fd < 0)
        return false;
    char head[TapSignatureSize] = {};
    // A file shorter than the signature gives a short read and is no image; the comparison runs
    // only on a full buffer. The result is kept in a variable so that the descriptor is closed
    // either way.
    const bool tap = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                     std::memcmp(head, TapSignature.data(), TapSignatureSize) == 0;
    ::close(fd);
    return tap;
}

int RunSendTap(const SendOptions &options) {
    struct {
        int exitCode = ExitSuccess;
        std::string result = "success", coding, output, message;
        std::optional<std::uint64_t> samples;
        std::size_t files = 0, blocks = 0;
        std::vector<std::string> renumbered;   // files whose last block went out as FF
        std::vector<std::string> notes;        // shown when the send succeeded
    } run;
    // Only records the outcome; the caller has to follow it with `return finish()`.
    auto fail = [&](int code, const std::string &text, const char *kind = "failure") {
        run.exitCode = code;
        run.result = kind;
        run.message = text;
    };
    // Releases first, then reports, and hands back the exit code. The counts are those of the
    // image, so after a failed transfer the JSON shows what was to be sent, not how far it got.
    // Notes are held back until a success; with --json the "renumbered" list takes their place.
    auto finish = [&] {
        ReleaseTransfer();
        if (options.json)
            PrintJson({{"result", run.result},
                       {"coding", TextOrNull(run.coding)},
                       {"bytes", run.blocks * TapBlockData},
                       {"files", run.files},
                       {"blocks", run.blocks},
                       {"renumbered", run.renumbered},
                       {"samples", Optional(run.samples)},
                       {"output", TextOrNull(run.output)},
                       {"message", TextOrNull(run.message)}});
        else if (run.exitCode == ExitSuccess) {
            for (const std::string &note : run.notes)
                PrintError(note);
            (options.output == "-" ? std::cerr : std::cout) << "Gesendet: " << (run.output.empty() ? std::string("Soundgerät") : run.output) << " ("
                      << run.files << " Dateien, " << run.blocks << " Blöcke, " << run.blocks * TapBlockData
                      << " Bytes, " << run.coding
                      << (run.samples ? ", " + std::to_string(*run.samples) + " Abtastwerte" : std::string()) << ")"
                      << std::endl;
        }
        if (!run.message.empty())
            PrintError(run.message);
        return run.exitCode;
    };

    // Returns without `finish`, which would print the JSON to the very stdout meant for the
    // signal. Nothing has been set up yet that would need releasing.
    if (options.json && options.output == "-" && !options.outDevice) {
        PrintError(MessageJsonOnStdout);
        return ExitUsage;
    }
    TransferRoutine routine = nullptr;
    const auto coding = ParseCoding(options.coding);
    // An unknown name and a plug-in both end up negative and get the same message below. Index 0
    // is taken as kc85, so the default -c auto works for an image.
    const int codingIndex = coding ? coding->codingIndex : -1;
    if (codingIndex == 0 || codingIndex == 1) {
        routine = SendTapeBlocksKC85;
        run.coding = "kc85";
    } else if (codingIndex == 2) {
        routine = SendTapeBlocksMPM;
        run.coding = "mpm";
    } else {
        fail(ExitUsage, MessageTapCoding);
        return finish();
    }
    TapContents contents;
    if (std::string message = LoadTap(options.file, contents); !message.empty()) {
        fail(ExitNoInput, message);
        return finish();
    }
    run.files = contents.files.size();
    run.blocks = BlockCount(contents);
    // The machines' SAVE ends a file with block FF, and a KC87 waits for it.
    if (!options.keepNumbers)
        for (const TapFile &file : contents.files)
            if (file.blocks.size() > 1 && file.blocks.back().number != 0xFF) {
                // Reached when a file has more than one block and its last is not FF already: 01,
                // 02, 03 is noted as ending with FF instead of 03, while a single block is left
                // alone. This only builds the report; TapSendRecords does the renumbering from the
                // same option, so the two conditions have to stay in step.
                run.renumbered.push_back(DescribeTapFile(file).nameUtf8);
                run.notes.push_back("Hinweis: " + run.renumbered.back() + " endet mit Block FF statt " +
                                Hex2(file.blocks.back().number) +
                                ", wie SAVE eine Datei beendet (--keep-numbers: die Nummern der TAP-Datei).");
            }
    if (options.outDevice) {
        if (auto error = CheckOutputDevice(*options.outDevice)) {
            fail(error->exitCode, error->message, "open-failed");
            return finish();
        }
        // AddSendOptions admits only -1..32767, which fits the 16-bit id.
        WaveOutId = static_cast<std::int16_t>(*options.outDevice);
    } else {
        run.output = options.output;
        if (auto error = UseWaveOutput(options.output, options.force)) {
            fail(error->exitCode, error->message, "open-failed");
            return finish();
        }
    }
    SendRequest request;
    request.routine = routine;
    // The records must exist before the room check, which needs their size.
    request.data = TapSendRecords(contents.files, options.keepNumbers ? TapNumbers::AsInImage : TapNumbers::EndWithFF);
    request.volume = static_cast<std::int16_t>(options.volume);
    if (!options.outDevice)
        if (auto error = CheckWaveFileRoom(1, request.data->size())) {
            fail(error->exitCode, error->message);
            return finish();
        }
    StatusDisplay display(false);
    std::vector<std::string> status;
    // The request is moved away here, records included, so nothing below may read it.
    TransferOutcome outcome = RunSendTransfer(std::move(request), display, status);
    display.finish();
    // Lack of memory is asked first, so that it gets its own message even if the task did not
    // start either. The general failure comes last because succeeded() is false in the cases
    // before it as well.
    if (outcome.noMemory)
        fail(ExitFailed, MessageNoMemory);
    else if (!outcome.started)
        fail(ExitFailed, MessageNoTask);
    else if (outcome.openFailure)
        fail(ExitNoInput, WaveErrorMessage(*outcome.openFailure, options.outDevice ? std::string() : WaveFilePath),
             "open-failed");
    else if (!outcome.succeeded())
        fail(ExitFailed, SendFailureMessage(outcome.cancelled));
    else if (!options.outDevice)
        run.samples = WaveFileSamplesWritten();
    return finish();
}

// A problem in the image does not stop the listing: the files ReadTap could still deliver are
// shown, then the message follows and the exit code is ExitNoInput.
int RunInfoTap(const InfoOptions &options) {
    TapContents contents;
    std::vector<std::uint8_t> bytes;
    std::string message, reason;
    if (!ReadWholeFile(options.file, bytes, &reason)) {
        message = FormatMessage(105, options.file + " (" + reason + ")");
    } else {
        contents = ReadTap(bytes);
        if (contents.problem != TapProblem::None)
            message = options.file + ": " + TapProblemText(contents);
    }
    // Filled only with --json; the text form prints each file as the loop reaches it.
    nlohmann::json files = nlohmann::json::array();
    if (!options.json && (contents.problem == TapProblem::None || !contents.files.empty())) {
        std::cout << "Datei:            " << options.file << "\n"
                  << "Art:              KC-TAPE (Abbild einer Kassette), " << contents.files.size() << " Dateien, "
                  << BlockCount(contents) << " Blöcke\n";
    }
    for (std::size_t i = 0; i < contents.files.size(); ++i) {
        const TapFile &file = contents.files[i];
        const TapFileInfo info = DescribeTapFile(file);
        // Without an announced length there is nothing to fall short of, so the file counts as
        // complete. Otherwise more is fine too, since blocks have a fixed size: with 300 bytes
        // announced, 384 are complete and 256 are not.
        const bool complete = !info.announced || info.bytes >= *info.announced;
        std::vector<unsigned> numbers;
        for (const auto &b : file.blocks)
            numbers.push_back(b.number);
        // In this mode the loop prints nothing, so that stdout holds the one JSON object alone.
        if (options.json) {
            files.push_back({{"name", info.nameUtf8},
                             {"type", info.fileType},
                             {"blocks", file.blocks.size()},
                             {"numbers", numbers},
                             {"inSequence", info.numbersInSequence},
                             {"bytes", info.bytes},
                             {"announced", Optional(info.announced)},
                             {"complete", complete},
                             {"load", Optional(info.load)},
                             {"end", Optional(info.end)},
                             {"start", Optional(info.start)}});
            continue;
        }
        std::cout << "  " << i + 1 << ". " << info.nameUtf8 << " ("
                  << (info.fileType == 3 ? "BASIC-Programm" : "Maschinenprogramm") << "): " << file.blocks.size()
                  << " Blöcke " << Hex2(info.firstNumber) << ".." << Hex2(info.lastNumber)
                  << (info.numbersInSequence ? "" : " (nicht fortlaufend)") << ", " << info.bytes << " Bytes";
        // The verdict is shown only where the header announced a length; otherwise `complete` is
        // true merely for lack of a number to compare.
        if (info.announced)
            std::cout << ", laut Kopf " << *info.announced << (complete ? " (vollständig)" : " (unvollständig)");
        if (info.load)
            std::cout << ", " << Address(info.load) << "-" << Address(info.end)
                      << (info.start ? ", Start " + Address(info.start) : std::string());
        std::cout << "\n";
    }
    // Pushes the listing out before the message goes to stderr, so the two appear in order on a
    // terminal.
    std::cout << std::flush;
    if (options.json)
        PrintJson({{"result", message.empty() ? "success" : "failure"},
                   {"file", options.file},
                   {"type", "tap"},
                   {"files", files},
                   {"message", TextOrNull(message)}});
    if (!message.empty()) {
        PrintError(message);
        return ExitNoInput;
    }
    return ExitSuccess;
}

} // namespace bandix::cli
