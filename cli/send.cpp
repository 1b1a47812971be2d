/*
 * Carries out one `send` of a file that is not taken as a tape image. RunSend turns away option
 * pairs that cannot work, lets Send do the work, then releases the transfer and reports as JSON or
 * as a German line. Send works in stages: coding, kind of file, output, preparing the data, room
 * for the wave file, transfer. A stage that fails records its outcome in the shared SendRun and
 * returns, so reporting stays in RunSend. The stages also share engine globals: WaveOutId and
 * CodingIndex are set before PrepareFile, DataSize and CurrentFileType are read after it.
 */
#include "cli/send.h"

#include <iostream>

#include "cli/cli_ui.h"
#include "cli/codings.h"
#include "convert/convert.h"
#include "cli/devices.h"
#include "cli/run_transfer.h"
#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_file.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"

namespace bandix::cli {
namespace {

const char *const MessageNoTask = "Die Übertragung kann nicht gestartet werden.";

// Starts out as a success and is filled in as the stages pass, so a failed run still reports what
// was known by then: when the room check fails, coding and bytes are set but samples is empty.
struct SendRun {
    int exitCode = ExitSuccess;
    std::string result = "success";
    std::string coding;
    std::string requestedCoding;   // the coding named, when the file's kind switched it
    std::int32_t bytes = 0;
    std::optional<std::uint64_t> samples;
    std::string output;
    std::string message;
    bool shown = false;   // the message has been printed already (by the file handling)

