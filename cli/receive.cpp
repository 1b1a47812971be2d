#include "cli/receive.h"

#include <filesystem>
#include <iostream>

#include "cli/cli_ui.h"
#include "cli/codings.h"
#include "cli/devices.h"
#include "cli/run_transfer.h"
#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/safe_file.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "files/kc_files.h"
#include "files/save_received.h"

namespace bandix::cli {
namespace {

constexpr std::size_t ReceiveStoreBytes = 32768;

const char *const MessageEndedInsideFile =
    "Übertragung fehlgeschlagen: die Aufnahme endet mitten in einer Datei.";
const char *const MessageNothingFound = "Keine Datei empfangen: die Aufnahme enthält keine lesbare Datei.";
const char *const MessageNothingReceived = "Keine Datei empfangen.";
const char *const MessageNoTask = "Die Übertragung kann nicht gestartet werden.";

Channel ChannelFromName(const std::string &name) {
    if (name == "left")
        return Channel::Left;
    if (name == "right")
        return Channel::Right;
    return Channel::Mix;
}

// The coding that read the file: the chosen one, or for automatic
// recognition the one that the kind of the received data shows.
std::string UsedCodingName(const CodingChoice &coding, int receivedType) {
    if (coding.codingIndex < 0)
        return std::filesystem::path(coding.pluginPath).filename().string();
    if (coding.codingIndex != 0)
        return CodingName(coding.codingIndex);
    switch (receivedType) {
    case FileTypeZ1013:
        return CodingName(4);
    case FileTypeBasicode:
        return CodingName(5);
    default:
        return CodingName(1);
    }
}

struct ReceiveRun {
    int exitCode = ExitSuccess;
    std::string result = "success";
    std::optional<int> error;
    std::string message;
    bool shown = false;   // the message has been printed already (by the file handling)
    std::vector<ReceivedFile> files;
    std::vector<std::string> status;

    void fail(int code, const std::string &text, const char *kind = "failure") {
        exitCode = code;
        result = kind;
        message = text;
    }
};

nlohmann::json Summary(const ReceiveRun &run) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto &f : run.files)
        files.push_back({{"name", f.name}, {"path", f.path}, {"bytes", f.bytes}, {"type", f.fileType},
                         {"coding", f.coding}});
    return {{"result", run.result},
            {"error", run.error ? nlohmann::json(*run.error) : nlohmann::json(nullptr)},
            {"message", TextOrNull(run.message)},
            {"files", files},
            {"status", run.status}};
}

// Receives file after file (one without --all) and saves each.
void ReceiveFiles(const ReceiveOptions &options, const CodingChoice &coding, TransferRoutine routine,
                  bool fromDevice, const std::vector<ReceiveExtension *> &extensions, ReceiveRun &run) {
    CliFileUi ui;
    SaveOptions save;
    save.autoSave = true;
    save.directory = options.outputDir;
    std::error_code ignored;
    std::filesystem::create_directories(options.outputDir, ignored);
    StatusDisplay display(true);
    std::uint64_t start = 0;
    for (;;) {
        // A plug-in's library lives for one transfer: loaded again for the next.
        if (coding.codingIndex < 0 && !CodingPluginLoaded())
            if (auto error = PluginRoutine(coding.pluginPath, "LOAD", routine)) {
                run.fail(error->exitCode, error->message);
                return;
            }
        ReceiveRequest request;
        request.routine = routine;
        request.storeBytes = ReceiveStoreBytes;
        request.fileType = FileTypeDump;
        request.start = start;
        TransferOutcome outcome = RunReceiveTransfer(request, display, run.status);
        display.finish();
        if (outcome.noMemory) {
            run.fail(ExitFailed, std::string(TextUtf8(116)));
            return;
        }
        std::uint64_t stopped = ReceivePosition();
        if (!outcome.started) {
            run.fail(ExitFailed, MessageNoTask);
            return;
        }
        if (outcome.openFailure) {
            run.error = *outcome.openFailure;
            run.fail(ExitNoInput, WaveErrorMessage(*outcome.openFailure, fromDevice ? std::string() : WaveFilePath),
                     "open-failed");
            return;
        }
        if (!outcome.succeeded()) {
            // Nothing stored yet: with --all the input ended between files.
            if (outcome.cancelled)
                run.fail(ExitFailed, std::string(TextUtf8(110)));
            else if (DataPos > 0)
                run.fail(ExitFailed, MessageEndedInsideFile);
            else if (!options.all || run.files.empty())
                run.fail(ExitFailed, MessageNothingFound);
            return;
        }
        if (DataPos == 0) {
            // A cancel before anything came: nothing to save.
            if (run.files.empty())
                run.fail(ExitFailed, MessageNothingReceived);
            return;
        }
        std::string used = UsedCodingName(coding, ReceivedFileType);
        SaveResult saved = SaveReceivedData(ui, save);
        if (!saved.saved) {
            std::string text = ui.lastMessage();
            run.fail(ExitFailed, text.empty() ? FormatMessage(106, saved.path) : text);
            run.shown = !text.empty();
            return;
        }
        ReceivedFile file{saved.name, saved.path, saved.bytes, saved.fileType, used, start, stopped};
        run.files.push_back(file);
        if (!options.json)
            std::cout << "Gespeichert: " << TerminalSafe(file.path) << " (" << file.bytes << " Bytes, "
                      << FileTypeDescription(file.fileType) << ", " << file.coding << ")" << std::endl;
        for (auto *extension : extensions)
            if (auto error = extension->fileSaved(file)) {
                run.fail(error->exitCode, error->message);
                return;
            }
        ReleaseTransfer();
        if (!options.all || outcome.cancelled)
            return;
        // From a file, go on where this receive stopped reading; a receive
        // that read nothing would only repeat itself.
        if (!fromDevice) {
            if (stopped <= start)
                return;
            start = stopped;
        }
    }
}

} // namespace

