/*
 * Receives files from a recording or a sound device and saves them. RunReceive resolves the
 * coding, sets the engine's global input settings, opens and attaches the input and hands over to
 * ReceiveFiles, which runs one transfer per pass, saves what the store holds and, with --all,
 * starts the next transfer where the last stopped. ReceiveRun gathers files, status lines and the
 * latest failure on the way. A closing step then releases the input and the transfer, lets the
 * extensions add to the JSON summary, prints and yields the exit code. The option functions bind
 * the command line to the fields read here.
 */
#include "cli/receive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "analysis/unread.h"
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

// The coding that read the file: the chosen one, or for automatic
// recognition the one that the kind of the received data shows.
std::string UsedCodingName(const CodingChoice &coding, int receivedType) {
    // A negative index stands for a plug-in, which is named by its file name alone: the path
    // "lib/NAME.BDX" gives "NAME.BDX".
    if (coding.codingIndex < 0)
        return std::filesystem::path(coding.pluginPath).filename().string();
    return ReceivedCodingName(coding.codingIndex, receivedType);
}

// Starts out as a success and is only ever changed towards failure, so one lost file of a tape
// decides the exit code even when later files are saved.
struct ReceiveRun {
    int exitCode = ExitSuccess;
    std::string result = "success";
    std::optional<int> error;
    std::string message;
    bool shown = false;   // the message has been printed already (by the file handling)
    std::vector<ReceivedFile> files;
    std::vector<std::string> status;

    // A later call replaces code, kind and text of an earlier one, so the last failure is what the
    // run reports. It leaves `error` and `shown` alone; callers that need them set them
    // themselves.
    void fail(int code, const std::string &text, const char *kind = "failure") {
        exitCode = code;
        result = kind;
        message = text;
    }
};

// How the summary names a block of the file's coding.
std::string BlockName(const ReceivedFile &file, std::uint16_t block) {
    // The coding is compared by name because ReceivedFile keeps no index.
    if (file.coding == CodingName(5))
        return "Text";
    char text[16];
    // Numbers are hexadecimal with two digits, or four when the number needs them or the coding's
    // name begins with "z1013": block 3 gives "Block 03", block 0x1A0 "Block 01A0", and block 0x20
    // of a z1013 coding "Block 0020". The longest text has 10 characters and fits the buffer.
    std::snprintf(text, sizeof text, block > 0xFF || file.coding.rfind("z1013", 0) == 0 ? "Block %04X" : "Block %02X",
                  static_cast<unsigned>(block));
    return text;
}

// Values that do not exist become null instead of being left out, so a reader of the JSON finds
// the same keys in every run.
nlohmann::json Summary(const ReceiveRun &run) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto &f : run.files)
        files.push_back({{"name", f.name},
                         {"path", f.path},
                         {"bytes", f.bytes},
                         {"type", f.fileType},
                         {"coding", f.coding},
                         {"complete", f.complete},
                         {"announced_bytes", f.announcedBytes ? nlohmann::json(*f.announcedBytes) : nlohmann::json(nullptr)},
                         {"readAgain", ReadAgainJson(f)}});
    return {{"result", run.result},
            {"error", run.error ? nlohmann::json(*run.error) : nlohmann::json(nullptr)},
            {"message", TextOrNull(run.message)},
            {"files", files},
            {"status", run.status}};
}

// Where a file goes that cannot be saved where it should: the directory
// given, else the system's temporary directory.
std::string FallbackDirectory(const ReceiveOptions &options) {
    if (!options.fallbackDir.empty())
        return options.fallbackDir;
    const char *temporary = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset; otherwise the fallback would be an empty
    // path.
    return temporary && *temporary ? temporary : "/tmp";
}

