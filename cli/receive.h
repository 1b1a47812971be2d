// The command `receive`: a recording (or a sound device) to files.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "convert/convert.h"

namespace bandix::cli {

struct ReceiveOptions {
    std::string input = "BANDIX.WAV";
    // Every -i as given: with --all several recordings of one tape are merged.
    std::vector<std::string> inputs;
    std::optional<int> inDevice;
    std::string channel = "mix";
    bool filter = false;         // the front end also for the fixed format
    bool raw = false;            // no front end for converted input
    std::string coding = "auto";
    int attempts = 4;
    std::string outputDir = ".";
    std::string fallbackDir;   // where a file goes that cannot be saved in outputDir; empty: the temporary directory
    bool all = false;
    // A single receive keeps the blocks that follow a file directly on tape
    // (for a tape image; --all always does).
    bool blocksBehindFile = false;
    bool json = false;
    bool quiet = false;          // a further recording of a merge: no lines, no JSON, only an open failure shown
};

// One file received and saved.
struct ReceivedFile {
    std::string name;           // UTF-8, without directory
    std::string path;           // UTF-8, as written
    std::int32_t bytes = 0;
    int fileType = 0;
    std::string coding;         // option name of the coding that read it
    std::uint64_t firstSample = 0;   // where its receive began reading
    std::uint64_t endSample = 0;     // where its receive stopped reading
    // What its header announced, in the saved file's bytes (unset: nothing);
    // complete: at least that much came (an early end block or skipped
    // blocks leave it shorter).
    std::optional<std::int32_t> announcedBytes;
    bool complete = true;
    // The receive failed inside it: saved as NAME.unvollstaendig.EXT.
    bool partial = false;
    // The blocks (or a BASICODE text) that needed more than one reading of
    // their stretch of the recording.
    std::vector<ReadAgainNote> readAgain = {};
};

// What was read again, for the summary: "Block 03 (2. Lesung, ohne
// Hochpass), Block 05 (4 Lesungen, fehlerhaft)"; empty when nothing was.
std::string ReadAgainText(const ReceivedFile &file);
// The same for JSON: [{"block": 3, "readings": 2, "setting": "ohne Hochpass", "right": true}, ...].
nlohmann::json ReadAgainJson(const ReceivedFile &file);

// What further receive options (a TAP file, a report, speed correction) add
// to a receive. Each is called in the main thread between transfers.
class ReceiveExtension {
public:
    virtual ~ReceiveExtension() = default;
    // Once, after the input has been opened (a converted input may be changed).
    virtual std::optional<CliError> inputOpened(WaveInput &) { return std::nullopt; }
    // Once, when the engine has been pointed at the input; `source` is the
    // source the receive reads (nullptr when the engine reads a file or
    // memory itself). A source returned takes its place.
    virtual SampleSource *inputAttached(SampleSource *) { return nullptr; }
    // Before each file is saved (an incomplete one too), with the coding that
    // read it; the received bytes in the store may still be changed.
    virtual void beforeSave(const std::string &) {}
    // After each file has been saved (an incomplete one too, `partial`); the
    // received bytes are still in the store.
    virtual std::optional<CliError> fileSaved(const ReceivedFile &) { return std::nullopt; }
    // At the end; may add fields to the JSON summary. An error makes a run
    // that succeeded so far fail with its exit code and message.
    virtual std::optional<CliError> finished(nlohmann::json &) { return std::nullopt; }
};

void AddReceiveOptions(CLI::App &command, ReceiveOptions &options);
// --channel, --filter and --raw: how a recording is read (receive and analyze).
void AddRecordingOptions(CLI::App &command, std::string &channel, bool &filter, bool &raw);
InputOptions RecordingInputOptions(const std::string &channel, bool filter, bool raw);
int RunReceive(const ReceiveOptions &options, const std::vector<ReceiveExtension *> &extensions = {});

} // namespace bandix::cli