    // Only records the outcome; RunSend prints it. A second call replaces the first completely,
    // and `kind` becomes the "result" of the JSON summary.
    void fail(int code, const std::string &text, const char *kind = "failure") {
        exitCode = code;
        result = kind;
        message = text;
    }
};

void Send(const SendOptions &options, SendRun &run) {
    auto coding = ParseCoding(options.coding);
    if (!coding) {
        run.fail(ExitUsage, "Unbekannte Kodierung „" + options.coding + "“ (möglich: " + CodingNameList() +
                                " oder der Pfad eines Plug-ins).");
        return;
    }
    // The extension gives the first guess and -t overrides it. Without -t, coding index 5
    // overrides the guess too: a *.kc? file sent with -c basicode goes out as BASICODE text, but
    // with -t kc as well it keeps the kind kc.
    int fileType = FileTypeFromExtension(options.file);
    if (!options.type.empty()) {
        auto parsed = ParseFileType(options.type);
        if (!parsed) {
            run.fail(ExitUsage, "Unbekannte Dateiart „" + options.type +
                                    "“ (möglich: 0..5, raw, kc, dump, basic, z1013, basicode).");
            return;
        }
        fileType = *parsed;
    } else if (coding->codingIndex == 5) {
        // BASICODE carries only texts: any file named for it is one.
        fileType = FileTypeBasicode;
    }
    if (options.outDevice) {
        if (auto error = CheckOutputDevice(*options.outDevice)) {
            run.fail(error->exitCode, error->message, "open-failed");
            return;
        }
        // The option check limits the id to -1..32767, so the cast loses nothing.
        WaveOutId = static_cast<std::int16_t>(*options.outDevice);
    } else {
        // Set before the output is opened, so that a failure there still names it. It stays empty
        // for a device, which RunSend shows as "Soundgerät".
        run.output = options.output;
        if (auto error = UseWaveOutput(options.output, options.force)) {
            run.fail(error->exitCode, error->message, "open-failed");
            return;
        }
    }

    // A plug-in has a negative codingIndex and is told apart by its pluginPath; the global gets
    // FirstPluginIndex for it.
    CodingIndex = static_cast<std::int8_t>(coding->codingIndex < 0 ? FirstPluginIndex : coding->codingIndex);
    CliFileUi ui;
    if (!PrepareFile(options.file, fileType, ui)) {
        std::string text = ui.lastMessage();
        // Without a message from the file handling, text 105 with the file name stands in and
        // RunSend prints it. Otherwise the message has been on screen already: `shown` keeps it
        // from being printed twice, while the JSON still carries it.
        run.fail(ExitNoInput, text.empty() ? FormatMessage(105, options.file) : text);
        run.shown = !text.empty();
        if (PrepareLackedMemory()) {
            // Not the file's fault: lack of memory ends as everywhere, 116 and exit 1.
            run.fail(ExitFailed, std::string(TextUtf8(116)));
            run.shown = false;
        }
        return;
    }
    // From here on the coding really used counts, not the one asked for. Numbers 1..5 have names;
    // anything else is reported by the plug-in's file name without its folder.
    int sendCoding = SendCoding();
    run.coding = sendCoding >= 1 && sendCoding <= 5
                     ? SendCodingName(sendCoding)
                     : std::filesystem::path(coding->pluginPath).filename().string();
    run.bytes = DataSize;
    // The kind of the file may switch the coding (as in the dialog): never
    // without a word when the user named the coding.
    const int named = coding->codingIndex == 6 ? 4 : coding->codingIndex;
    // Index 6 was mapped to 4 above, so sending it in coding 4 raises no notice. Index 0 and the
    // negative index of a plug-in fall outside 1..5 and stay quiet too. With 2 named and 1 used,
    // the notice appears and requestedCoding is filled.
    if (named >= 1 && named <= 5 && sendCoding != named) {
        run.requestedCoding = SendCodingName(named);
        PrintError("Hinweis: gesendet in der Kodierung " + run.coding + " statt " + run.requestedCoding +
                   ": die Dateiart „" + FileTypeDescription(CurrentFileType) + "“ verlangt es.");
    }
    // Has to wait until the data size and the final coding are known, and comes before the
    // transfer so that a lack of room ends the run early. A device needs no room.
    if (!options.outDevice)
        if (auto error = CheckWaveFileRoom(sendCoding, static_cast<std::uint64_t>(DataSize))) {
            run.fail(error->exitCode, error->message);
            return;
        }
    TransferRoutine routine = nullptr;
    // Gets the final coding number as well as the parsed coding, because the two can differ after
    // a switch.
    if (auto error = SendRoutineFor(sendCoding, *coding, routine)) {
        run.fail(error->exitCode, error->message);
        return;
    }

    // request.data stays unset, unlike in RunSendTap, which hands over records of its own.
    SendRequest request;
    request.routine = routine;
    request.volume = static_cast<std::int16_t>(options.volume);
    StatusDisplay display(false);
    std::vector<std::string> status;
    TransferOutcome outcome = RunSendTransfer(request, display, status);
    display.finish();
    // The order matters: succeeded() is false in the first two cases as well, so testing it
    // earlier would hide their more exact messages.
    if (!outcome.started) {
        run.fail(ExitFailed, MessageNoTask);
    } else if (outcome.openFailure) {
        run.fail(ExitNoInput, WaveErrorMessage(*outcome.openFailure, options.outDevice ? std::string() : WaveFilePath),
                 "open-failed");
    } else if (!outcome.succeeded()) {
        run.fail(ExitFailed, SendFailureMessage(outcome.cancelled));
    } else if (!options.outDevice) {
        // Counted only for a completed wave file; for a device samples stays empty and the report
        // leaves the number out.
        run.samples = WaveFileSamplesWritten();
    }
}

} // namespace

// Stands outside the unnamed namespace because RunSendTap prints it too; a const pointer gets
// external linkage only through the extern declaration in the header.
const char *const MessageJsonOnStdout = "--json und -o - schließen sich aus: die Standardausgabe trägt das Signal.";

// CLI11 keeps references to the fields of `options`, so the object must outlive the parsing. The
// defaults shown in the help are captured here, from the values the fields hold at this moment.
void AddSendOptions(CLI::App &command, SendOptions &options) {
    command.add_option("FILE", options.file,
                       "The file to send (a KC tape image, *.TAP, unless -t is given: every file in it, each block "
                       "with its own number and each file ending with block FF, -c kc85 or mpm)")
        ->required()
        ->type_name("");
    command.add_option("-t,--type", options.type,
                       "The file's kind: 1..5 or kc, dump, basic, z1013, basicode, 0/raw (default: from the "
                       "extension: *.kc? 1, *.sss/*.ttt/*.uuu/*.txw 3, *.z80 4, *.bac 5, anything else 2)")
        ->type_name("TYPE");
    command.add_option("-c,--coding", options.coding,
                       "auto, kc85, mpm, zeppo, z1013, basicode, or a plug-in NAME.BDX (see codings) or its path; the file's "
                       "kind may switch it, as in the dialog")
        ->type_name("CODING")
        ->capture_default_str();
    command.add_option("-v,--volume", options.volume, "Output volume 1..7")
        ->type_name("V")
        ->check(GermanRange(1, 7))
        ->capture_default_str();
    // Kept for the excludes() of --out-device. That bites only when -o is really given: the
    // default name stays in options.output even with a device, so the code must ask outDevice
    // first.
    auto *output = command.add_option("-o,--output", options.output,
                                      "The wave file to write ('-' standard output, a pipe or device is written "
                                      "directly); an existing file is never replaced unless --force")
                       ->type_name("OUT.wav")
                       ->capture_default_str();
    command.add_flag("--force", options.force, "Replace an existing output file (once the send is complete)");
    command.add_flag("--keep-numbers", options.keepNumbers,
                     "A tape image: send exactly the block numbers it holds (without it the last block of each "
                     "file goes out numbered FF, as the machines' SAVE ends a file)");
    command.add_option("--out-device", options.outDevice,
                       "Play on a sound device instead (ids as 'bandix-cli devices' lists them; -1 the default "
                       "device)")
        ->type_name("ID")
        ->check(GermanRange(-1, 32767))
        ->excludes(output);
    command.add_flag("--json", options.json, "Print a JSON summary on stdout at the end");
}

int RunSend(const SendOptions &options) {
    SendRun run;
    if (options.json && options.output == "-" && !options.outDevice) {
        PrintError(MessageJsonOnStdout);
        return ExitUsage;
    }
    // Send never looks at this flag; only RunSendTap acts on it, so it is refused here rather than
    // silently ignored.
    if (options.keepNumbers) {
        PrintError("--keep-numbers gilt nur für eine TAP-Datei (KC-TAPE); „" + options.file +
                   "“ wird nicht als TAP-Datei gesendet.");
        return ExitUsage;
    }
    Send(options, run);
    // Runs after failed sends too. The sample count has been taken before this point.
    ReleaseTransfer();
    // The JSON summary is printed for failures as well, the German line only for a success. With
    // -o - that line goes to stderr, since stdout carries the signal.
    if (options.json)
        PrintJson({{"result", run.result},
                   {"coding", TextOrNull(run.coding)},
                   {"requestedCoding", TextOrNull(run.requestedCoding)},
                   {"bytes", run.bytes},
                   {"samples", run.samples ? nlohmann::json(*run.samples) : nlohmann::json(nullptr)},
                   {"output", TextOrNull(run.output)},
                   {"message", TextOrNull(run.message)}});
    else if (run.exitCode == ExitSuccess)
        (options.output == "-" ? std::cerr : std::cout) << "Gesendet: " << (run.output.empty() ? std::string("Soundgerät") : run.output) << " ("
                  << run.bytes << " Bytes, " << run.coding
                  << (run.samples ? ", " + std::to_string(*run.samples) + " Abtastwerte" : std::string())
                  << ")" << std::endl;
    // Applies with --json too: the message then stands both in the summary and on stderr.
    if (!run.message.empty() && !run.shown)
        PrintError(run.message);
    return run.exitCode;
}

} // namespace bandix::cli