// Receives file after file (one without --all) and saves each.
void ReceiveFiles(const ReceiveOptions &options, const CodingChoice &coding, TransferRoutine routine,
                  bool fromDevice, const std::vector<ReceiveExtension *> &extensions, ReceiveRun &run) {
    CliFileUi ui;
    // These settings serve every file of the run and the emergency save as well, so a single
    // file's special settings belong in a copy.
    SaveOptions save;
    save.autoSave = true;
    save.numberZ1013 = false;   // named from their header, as docs/cli.md says
    save.directory = options.outputDir;
    save.fallbackDirectory = FallbackDirectory(options);
    std::error_code ignored;
    // An error is ignored at this point because a directory that could not be made shows itself
    // when a file is saved into it, and the fallback directory is there for that case.
    std::filesystem::create_directories(options.outputDir, ignored);
    StatusDisplay display(true);
    std::uint64_t start = 0;
    // After a file: with --all, go on from a file where this receive stopped
    // reading (a receive that read nothing would only repeat itself).
    auto goOn = [&](bool cancelled, std::uint64_t stopped) {
        // The transfer is released whatever the answer is, so the bytes in the store must have
        // been saved and reported before goOn is called.
        ReleaseTransfer();
        if (!options.all || cancelled)
            return false;
        if (!fromDevice) {
            // Without this test a receive that made no progress would be started again at the same
            // sample for ever. With start 5000, a stop at 5000 ends the run and a stop at 9000
            // makes 9000 the next start. A device has no position to return to, so its start stays
            // 0.
            if (stopped <= start)
                return false;
            start = stopped;
        }
        return true;
    };
    // Each pass is one transfer and at most one saved file. The loop is left by a return on
    // failure, on cancel, at the end of the input, or after the first file without --all.
    for (;;) {
        // A plug-in's library lives for one transfer: loaded again for the next.
        if (coding.codingIndex < 0 && !CodingPluginLoaded())
            if (auto error = PluginRoutine(coding.pluginPath, "LOAD", routine)) {
                // Files saved in earlier passes stay in run.files, so the summary still lists them
                // beside this failure.
                run.fail(error->exitCode, error->message);
                return;
            }
        // A new request is filled in for each pass; between passes only the start and a reloaded
        // routine differ.
        ReceiveRequest request;
        request.routine = routine;
        request.storeBytes = ReceiveStoreBytes;
        request.fileType = FileTypeDump;
        request.start = start;
        request.wholeTape = options.all;
        request.blocksBehindFile = options.blocksBehindFile;
        // Should the tool have to end while the transfer hangs, what came so
        // far is saved first.
        SetEmergencySave([&] {
            // The hanging task may be a plug-in inside one of its calls.
            if (!SettlePluginCalls(std::chrono::milliseconds(300)) || !DataStoreExists() || DataPos <= 0)
                return;
            // Ends the status line first, so that the message about the saved data begins on a
            // line of its own.
            display.finish();
            SaveResult saved = SaveReceivedData(ui, save);
            if (saved.saved)
                PrintError("Gespeichert, was bis zum Abbruch kam: " + saved.path + " (" +
                           std::to_string(saved.bytes) + " Bytes)");
        });
        // Returns only when the transfer is over. Status lines are appended to run.status, which
        // therefore holds those of all transfers in order.
        TransferOutcome outcome = RunReceiveTransfer(request, display, run.status);
        // Taken back before the normal saving below, so that the same data cannot be saved a
        // second time by the emergency path.
        SetEmergencySave(nullptr);
        display.finish();
        // Has to come before the test of `started`: a start that lacked memory also counts as not
        // started and would get the wrong message.
        if (outcome.noMemory) {
            run.fail(ExitFailed, std::string(TextUtf8(116)));
            return;
        }
        std::uint64_t stopped = ReceiveResumePosition();
        if (!outcome.started) {
            run.fail(ExitFailed, MessageNoTask);
            return;
        }
        // The code goes into run.error for the JSON field "error". ExitNoInput also makes the
        // message appear in a quiet run.
        if (outcome.openFailure) {
            run.error = *outcome.openFailure;
            run.fail(ExitNoInput, WaveErrorMessage(*outcome.openFailure, fromDevice ? std::string() : WaveFilePath),
                     "open-failed");
            return;
        }
        // What a failed receive had read is never dropped: it is saved as
        // incomplete, and the run fails.
        auto saveIncomplete = [&] {
            // A copy, because `save` is used again for the next files and must not mark them as
            // incomplete.
            SaveOptions marked = save;
            marked.incomplete = true;
            // Size and announcement are taken before beforeSave runs, since an extension may
            // change the bytes in the store there.
            const std::int32_t rawBytes = ReceivedFileSize();
            const std::optional<std::int32_t> announced =
                AnnouncedReceivedBytes(DataStoreBytes(), rawBytes, ReceivedFileType, Z1013HeaderKind);
            for (auto *extension : extensions)
                extension->beforeSave(UsedCodingName(coding, ReceivedFileType));
            SaveResult saved = SaveReceivedData(ui, marked);
            // When saving fails too, nothing is added to run.files and fileSaved is not called,
            // but with --all the caller may still go on along the tape.
            if (!saved.saved) {
                std::string text = ui.lastMessage();
                run.fail(ExitFailed, std::string(MessageEndedInsideFile) + " " +
                                         (text.empty() ? FormatMessage(106, saved.path) : text));
                return;
            }
            ReceivedFile file{saved.name, saved.path, saved.bytes, saved.fileType,
                              UsedCodingName(coding, ReceivedFileType), start, stopped, {}, false};
            // Converts the announcement from received bytes to bytes of the saved file by taking
            // off what was received but not written. With 1152 announced, 900 received and 772
            // saved, 128 bytes were left out, so 1024 are announced.
            if (announced)
                file.announcedBytes = *announced - (rawBytes - saved.bytes);
            file.partial = true;
            file.readAgain = outcome.readAgain;
            run.files.push_back(file);
            if (!options.json && !options.quiet && !file.readAgain.empty())
                std::cout << "  Erneut gelesen: " << ReadAgainText(file) << std::endl;
            run.fail(ExitFailed, std::string(MessageEndedInsideFile) + " Das Gelesene ist unvollständig gespeichert: " +
                                     saved.path + " (" + std::to_string(saved.bytes) + " Bytes).");
            // The run has failed already, so an extension's error is only printed and does not
            // replace the message about the incomplete file.
            for (auto *extension : extensions)
                if (auto error = extension->fileSaved(file))
                    PrintError(error->message);
        };
        // The order of the cases matters. A cancel comes first, and a full store comes before the
        // test for data, since it also leaves data behind and would otherwise be reported as a
        // recording that ended inside a file. An end with nothing stored is a normal end once
        // --all has delivered at least one file.
        if (!outcome.succeeded()) {
            // Nothing stored yet: with --all the input ended between files.
            if (outcome.cancelled)
                run.fail(ExitFailed, std::string(TextUtf8(110)));
            else if (DataStoreRanOut())
                run.fail(ExitFailed, std::string(TextUtf8(116)));   // the store's limit, not the recording's end
            else if (DataPos > 0) {
                // With --all the tape goes on behind it, if there is more.
                saveIncomplete();
                // Goes on only for a recording with samples left behind the stop. The first two
                // tests skip goOn, and with it the release, but RunReceive releases the transfer
                // in any case when it finishes.
                if (!fromDevice && stopped < ReceiveInputSize() && goOn(false, stopped))
                    continue;
            }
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
        // Read before the extensions and the saving, as in saveIncomplete, so that both numbers
        // describe what was received.
        const std::int32_t rawBytes = ReceivedFileSize();
        const std::optional<std::int32_t> announced =
            AnnouncedReceivedBytes(DataStoreBytes(), rawBytes, ReceivedFileType, Z1013HeaderKind);
        for (auto *extension : extensions)
            extension->beforeSave(used);
        SaveResult saved = SaveReceivedData(ui, save);
        if (!saved.saved) {
            // Neither here nor in the fallback directory: this file is lost,
            // but with --all the tape goes on.
            std::string text = ui.lastMessage();
            run.fail(ExitFailed, text.empty() ? FormatMessage(106, saved.path) : text);
            // A text from the file handling has been printed already; only a message built here
            // still has to be printed at the end of the run.
            run.shown = !text.empty();
            if (!goOn(outcome.cancelled, stopped))
                return;
            continue;
        }
        // `start` is stored before goOn moves it, so the file keeps the range of samples its own
        // receive covered.
        ReceivedFile file{saved.name, saved.path, saved.bytes, saved.fileType, used, start, stopped, {}, true};
        file.readAgain = outcome.readAgain;
        if (announced) {
            file.announcedBytes = *announced - (rawBytes - saved.bytes);
            // Both sides count received bytes here, before any conversion to the saved size.
            // Without an announcement there is nothing to compare with and the file stays
            // complete.
            file.complete = rawBytes >= *announced;
        }
        run.files.push_back(file);
        // The file was saved, but in the fallback directory: it stays in the list with its real
        // path and the tape goes on, yet the run ends as failed.
        if (!saved.failedPath.empty()) {
            // Message 106 for the place that failed has been shown; the data
            // are safe elsewhere, which the run's end must say.
            const std::string text = FormatMessage(106, saved.failedPath) + " Gespeichert stattdessen: " + saved.path;
            PrintError("Gespeichert stattdessen: " + saved.path);
            run.fail(ExitFailed, text);
            run.shown = true;
        }
        // announcedBytes is read only for an incomplete file, and `complete` turns false only
        // where an announcement was found, so the optional always has a value there.
        if (!options.json && !options.quiet)
            std::cout << "Gespeichert: " << TerminalSafe(file.path) << " (" << file.bytes << " Bytes, "
                      << FileTypeDescription(file.fileType) << ", " << file.coding
                      << (file.complete ? std::string()
                                        : ", unvollständig: " + std::to_string(file.bytes) + " von " +
                                              std::to_string(*file.announcedBytes) + " Bytes laut Kopf")
                      << ")" << std::endl;
        if (!options.json && !options.quiet && !file.readAgain.empty())
            std::cout << "  Erneut gelesen: " << ReadAgainText(file) << std::endl;
        // The file stays saved and listed, but an extension's error ends the whole receive, even
        // with --all. Extensions behind the failing one are not told of this file.
        for (auto *extension : extensions)
            if (auto error = extension->fileSaved(file)) {
                run.fail(error->exitCode, error->message);
                return;
            }
        if (!goOn(outcome.cancelled, stopped))
            return;
    }
}

} // namespace

