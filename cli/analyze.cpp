/*
 * Reads a recording into memory as 8-bit samples, has AnalyzeTape look for its swings, coding,
 * files and blocks, and reports the result as German text or as JSON, with an optional picture.
 * AddAnalyzeOptions binds the command line to an AnalyzeOptions, which RunAnalyze then works
 * through: read, analyse, draw, print. The picture comes before the report, so that a failed
 * drawing ends the command without a success report. Text, JSON and picture take their figures
 * from the same TapeAnalysis, and the front end's measurements travel beside it in a
 * FrontEndStats.
 */
#include "cli/analyze.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "engine/safe_file.h"
#include "engine/state.h"
#include "analysis/tape_analysis.h"
#include "cli/receive.h"
#include "convert/convert.h"
#if BANDIX_ANALYZE_PNG
#include "cli/analyze_png.h"
#endif

namespace bandix::cli {
namespace {

// The values that -c accepts. "auto" is known only to this command line; RunAnalyze turns it into
// an empty string for AnalyzeTape.
const char *const AnalyzeCodings[] = {"auto", "kc85", "mpm", "zeppo", "z1013", "basicode"};

// Positions in the analysis are sample counts; the cast keeps the fraction of a second.
double Seconds(std::uint64_t samples) { return static_cast<double>(samples) / TapeSampleRate; }

std::string Fixed(double value, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// `share` is a fraction of 1: 0.1234 gives "12.3 %".
std::string Percent(double share, int digits = 1) { return Fixed(share * 100, digits) + " %"; }

// Decibels below full scale (128 steps from the centre line); nullopt for silence.
std::optional<double> Dbfs(double level) {
    // The logarithm has no finite value at 0, so silence is kept apart: DbText prints it as
    // "Stille", DbJson as null.
    if (level <= 0)
        return std::nullopt;
    // A level of 128 gives 0 dB, 64 gives about -6.0 dB.
    return 20 * std::log10(level / 128.0);
}

std::string DbText(double level) {
    auto db = Dbfs(level);
    return db ? Fixed(*db, 1) + " dBFS" : std::string("Stille");
}

nlohmann::json DbJson(double level) {
    auto db = Dbfs(level);
    return db ? nlohmann::json(std::round(*db * 10) / 10) : nlohmann::json(nullptr);
}

// Keeps the JSON numbers short: Round(1.23456, 3) goes through 1234.56 and 1235 to 1.235.
double Round(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

// What a peak stands for in the coding: its nearest mark at the measured speed.
const char *MeaningOf(const CodingShape *shape, double speed, const SwingPeak &peak) {
    // Without a coding there are no marks to compare with, and the peak is printed without a
    // meaning.
    if (!shape)
        return nullptr;
    const SwingMark *best = nullptr;
    double bestDistance = 0;
    for (const auto &mark : shape->marks) {
        // A tape that runs fast shortens the swings: a mark at 10 samples is expected at about 9.5
        // when the speed is +0.05.
        const double expected = mark.swing / (1 + speed);
        const double distance = std::fabs(peak.length - expected);
        // A peak may lie 15 % off, but at least one whole sample, as 15 % of a short swing is less
        // than that: an expected 4 allows 1.0 and not 0.6, an expected 20 allows 3. Of several
        // marks in reach the nearest wins, and at equal distance the earlier one.
        if (distance <= std::max(1.0, expected * 0.15) && (!best || distance < bestDistance)) {
            best = &mark;
            bestDistance = distance;
        }
    }
    return best ? best->meaning : nullptr;
}

// Each count is a number of leaders with that polarity. PolarityName makes the same four
// distinctions for the JSON, so a change of the cases belongs in both.
std::string PolarityText(const TapeAnalysis &a) {
    const int n = a.normalPolarity, i = a.invertedPolarity;
    if (n + i == 0)
        return "unbekannt";
    if (i == 0)
        return "normal (" + std::to_string(n) + " von " + std::to_string(n) + " Vortönen)";
    if (n == 0)
        return "umgekehrt (" + std::to_string(i) + " von " + std::to_string(i) + " Vortönen)";
    return "wechselnd (" + std::to_string(n) + " normal, " + std::to_string(i) + " umgekehrt)";
}

const char *PolarityName(const TapeAnalysis &a) {
    // No leader gave a polarity; Json writes the null pointer as null.
    if (a.normalPolarity + a.invertedPolarity == 0)
        return nullptr;
    if (a.invertedPolarity == 0)
        return "normal";
    if (a.normalPolarity == 0)
        return "inverted";
    return "mixed";
}

// Z1013 blocks are told apart by address. This decides both the four hex digits in the text and
// the key "address" in place of "number" in the JSON. The string_view makes it a comparison of the
// characters, not of pointers.
bool UsesAddresses(const TapeAnalysis &a) { return a.coding && std::string_view(a.coding->name) == "z1013"; }

std::string BlockNumberText(const TapeAnalysis &a, const AnalyzedBlock &b) {
    char text[8];
    std::snprintf(text, sizeof text, UsesAddresses(a) ? "%04X" : "%02X", static_cast<unsigned>(b.number));
    return text;
}

// Spells out the one-character mark of a block. The default also takes in every mark other than
// the three named.
const char *DecisionText(char mark) {
    switch (mark) {
    case '>':
        return "angenommen";
    case '!':
        return "mit Fehler angenommen";
    case '?':
        return "verworfen, erneut erwartet";
    default:
        return "übersprungen (nicht erwartet)";
    }
}

std::string LevelText(const LevelStats &level) {
    // Peak and offset are in steps from the centre line, of which 128 are full scale. Dividing by
    // 1.28 gives percent directly: an offset of 3.2 steps is 2.5 %.
    return "Spitze " + Percent(level.peak / 128.0, 0) + " (" + DbText(level.peak) + "), RMS " + DbText(level.rms) +
           ", Gleichanteil " + Fixed(level.dcOffset / 1.28, 1) + " %";
}

std::string ClippingText(const LevelStats &level) {
    // An empty recording has no samples to divide by and counts as 0 %. Otherwise 441 clipped
    // samples of 22050 give "2.00 %".
    return std::to_string(level.clipped) + " Abtastwerte an der Grenze 0 oder 255 (" +
           Percent(level.samples ? double(level.clipped) / double(level.samples) : 0, 2) + ")";
}

// Leaders of the coding that lie outside every file the decoder read: the
// decoder did not take them for a file's beginning.
std::string UnreadLeadersText(const TapeAnalysis &a) {
    // An empty result tells the callers to leave the line out altogether.
    if (!a.coding)
        return {};
    int count = 0;
    std::uint32_t longest = 0;
    for (const auto &run : a.scan.leaders) {
        // Runs that fit another coding say nothing about files missed in this one.
        if (!IsLeaderOf(*a.coding, run))
            continue;
        bool inside = false;
        // Only the start of the leader counts, and a file's end is exclusive: a leader that begins
        // exactly at f.end lies outside that file, one that begins inside and runs on past the end
        // does not.
        for (const auto &f : a.files)
            inside = inside || (run.start >= f.start && run.start < f.end);
        if (!inside) {
            ++count;
            longest = std::max(longest, run.waves());
        }
    }
    if (count == 0)
        return {};
    std::string text = std::to_string(count) + " Vortöne außerhalb gelesener Dateien, der längste mit " +
                       std::to_string(longest) + " Wellen";
    // The hint is given only when the decoding ran without the correction and the speed is at
    // least 5 % off in either direction: -0.07 brings it, 0.03 does not.
    if (!a.speedCorrected && std::fabs(a.speed) >= 0.05)
        text += "; bei " + SpeedText(a.speed) + " hilft vielleicht --speed-correct";
    return text;
}

void PrintLine(const std::string &label, const std::string &value) {
    std::string padded = label;
    // Counts characters, not bytes, or labels with umlauts would shift their column. UTF-8
    // continuation bytes have the top bits 10 and are skipped: "Polarität:" has 11 bytes but 10
    // characters and gets 8 spaces.
    std::size_t characters = 0;
    for (unsigned char c : padded)
        characters += (c & 0xC0) != 0x80;
    // A label of 18 characters or more still gets one space before its value.
    padded.append(characters < 18 ? 18 - characters : 1, ' ');
    std::cout << padded << value << "\n";
}

// Full scale 1 in dBFS.
std::string FrontEndDbfs(double v) { return v > 0 ? Fixed(20 * std::log10(v), 1) + " dBFS" : std::string("-"); }

// These levels are relative to a full scale of 1, hence FrontEndDbfs; Dbfs divides by 128 and
// would print them about 42 dB too low.
std::string FrontEndText(const FrontEndStats &f) {
    return "Signal " + FrontEndDbfs(f.level) + ", Rauschen " + FrontEndDbfs(f.noise) + ", Hysterese " +
           FrontEndDbfs(f.hysteresis) + ", Rauschabstand etwa " + Fixed(f.snrDb, 1) + " dB";
}

nlohmann::json FrontEndJson(const FrontEndStats &f) {
    // Null keeps a front end that did not run apart from one that measured zeros.
    if (!f.used)
        return nullptr;
    return {{"level", f.level}, {"noise", f.noise}, {"hysteresis", f.hysteresis}, {"snrDb", Round(f.snrDb, 1)}};
}

void PrintText(const std::string &input, const TapeAnalysis &a, const std::string &png, const FrontEndStats &frontEnd) {
    PrintLine("Aufnahme:", input + ", " + Fixed(Seconds(a.samples), 1) + " s (" + std::to_string(a.samples) +
                               " Abtastwerte bei 22050 Hz)");
    // Measured before the level control, so these figures need not agree with the level line
    // below, which describes the samples that were analysed.
    if (frontEnd.used)
        PrintLine("Vorverarbeitung:", FrontEndText(frontEnd) + " (vor der Pegelregelung)");
    PrintLine("Pegel:", LevelText(a.scan.level));
    PrintLine("Übersteuerung:", ClippingText(a.scan.level));
    PrintLine("Polarität:", PolarityText(a));
    std::string peaks;
    for (const auto &p : a.scan.peaks) {
        peaks += (peaks.empty() ? "" : ", ") + Fixed(p.length, 1) + " (" + Percent(p.share) + ")";
        if (const char *meaning = MeaningOf(a.coding, a.speed, p))
            peaks += std::string(" ") + meaning;
    }
    // The unit is added only when there are peaks to list.
    PrintLine("Halbwellen:", peaks.empty() ? std::string("keine") : peaks + " Abtastwerte");
    if (!a.coding) {
        PrintLine("Kodierung:", "nicht erkannt (kein Vorton einer bekannten Kodierung)");
    } else {
        // Compares the shapes themselves: "wie angegeben" appears only if the coding used differs
        // from the one the signal points to, not whenever -c was given.
        const bool guessed = a.coding == a.guess.shape;
        PrintLine("Kodierung:", std::string(a.coding->name) + " (" + a.coding->title + ")" +
                                    (guessed ? "" : ", wie angegeben"));
    }
    // The speed is derived from a leader, so without a measured period there is no figure to
    // print, even if a coding is set.
    if (a.coding && a.leaderPeriod > 0)
        PrintLine("Geschwindigkeit:", SpeedText(a.speed) + " (Vorton " + Fixed(a.leaderPeriod, 2) + " statt " +
                                          Fixed(a.coding->leaderWave, 0) + " Abtastwerte je Welle)");
    else
        PrintLine("Geschwindigkeit:", "unbekannt (kein Vorton)");
    PrintLine("Dateien:", std::to_string(a.files.size()) +
                              (a.speedCorrected ? " (gelesen nach der Geschwindigkeitskorrektur)" : ""));
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        const auto &f = a.files[i];
        // Holds only the columns of limited width; the file name can be of any length and is
        // streamed behind it, so that snprintf cannot cut it off.
        char line[256];
        std::snprintf(line, sizeof line, "  %2zu  %s - %s  %6d Bytes  %4d Blöcke, %d mit Fehlern  ", i + 1,
                      TimeText(Seconds(f.start)).c_str(), TimeText(Seconds(f.end)).c_str(), f.bytes, f.blocks,
                      f.withErrors);
        std::cout << line << (f.complete ? f.name : std::string("(unvollständig)")) << "\n";
        // What the front end measured while the file's signal ran.
        if (const FrontEndStats part = StatsBetween(frontEnd, f.start, f.end); part.used)
            std::cout << "      " << FrontEndText(part) << "\n";
    }
    if (std::string unread = UnreadLeadersText(a); !unread.empty())
        PrintLine("Nicht gelesen:", unread);
    if (!a.blocks.empty()) {
        std::cout << "Blöcke:\n";
        // The file index counts from 0 in the analysis and is shown from 1, to match the list of
        // files above. The JSON keeps it from 0.
        for (const auto &b : a.blocks)
            std::cout << "  " << TimeText(Seconds(b.start)) << "  Datei " << b.file + 1 << "  Block "
                      << BlockNumberText(a, b) << "  Prüfung " << (b.checkRight ? "richtig" : "falsch") << "  "
                      << b.mark << " " << DecisionText(b.mark) << "\n";
    }
    if (!png.empty())
        PrintLine("Bild:", png);
    std::cout << std::flush;
}

// Builds the report for programs: fixed English keys and words, times in seconds to the
// millisecond, null where something is unknown. The front end's figures for the whole recording
// are not in it; RunAnalyze adds them, while those of each file are set here.
nlohmann::json Json(const std::string &input, const TapeAnalysis &a, const std::string &png,
                    const FrontEndStats &frontEnd) {
    const LevelStats &level = a.scan.level;
    nlohmann::json peaks = nlohmann::json::array();
    for (const auto &p : a.scan.peaks) {
        const char *meaning = MeaningOf(a.coding, a.speed, p);
        peaks.push_back({{"length", Round(p.length, 2)},
                         {"share", Round(p.share, 4)},
                         {"from", p.from},
                         {"to", p.to},
                         {"meaning", meaning ? nlohmann::json(meaning) : nlohmann::json(nullptr)}});
    }
    // Drops the empty bins at the end: if the last filled bin is 40, `last` becomes 41 and bins 0
    // to 40 are written. A histogram without swings becomes an empty array.
    std::size_t last = a.scan.histogram.size();
    while (last > 0 && a.scan.histogram[last - 1] == 0)
        --last;
    nlohmann::json leaders = nlohmann::json::array();
    // Every leader is listed here, also those inside files or of another coding, which
    // UnreadLeadersText leaves out.
    for (const auto &run : a.scan.leaders)
        leaders.push_back({{"start", Round(Seconds(run.start), 3)},
                           {"end", Round(Seconds(run.end), 3)},
                           {"waves", run.waves()},
                           {"period", Round(run.period, 3)},
                           {"polarity", run.polarity}});
    nlohmann::json files = nlohmann::json::array();
    // An incomplete file keeps whatever name it has and is marked by "complete"; the text report
    // prints "(unvollständig)" in place of the name.
    for (const auto &f : a.files)
        files.push_back({{"name", TextOrNull(f.name)},
                         {"bytes", f.bytes},
                         {"type", f.fileType},
                         {"complete", f.complete},
                         {"start", Round(Seconds(f.start), 3)},
                         {"end", Round(Seconds(f.end), 3)},
                         {"blocks", f.blocks},
                         {"withErrors", f.withErrors},
                         {"frontEnd", FrontEndJson(StatsBetween(frontEnd, f.start, f.end))}});
    nlohmann::json blocks = nlohmann::json::array();
    // "file" is an index into the files array. The number is written as a plain JSON number, not
    // in hex as in the text. The mark is wrapped in a string because the JSON library would store
    // a bare char as an integer.
    for (const auto &b : a.blocks)
        blocks.push_back({{"file", b.file},
                          {"leaderStart", Round(Seconds(b.leaderStart), 3)},
                          {"start", Round(Seconds(b.start), 3)},
                          {"end", Round(Seconds(b.end), 3)},
                          {UsesAddresses(a) ? "address" : "number", b.number},
                          {"check", b.checkRight ? "right" : "wrong"},
                          {"accepted", b.accepted},
                          {"mark", std::string(1, b.mark)}});
    // Stays null under the same condition as the text's "unbekannt", so readers must check it
    // before they use its fields.
    nlohmann::json speed = nullptr;
    if (a.coding && a.leaderPeriod > 0)
        speed = {{"deviation", Round(a.speed, 4)},
                 {"text", SpeedText(a.speed)},
                 {"leaderPeriod", Round(a.leaderPeriod, 3)},
                 {"nominalPeriod", a.coding->leaderWave}};
    const char *polarity = PolarityName(a);
    // The list of key and value pairs becomes one JSON object. "coding" is the one used for
    // decoding and "recognised" the one the signal points to; they can differ when -c names a
    // coding.
    return {{"result", "success"},
            {"input", input},
            {"samples", a.samples},
            {"duration", Round(Seconds(a.samples), 3)},
            {"level",
             {{"peak", level.peak},
              {"peakDbfs", DbJson(level.peak)},
              {"rms", Round(level.rms, 2)},
              {"rmsDbfs", DbJson(level.rms)},
              {"dcOffset", Round(level.dcOffset, 3)},
              {"clipped", level.clipped}}},
            {"polarity",
             {{"result", polarity ? nlohmann::json(polarity) : nlohmann::json(nullptr)},
              {"normal", a.normalPolarity},
              {"inverted", a.invertedPolarity}}},
            {"histogram", std::vector<std::uint64_t>(a.scan.histogram.begin(), a.scan.histogram.begin() + last)},
            {"peaks", peaks},
            {"coding", a.coding ? nlohmann::json(a.coding->name) : nlohmann::json(nullptr)},
            {"recognised", a.guess.shape ? nlohmann::json(a.guess.shape->name) : nlohmann::json(nullptr)},
            {"speed", speed},
            {"speedCorrected", a.speedCorrected},
            {"leaders", leaders},
            {"files", files},
            {"blocks", blocks},
            {"png", TextOrNull(png)},
            {"message", nullptr}};
}

} // namespace

#if BANDIX_ANALYZE_PNG
const char *const AnalyzeDescription =
    "Analyse a recording: level, polarity, swing histogram and coding, speed, every block with its check "
    "(--png draws it)";
#else
// The help text names the missing picture, since --png is still accepted on the command line of
// this build.
const char *const AnalyzeDescription =
    "Analyse a recording: level, polarity, swing histogram and coding, speed, every block with its check "
    "(this build has no Qt: no --png)";
#endif

// CLI11 keeps references to the fields and fills them while parsing, so `options` must outlive the
// parse.
void AddAnalyzeOptions(CLI::App &command, AnalyzeOptions &options) {
    command.add_option("IN", options.input,
                       "The recording: any file libsndfile reads, converted to 22050 Hz 8-bit mono in memory")
        ->type_name("IN.wav")
        ->required();
    AddRecordingOptions(command, options.channel, options.filter, options.raw);
    // The default shown in the help is taken from options.coding at this moment, so the field must
    // hold its default before this call.
    command.add_option("-c,--coding", options.coding,
                       "Decode with this coding: auto (the one the signal points to), kc85, mpm, zeppo, z1013, "
                       "basicode")
        ->type_name("CODING")
        ->check(GermanChoice({std::begin(AnalyzeCodings), std::end(AnalyzeCodings)}))
        ->capture_default_str();
    command.add_flag("--speed-correct", options.speedCorrect,
                     "Decode the recording as receive --speed-correct does (the times stay the recording's)");
#if BANDIX_ANALYZE_PNG
    command.add_option("--png", options.png,
                       "Also draw the swing histogram with the coding's limits and the timeline of the blocks "
                       "into this PNG (replaced)")
        ->type_name("OUT.png");
#else
    // Kept as an option so that its use reaches RunAnalyze, which explains the refusal; otherwise
    // the parser would reject it as unknown.
    command.add_option("--png", options.png, "Not in this build (it has no Qt)")->type_name("OUT.png");
#endif
    command.add_flag("--json", options.json, "Print the analysis as JSON on stdout");
}

// Returns the exit code of the process. A recording in which no coding is recognised is still a
// successful analysis; only a refused option, an unreadable input or a failed drawing gives
// another code.
int RunAnalyze(const AnalyzeOptions &options) {
#if !BANDIX_ANALYZE_PNG
    // Refused before the recording is read, so nothing is analysed for a picture that cannot come.
    if (!options.png.empty()) {
        PrintError("Dieses bandix-cli ist ohne Qt gebaut und zeichnet keine Bilder (--png).");
        return ExitUsage;
    }
#endif
    std::vector<std::uint8_t> samples;
    // Read as receive reads it (the same reader, the same front end); for
    // the speed correction without the hysteresis, as there. Only a regular
    // file is read: a pipe without a writer would hold the tool.
    InputOptions input = RecordingInputOptions(options.channel, options.filter, options.raw);
    if (options.speedCorrect)
        input.frontEnd.hysteresis = 0;
    FrontEndStats frontEnd;
    // An empty message means success. If RegularFileProblem objects, its own text is dropped and
    // the usual message for a file that cannot be opened is used, without ReadRecording being
    // called.
    std::string message = RegularFileProblem(options.input).empty()
                              ? ReadRecording(options.input, input, samples, &frontEnd)
                              : WaveErrorMessage(ErrInvalidHandle, options.input);
    // With --json the failure also goes out as an object, so that a calling program gets a result
    // in every case from here on.
    if (!message.empty()) {
        if (options.json)
            PrintJson({{"result", "open-failed"}, {"input", options.input}, {"message", message}});
        PrintError(message);
        return ExitNoInput;
    }
    // An empty name lets the analysis choose the coding from the signal.
    TapeAnalysis analysis =
        AnalyzeTape(samples, options.coding == "auto" ? std::string() : options.coding, options.speedCorrect);
    // Set only once the picture has been written; while it is empty, the text report has no
    // "Bild:" line.
    std::string png;
#if BANDIX_ANALYZE_PNG
    if (!options.png.empty()) {
        std::string title = std::filesystem::path(options.input).filename().string();
        // The notes come from the same functions as the text report, so picture and report cannot
        // disagree in their wording or figures.
        std::vector<std::string> notes = {"Pegel: " + LevelText(analysis.scan.level) + "; übersteuert: " +
                                              ClippingText(analysis.scan.level),
                                          "Polarität: " + PolarityText(analysis)};
        if (std::string unread = UnreadLeadersText(analysis); !unread.empty())
            notes.push_back("Nicht gelesen: " + unread);
        message = DrawAnalysisPng(analysis, samples, title, notes, options.png);
        if (!message.empty()) {
            if (options.json)
                PrintJson({{"result", "failure"}, {"input", options.input}, {"message", message}});
            PrintError(message);
            return ExitFailed;
        }
        png = options.png;
    }
#endif
    if (options.json) {
        nlohmann::json j = Json(options.input, analysis, png, frontEnd);
        // The figures of the whole recording, beside those that Json has put into each file.
        j["frontEnd"] = FrontEndJson(frontEnd);
        PrintJson(j);
    } else {
        PrintText(options.input, analysis, png, frontEnd);
    }
    return ExitSuccess;
}

} // namespace bandix::cli
