// bandix-cli: the tape transfers of BANDIX without the dialog.
#include <CLI/CLI.hpp>

#include "cli/analyze.h"
#include "cli/cli_common.h"
#include "cli/codings.h"
#include "cli/devices.h"
#include "cli/info.h"
#include "cli/receive.h"
#include "cli/send.h"
#include "cli/tap_commands.h"
#include "cli/tape_receive.h"
#include "engine/safe_file.h"
#include "engine/texts.h"

#include <new>
#include <stdexcept>

using namespace bandix::cli;

namespace {

const char *const Description =
    "bandix-cli - tape transfers for the KC85/1..4, KC87, Z1013 and BASICODE over wave files\n"
    "(and sound devices): the same transfers as the BANDIX dialog, for scripts and batch work.";

// The numbers repeat the ExitCode values in cli_common.h and must change together with them.
const char *const Footer =
    "Exit status: 0 success; 1 a transfer failed or a file could not be saved; 2 wrong usage;\n"
    "3 the input could not be opened, read or prepared (or has the wrong format).\n"
    "Messages are German, like the dialog's. Run 'bandix-cli COMMAND --help' for a command's options.";

} // namespace

// Registers the commands, parses the arguments into one options structure for each command, then
// runs the one command that was given. The return value of that command is the exit status of the
// process.
int main(int argc, char **argv) {
    CLI::App app(Description, "bandix-cli");
    app.footer(Footer);
    // Exactly one command is required. The dispatch at the end relies on this when it takes
    // `devices` as the remaining case.
    app.require_subcommand(1);
    app.set_version_flag("--version", "bandix-cli 1.0");

    // The parser keeps references to the option structures and fills them during parse, so they
    // must live in main at least until it returns.
    ReceiveOptions receive;
    auto *receiveCommand = app.add_subcommand("receive", "Decode a recording (or a sound device) into files");
    AddReceiveOptions(*receiveCommand, receive);
    // The receive command draws its options from two structures; both are filled by the same parse
    // and handed on together.
    TapeReceiveOptions tapeReceive;
    AddTapeReceiveOptions(*receiveCommand, tapeReceive);

    SendOptions send;
    auto *sendCommand = app.add_subcommand("send", "Turn a file into a tape signal in a wave file (or play it)");
    AddSendOptions(*sendCommand, send);

    InfoOptions info;
    auto *infoCommand = app.add_subcommand("info", "Show what a file holds, as the header analysis sees it");
    AddInfoOptions(*infoCommand, info);

    AnalyzeOptions analyze;
    auto *analyzeCommand = app.add_subcommand("analyze", AnalyzeDescription);
    AddAnalyzeOptions(*analyzeCommand, analyze);

    bool devicesJson = false;
    auto *devicesCommand = app.add_subcommand("devices", "List the input and output devices with their ids");
    devicesCommand->add_flag("--json", devicesJson, "Print the lists as JSON on stdout");

    bool codingsJson = false;
    auto *codingsCommand = app.add_subcommand(
        "codings", "List the coding list as the dialog shows it: the -c value of each entry, the plug-ins' files");
    codingsCommand->add_flag("--json", codingsJson, "Print the list as JSON on stdout");

    // The requests for help and version are thrown as exceptions derived from ParseError. They
    // must be caught before it, or --help would end as a usage error with exit 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string first = argc > 1 ? argv[1] : "";
        // With a filter, get_subcommands searches all registered commands, not just the parsed
        // ones. So "bandix-cli foo" is reported as an unknown command, while "bandix-cli --foo" or
        // a wrong option after "send" gets the translated parser message.
        auto commands = app.get_subcommands([&](const CLI::App *sub) { return sub->get_name() == first; });
        if (!first.empty() && first[0] != '-' && commands.empty())
            PrintError("Unbekannter Befehl „" + first + "“ (receive, send, info, analyze, devices oder codings).");
        else
            PrintError(GermanUsageMessage(e));
        // Without a filter, get_subcommands gives the commands met while parsing. An error within
        // `send` therefore points to "bandix-cli send --help", an error before any command to
        // "bandix-cli --help".
        std::string command;
        for (const auto *sub : app.get_subcommands())
            command = " " + sub->get_name();
        PrintError("Hilfe: bandix-cli" + command + " --help");
        return ExitUsage;
    }

    // No lack of memory ends in an abort: message 116 and exit 1. What
    // was being written under a temporary name goes.
    try {
        // A command converts to true when it was parsed. For send and info, a tape image goes to
        // its own function, since it can hold several files.
        if (*receiveCommand)
            return RunTapeReceive(receive, tapeReceive);
        if (*sendCommand)
            return IsTapeImage(send.file, send.type) ? RunSendTap(send) : RunSend(send);
        if (*infoCommand)
            return IsTapeImage(info.file, info.type) ? RunInfoTap(info) : RunInfo(info);
        if (*analyzeCommand)
            return RunAnalyze(analyze);
        if (*codingsCommand)
            return RunCodings(codingsJson);
        return RunDevices(devicesJson);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    // Both handlers above are empty, so control continues here. length_error counts as lack of
    // memory because containers throw it for a size beyond their maximum, before they allocate;
    // other exceptions are not caught here.
    bandix::RemoveStagedFiles();
    PrintError(std::string(bandix::TextUtf8(116)));
    return ExitFailed;
}