std::string ReadAgainText(const ReceivedFile &file) {
    std::string text;
    for (const ReadAgainNote &note : file.readAgain) {
        if (!text.empty())
            text += ", ";
        text += BlockName(file, note.block) + " (";
        // The same count reads differently in the two cases: for a block that came right it is the
        // number of the successful reading, otherwise how many readings were tried in vain.
        if (note.right)
            text += std::to_string(note.readings) + ". Lesung, " + ReadingSettingName(note.setting) + ")";
        else
            text += std::to_string(note.readings) + " Lesungen, fehlerhaft)";
    }
    return text;
}

nlohmann::json ReadAgainJson(const ReceivedFile &file) {
    // Block numbers are plain numbers here, not hexadecimal text: "Block 1A" of the summary is 26
    // in the JSON. A block that never came right has no successful setting, hence null.
    nlohmann::json notes = nlohmann::json::array();
    for (const ReadAgainNote &note : file.readAgain)
        notes.push_back({{"block", note.block},
                         {"readings", note.readings},
                         {"setting", note.right ? nlohmann::json(ReadingSettingName(note.setting)) : nlohmann::json(nullptr)},
                         {"right", note.right}});
    return notes;
}

// The options keep references to the three variables, which must live until the command line has
// been parsed. The default shown in the help is the value `channel` has at this call.
void AddRecordingOptions(CLI::App &command, std::string &channel, bool &filter, bool &raw) {
    command.add_option("--channel", channel, "The channel of a stereo recording: left, right or mix")
        ->type_name("CHANNEL")
        ->check(GermanChoice({"left", "right", "mix"}))
        ->capture_default_str();
    auto *filterFlag = command.add_flag(
        "--filter", filter,
        "Read a wave file in the fixed format (22050 Hz, 8 bits, mono) through the front end too; without it such "
        "a file is read sample for sample as it is");
    command.add_flag("--raw", raw,
                     "Read a recording in another format without the front end: only the rate changed to 22050 Hz "
                     "and the samples cut to 8 bits, no filters, no hysteresis")
        ->excludes(filterFlag);
}