void AddReceiveOptions(CLI::App &command, ReceiveOptions &options) {
    auto *input = command.add_option("-i,--input", options.input,
                                     "The recording to read: any file libsndfile reads (WAV of any rate and "
                                     "width, mono or stereo, FLAC, AIFF, ...), converted to 22050 Hz 8-bit mono "
                                     "in memory")
                      ->type_name("FILE")
                      ->capture_default_str();
    command.add_option("--in-device", options.inDevice,
                       "Read from a sound device instead (ids as 'bandix-cli devices' lists them; -1 the "
                       "default device); Ctrl+C ends the receive and keeps what came")
        ->type_name("ID")
        ->check(GermanRange(-1, 32767))
        ->excludes(input);
    command.add_option("--channel", options.channel, "The channel of a stereo recording: left, right or mix")
        ->type_name("CHANNEL")
        ->check(GermanChoice({"left", "right", "mix"}))
        ->capture_default_str();
    command.add_option("-c,--coding", options.coding,
                       "auto, kc85, mpm, zeppo, z1013, z1013-all, basicode, or a plug-in NAME.BDX (see codings) or its path")
        ->type_name("CODING")
        ->capture_default_str();
    command.add_option("-a,--attempts", options.attempts,
                       "Read attempts for a damaged block, 1..7 (from a file, a damaged block is taken at its "
                       "first read)")
        ->type_name("N")
        ->check(GermanRange(1, 7))
        ->capture_default_str();
    command.add_option("-o,--output-dir", options.outputDir,
                       "Where received files are saved, under the names from their headers; an existing file "
                       "is never replaced")
        ->type_name("DIR")
        ->capture_default_str();
    command.add_flag("--all", options.all,
                     "After each file go on receiving where it ended, until the input ends; save every file and "
                     "print a table of the tape at the end");
    command.add_flag("--json", options.json, "Print a JSON summary on stdout at the end");
}

int RunReceive(const ReceiveOptions &options, const std::vector<ReceiveExtension *> &extensions) {
    ReceiveRun run;
    WaveInput input;
    auto finish = [&] {
        CloseWaveInput();
        ReleaseTransfer();
        nlohmann::json summary = Summary(run);
        for (auto *extension : extensions)
            if (auto error = extension->finished(summary)) {
                if (run.exitCode == ExitSuccess) {
                    run.fail(error->exitCode, error->message);
                    run.shown = false;
                    summary["result"] = run.result;
                    summary["message"] = run.message;
                } else {
                    PrintError(error->message);
                }
            }
        if (options.json)
            PrintJson(summary);
        if (!run.message.empty() && !run.shown)
            PrintError(run.message);
        return run.exitCode;
    };

    auto coding = ParseCoding(options.coding);
    if (!coding) {
        PrintError("Unbekannte Kodierung „" + options.coding + "“ (möglich: " + CodingNameList() +
                   " oder der Pfad eines Plug-ins).");
        return ExitUsage;
    }
    TransferRoutine routine = nullptr;
    if (auto error = ReceiveRoutineFor(*coding, routine)) {
        run.fail(error->exitCode, error->message);
        return finish();
    }
    ReadAttempts = static_cast<std::int16_t>(options.attempts);
    AutoSave = true;
    WaveInputStart = 0;
    if (options.inDevice) {
        if (auto error = CheckInputDevice(*options.inDevice)) {
            run.fail(error->exitCode, error->message, "open-failed");
            return finish();
        }
        WaveInId = static_cast<std::int16_t>(*options.inDevice);
        CloseWaveInput();
    } else {
        WaveInId = WaveFileId;
        int code = 0;
        // Only a regular file is read: a pipe without a writer would hold the tool.
        std::string message;
        if (RegularFileProblem(options.input).empty()) {
            message = OpenWaveInput(options.input, ChannelFromName(options.channel), input, code);
        } else {
            code = ErrInvalidHandle;
            message = WaveErrorMessage(code, options.input);
        }
        if (!message.empty()) {
            run.error = code;
            run.fail(ExitNoInput, message, "open-failed");
            return finish();
        }
        for (auto *extension : extensions)
            if (auto error = extension->inputOpened(input)) {
                run.fail(error->exitCode, error->message);
                return finish();
            }
        AttachWaveInput(input);
    }
    ReceiveFiles(options, *coding, routine, options.inDevice.has_value(), extensions, run);
    return finish();
}

} // namespace bandix::cli