InputOptions RecordingInputOptions(const std::string &channel, bool filter, bool raw) {
    InputOptions options;
    // Every value but "left" and "right" means the mix; a mistyped name is turned away earlier by
    // the check on --channel.
    options.frontEnd.channel = channel == "left" ? Channel::Left : channel == "right" ? Channel::Right : Channel::Mix;
    options.frontEnd.raw = raw;
    options.filterFixed = filter;
    return options;
}

void AddReceiveOptions(CLI::App &command, ReceiveOptions &options) {
    // Values land in `inputs`, while RunReceive opens `input`, which serves only as the default
    // text here; parsing alone does not change it. Without allow_extra_args(false) one -i would
    // take the arguments behind it as further files.
    auto *input = command.add_option("-i,--input", options.inputs,
                                     "The recording to read: any file libsndfile reads (WAV of 4000 to 384000 "
                                     "Hz and any width, mono or stereo, FLAC, AIFF, ...), converted to 22050 Hz "
                                     "8-bit mono by the front end while it is read (DC and hum removed, band "
                                     "limited, a hysteresis set from the noise). With --all it may be given "
                                     "several times: recordings of one tape, merged block by block (each KC or "
                                     "Z1013 block from the first recording in which its check is right)")
                      ->type_name("FILE")
                      ->allow_extra_args(false)
                      ->default_str(options.input);
    // Stays unset unless given, which is how RunReceive tells a device from a file. The upper
    // limit keeps the later cast to 16 bits free of loss.
    command.add_option("--in-device", options.inDevice,
                       "Read from a sound device instead (ids as 'bandix-cli devices' lists them; -1 the "
                       "default device); Ctrl+C ends the receive and keeps what came")
        ->type_name("ID")
        ->check(GermanRange(-1, 32767))
        ->excludes(input);
    AddRecordingOptions(command, options.channel, options.filter, options.raw);
    command.add_option("-c,--coding", options.coding,
                       "auto, kc85, mpm, zeppo, z1013, z1013-all, basicode, or a plug-in NAME.BDX (see codings) or its path")
        ->type_name("CODING")
        ->capture_default_str();
    // RunReceive hands the number to the engine as it is, so this check alone keeps it between 1
    // and 7.
    command.add_option("-a,--attempts", options.attempts,
                       "Read attempts for a damaged block, 1..7: from a sound device the block is awaited again "
                       "(play the tape once more); from a recording read through the front end its stretch is "
                       "read again with other front-end settings (no high-pass, no hysteresis, turned polarity, "
                       "...); a wave file in the fixed format read as it is gives each block once")
        ->type_name("N")
        ->check(GermanRange(1, 7))
        ->capture_default_str();
    command.add_option("-o,--output-dir", options.outputDir,
                       "Where received files are saved, under the names from their headers; an existing file "
                       "is never replaced")
        ->type_name("DIR")
        ->capture_default_str();
    command.add_option("--fallback-dir", options.fallbackDir,
                       "Where a received file goes when it cannot be saved in the output folder (a full disk, no "
                       "right to write); default: the temporary directory ($TMPDIR or /tmp)")
        ->type_name("DIR");
    command.add_flag("--all", options.all,
                     "After each file go on receiving where it ended, until the input ends; save every file and "
                     "print a table of the tape at the end, followed by every stretch of tape signal (a leader of "
                     "100 waves or more, or blocks) that gave no file, with its start, length, coding and reason "
                     "(JSON \"unread\"); exit 1 when there is one");
    command.add_flag("--json", options.json, "Print a JSON summary on stdout at the end");
}

int RunReceive(const ReceiveOptions &options, const std::vector<ReceiveExtension *> &extensions) {
    ReceiveRun run;
    // Declared out here so that the opened input outlives all transfers of ReceiveFiles; it is
    // closed in `finish`.
    WaveInput input;
    // Every return behind the check of the coding's name goes through here, so input and transfer
    // are released and the extensions hear of the end after a failed start too.
    auto finish = [&] {
        CloseWaveInput();
        ReleaseTransfer();
        nlohmann::json summary = Summary(run);
        for (auto *extension : extensions)
            if (auto error = extension->finished(summary)) {
                // The first extension error in a good run becomes the run's own failure, and the
                // summary, built before, is corrected to match. If two extensions fail, the second
                // finds the run failed already and its error is only printed.
                if (run.exitCode == ExitSuccess) {
                    run.fail(error->exitCode, error->message);
                    run.shown = false;
                    summary["result"] = run.result;
                    summary["message"] = run.message;
                } else {
                    PrintError(error->message);
                }
            }
        // A quiet run prints neither JSON nor message, except for ExitNoInput, which covers an
        // input or a plug-in that could not be opened.
        if (options.json && (!options.quiet || run.exitCode == ExitNoInput))
            PrintJson(summary);
        if (!run.message.empty() && !run.shown && (!options.quiet || run.exitCode == ExitNoInput))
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
    // Done before the input is opened, so a plug-in that cannot be loaded ends the run without
    // touching the recording.
    if (auto error = ReceiveRoutineFor(*coding, routine)) {
        run.fail(error->exitCode, error->message);
        return finish();
    }
    // These are global settings of the engine, written on each run so that no value from an
    // earlier one carries over.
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
        // An empty text means that nothing is wrong, both here and for the message of
        // OpenWaveInput below.
        if (RegularFileProblem(options.input).empty()) {
            message = OpenWaveInput(options.input, RecordingInputOptions(options.channel, options.filter, options.raw),
                                    input, code);
        } else {
            // A path that is no regular file is reported like a failed open, with an error code
            // and the message belonging to it.
            code = ErrInvalidHandle;
            message = WaveErrorMessage(code, options.input);
        }
        if (!message.empty()) {
            run.error = code;
            run.fail(ExitNoInput, message, "open-failed");
            return finish();
        }
        // Comes before the input is attached, while an extension may still change it. A receive
        // from a device skips this step and inputAttached.
        for (auto *extension : extensions)
            if (auto error = extension->inputOpened(input)) {
                run.fail(error->exitCode, error->message);
                return finish();
            }
        AttachWaveInput(input);
        // The extensions form a chain: each is given the source the one before it left in place.
        // If the first returns A, the second receives A and may return B, which the engine then
        // reads; nullptr keeps the current source.
        for (auto *extension : extensions)
            if (SampleSource *source = extension->inputAttached(WaveInputSource))
                WaveInputSource = source;
    }
    ReceiveFiles(options, *coding, routine, options.inDevice.has_value(), extensions, run);
    return finish();
}

} // namespace bandix::cli
