#include "cli/tape_receive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

#include "analysis/block_log.h"
#include "analysis/keeping_source.h"
#include "analysis/speed_correct.h"
#include "analysis/tape_scan.h"
#include "analysis/unread.h"
#include "engine/data_store.h"
#include "engine/safe_file.h"
#include "engine/texts.h"
#include "engine/wave_file.h"
#include "files/kc_files.h"
#include "files/save_received.h"
#include "files/tap.h"

namespace bandix::cli {
namespace {

namespace fs = std::filesystem;

const char *const MessageSpeedNeedsRecording =
    "--speed-correct braucht eine Aufnahme (-i): von einem Soundgerät ist keine Korrektur möglich.";
const char *const MessageSpeedNeedsCoding =
    "--speed-correct kennt den Vorton eines Plug-ins nicht; bitte eine eingebaute Kodierung wählen.";

// A Z1013 block's data bytes (behind its address, before its check word).
constexpr std::size_t Z1013BlockBytes = 32;
// The header bytes that name a KC file: name and type.
constexpr std::size_t KCNameBytes = static_cast<std::size_t>(KCNameFieldWidth);

// The codings whose leaders the speed correction looks for.
std::vector<const CodingShape *> ShapesFor(const std::string &coding) {
    if (coding == "auto")
        return {FindCodingShape("kc85"), FindCodingShape("z1013"), FindCodingShape("basicode")};
    if (const CodingShape *shape = ShapeOfCodingName(coding))
        return {shape};
    return {};
}

std::string LowerName(const std::string &coding) {
    std::string out = coding;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A block damaged in the first recording, and the recording (1-based, 0:
// none) in which its check was right.
struct BlockOrigin {
    std::uint16_t number = 0;
    std::size_t from = 0;
};

// One file of the tape as the summary lists it.
struct TapeFileRecord {
    std::string name, path, coding;
    std::int32_t bytes = 0;
    int fileType = 0;
    bool saved = false;                 // false: it could not be saved
    bool partial = false;               // the receive failed inside it: saved as NAME.unvollstaendig.EXT
    int blocks = 0, withErrors = 0, skipped = 0;
    double start = 0, end = 0;          // seconds in the recording as given
    std::optional<double> speed;        // of the recording at its leader
    bool inTap = false;
    std::vector<BlockOrigin> origins;   // with several recordings
    std::string readAgain;              // the blocks that needed more than one reading (ReadAgainText)
    nlohmann::json readAgainJson = nlohmann::json::array();
};

// A file of a further recording of the tape, as the merge uses it.
struct OtherFile {
    std::string coding;
    std::vector<BlockRead> accepted;
    std::vector<std::uint8_t> data;
};

struct OtherRecording {
    std::string path;
    std::vector<OtherFile> files;
};

// Collects the files of a further recording with their blocks.
class RecordingCollector : public ReceiveExtension {
public:
    RecordingCollector(OtherRecording &into, bool speedCorrect, const std::string &coding)
        : into_(into), speedCorrect_(speedCorrect), coding_(coding) {}
    // With --speed-correct a further recording is corrected as the first one is.
    std::optional<CliError> inputOpened(WaveInput &input) override {
        if (!speedCorrect_)
            return std::nullopt;
        if (std::string message = ReadWholeInput(input, true); !message.empty())
            return CliError{message == TextUtf8(116) ? ExitFailed : ExitNoInput, message};
        SpeedCorrection plan = PlanSpeedCorrection(input.samples.data(), input.samples.size(), ShapesFor(coding_));
        std::vector<std::uint8_t> corrected;
        if (std::string message = ApplySpeedCorrection(input.samples, plan, corrected); !message.empty())
            return CliError{ExitFailed, message};
        input.samples.swap(corrected);
        return std::nullopt;
    }
    void beforeSave(const std::string &coding) override {
        OtherFile file;
        file.coding = coding;
        file.accepted = AcceptedBlocks(log_.take());
        const std::uint8_t *store = DataStoreBytes();
        if (store && DataPos > 0)
            file.data.assign(store, store + DataPos);
        into_.files.push_back(std::move(file));
    }

private:
    OtherRecording &into_;
    bool speedCorrect_;
    std::string coding_;
    BlockLog log_;
};

// The bytes of one block as the merge takes it over from a further
// recording: KC blocks of 128 bytes (by their number), Z1013 blocks of 32
// (by their address); 0 for data without such blocks (BASICODE, Turbo
// Zeppo's fast part, plug-ins), which come only from the first recording.
std::size_t MergedBlockBytes(const std::string &coding) {
    if (coding == "kc85" || coding == "mpm")
        return TapBlockData;
    if (coding == "z1013" || coding == "z1013-all")
        return Z1013BlockBytes;
    return 0;
}

// The bytes that tell a file apart from the others on the tape: a KC
// file's name and type (or a BASIC file's marker and name), a Z1013 file's
// whole first block (a header's addresses, type and name); nothing when
// that block's check was wrong.
std::optional<std::vector<std::uint8_t>> FileIdentity(const std::string &coding,
                                                      const std::vector<BlockRead> &accepted,
                                                      const std::uint8_t *data, std::size_t size) {
    const std::size_t bytes = MergedBlockBytes(coding) == Z1013BlockBytes ? Z1013BlockBytes : KCNameBytes;
    if (accepted.empty() || !accepted.front().CheckRight || size < bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(data, data + bytes);
}

// The file of `other` that matches the `index`-th file of the first
// recording: the one at the same place, unless both identities can be read
// and differ; then the first one of that identity.
const OtherFile *Counterpart(const OtherRecording &other, std::size_t index, const std::string &coding,
                             const std::optional<std::vector<std::uint8_t>> &identity) {
    auto theirs = [&](const OtherFile &f) { return FileIdentity(coding, f.accepted, f.data.data(), f.data.size()); };
    auto fits = [&](const OtherFile &f) {
        if (f.coding != coding)
            return false;
        auto known = theirs(f);
        return !identity || !known || *identity == *known;
    };
    if (index < other.files.size() && fits(other.files[index]))
        return &other.files[index];
    if (!identity)
        return nullptr;
    for (const auto &f : other.files)
        if (f.coding == coding && theirs(f) == identity)
            return &f;
    return nullptr;
}

// Where in `file` the block of this number or address, the `place`-th
// accepted, was read with a right check (blocks of `bytes` each).
std::optional<std::size_t> GoodBlock(const OtherFile &file, std::uint16_t number, std::size_t place,
                                     std::size_t bytes) {
    auto good = [&](std::size_t j) {
        return file.accepted[j].Received == number && file.accepted[j].CheckRight && j * bytes < file.data.size();
    };
    if (place < file.accepted.size() && good(place))
        return place;
    for (std::size_t j = 0; j < file.accepted.size(); ++j)
        if (good(j))
            return j;
    return std::nullopt;
}

// The blocks of a received file as the tape carried them; nullopt for data
// without KC blocks (Z1013, BASICODE, plug-ins).
std::optional<TapFile> TapFileOf(const std::string &coding, const std::vector<BlockRead> &blocks) {
    const std::uint8_t *store = DataStoreBytes();
    const std::size_t size = store ? static_cast<std::size_t>(std::max<std::int32_t>(DataPos, 0)) : 0;
    std::vector<std::uint8_t> data(store, store + size);
    if (coding == "kc85" || coding == "mpm") {
        std::vector<BlockRead> accepted = AcceptedBlocks(blocks);
        TapFile file;
        for (std::size_t at = 0, i = 0; at < data.size(); at += TapBlockData, ++i) {
            TapBlock block;
            block.number = i < accepted.size() ? static_cast<std::uint8_t>(accepted[i].Received)
                                               : static_cast<std::uint8_t>(file.blocks.back().number + 1);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), std::min(TapBlockData, data.size() - at),
                        block.data.begin());
            file.blocks.push_back(block);
        }
        return file;
    }
    if (coding == "zeppo" && data.size() > ZeppoLoaderSize) {
        // The fast part has no blocks: the program goes in as the KC85
        // standard coding would carry it, numbered as its encoder numbers.
        std::uint8_t loaderName[KCNameFieldWidth];
        std::memcpy(loaderName, data.data(), sizeof loaderName);
        int type = FileTypeNone;
        data.resize(static_cast<std::size_t>(ConvertZeppoData(data.data(), static_cast<std::int32_t>(data.size()), type)));
        if (type == FileTypeBasic) {
            std::uint8_t header[BasicHeaderSize];
            const bool marked = loaderName[0] >= 0xD3 && loaderName[0] <= 0xDA && loaderName[1] == loaderName[0] &&
                                loaderName[2] == loaderName[0];
            std::memset(header, 0xD3, BasicMarkerWidth);
            std::memcpy(header + BasicNameOffset, loaderName + (marked ? BasicNameOffset : 0), KCNameWidth);
            if (marked)
                std::memcpy(header, loaderName, BasicMarkerWidth);
            data.insert(data.begin(), header, header + BasicHeaderSize);
        }
        return NumberAsKC85Encoder(data);
    }
    return std::nullopt;
}

class TapeArchive : public ReceiveExtension {
public:
    TapeArchive(const ReceiveOptions &receive, const TapeReceiveOptions &options,
                const std::vector<OtherRecording> &others)
        : receive_(receive), options_(options), others_(others), finder_(receive.all) {}
    ~TapeArchive() override { CloseTap(); }
    TapeArchive(const TapeArchive &) = delete;
    TapeArchive &operator=(const TapeArchive &) = delete;

    std::optional<CliError> inputOpened(WaveInput &input) override {
        if (!options_.speedCorrect) {
            // The leaders are looked at again behind the receive: a converted
            // recording from what the receive read (kept in a temporary
            // file), anything else through a second reader; nothing is held
            // in memory.
            lookBack_ = ReopenWaveInput(input);
            if (lookBack_)
                finder_.setReader([this](std::uint64_t from, std::uint64_t to) { return ReadStretch(from, to); });
            return std::nullopt;
        }
        // The correction is planned over the whole recording: it is read into memory.
        if (std::string message = ReadWholeInput(input, true); !message.empty())
            return CliError{message == TextUtf8(116) ? ExitFailed : ExitNoInput, message};
        plan_ = PlanSpeedCorrection(input.samples.data(), input.samples.size(), ShapesFor(LowerName(receive_.coding)));
        std::vector<std::uint8_t> corrected;
        if (std::string message = ApplySpeedCorrection(input.samples, *plan_, corrected); !message.empty())
            return CliError{ExitFailed, message};
        input.samples.swap(corrected);
        ReportCorrection();
        samples_ = &input.samples;
        finder_.setReader([this](std::uint64_t from, std::uint64_t to) { return ReadStretch(from, to); });
        return std::nullopt;
    }

    // A converted recording is kept as it is read, for the look back.
    SampleSource *inputAttached(SampleSource *source) override {
        if (!source || !lookBack_)
            return nullptr;
        keeping_ = std::make_unique<KeepingSource>(*source);
        return keeping_.get();
    }

    // With further recordings: every block whose check was wrong is taken
    // from the first of them that read it right (KC and Z1013 blocks).
    void beforeSave(const std::string &coding) override {
        FlushPending();
        const std::size_t index = fileIndex_++;
        origins_.clear();
        // The blocks read since the last file are this file's.
        pending_ = log_.take();
        pendingCoding_ = coding;
        havePending_ = true;
        if (others_.empty())
            return;
        std::vector<BlockRead> accepted = AcceptedBlocks(pending_);
        std::uint8_t *store = DataStoreBytes();
        const std::size_t size = store ? static_cast<std::size_t>(std::max<std::int32_t>(DataPos, 0)) : 0;
        const std::size_t bytes = MergedBlockBytes(coding);
        const auto identity = FileIdentity(coding, accepted, store, size);
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            if (accepted[i].CheckRight)
                continue;
            BlockOrigin origin{accepted[i].Received, 0};
            const std::size_t at = i * bytes;
            for (std::size_t k = 0; bytes && at < size && k < others_.size() && !origin.from; ++k) {
                const OtherFile *file = Counterpart(others_[k], index, coding, identity);
                if (!file)
                    continue;
                if (auto j = GoodBlock(*file, accepted[i].Received, i, bytes)) {
                    const std::size_t from = *j * bytes;
                    const std::size_t n = std::min({bytes, size - at, file->data.size() - from});
                    std::memcpy(store + at, file->data.data() + from, n);
                    origin.from = k + 2;
                }
            }
            origins_.push_back(origin);
        }
        if (!bytes && !origins_.empty() && !receive_.json)
            PrintError("Hinweis: " + coding +
                       " hat keine KC- oder Z1013-Blöcke; die Blöcke kommen nur aus der ersten Aufnahme.");
    }

    std::optional<CliError> fileSaved(const ReceivedFile &file) override {
        std::vector<BlockRead> blocks = havePending_ ? std::move(pending_) : std::vector<BlockRead>{};
        havePending_ = false;
        pending_.clear();
        for (auto &b : log_.take())
            blocks.push_back(b);
        TapeFileRecord record = Record(file.coding, file.firstSample, file.endSample, blocks, file.partial);
        if (!others_.empty()) {
            record.origins = origins_;
            record.withErrors = static_cast<int>(
                std::count_if(origins_.begin(), origins_.end(), [](const BlockOrigin &o) { return o.from == 0; }));
        }
        record.name = file.name;
        record.path = file.path;
        record.bytes = file.bytes;
        record.fileType = file.fileType;
        record.saved = true;
        record.partial = file.partial;
        record.readAgain = ReadAgainText(file);
        record.readAgainJson = ReadAgainJson(file);
        if (file.partial && !options_.tap.empty()) {
            PrintError("Hinweis: " + file.name + " kommt nicht in die TAP-Datei (unvollständig).");
        } else if (!options_.tap.empty()) {
            if (std::optional<TapFile> tap = TapFileOf(file.coding, blocks)) {
                if (auto error = AppendToTap(*tap))
                    return error;
                record.inTap = true;
            } else {
                PrintError("Hinweis: " + file.name + " kommt nicht in die TAP-Datei (" + file.coding +
                           " hat keine KC-Blöcke).");
            }
        }
        records_.push_back(record);
        fileStart_ = file.endSample;
        return std::nullopt;
    }

    // A file that could not be saved anywhere: listed all the same.
    void FlushPending() {
        if (!havePending_)
            return;
        havePending_ = false;
        std::vector<BlockRead> blocks = std::move(pending_);
        pending_.clear();
        const std::uint64_t to = blocks.empty() ? fileStart_ : blocks.back().Position;
        TapeFileRecord record = Record(pendingCoding_, fileStart_, to, blocks, true);
        record.bytes = static_cast<std::int32_t>(AcceptedBlocks(blocks).size() * TapBlockData);
        records_.push_back(record);
        fileStart_ = to;
    }

    std::optional<CliError> finished(nlohmann::json &summary) override {
        std::optional<CliError> error;
        if (!CloseTap())
            error = CliError{ExitFailed, "Die TAP-Datei „" + tapPath_ + "“ kann nicht geschrieben werden."};
        FlushPending();
        // Blocks of a file that the input ended inside and that could not be saved.
        std::vector<BlockRead> rest = log_.take();
        if (!AcceptedBlocks(rest).empty()) {
            std::string coding = LowerName(receive_.coding);
            if (coding == "auto")
                coding = std::any_of(rest.begin(), rest.end(), [](const BlockRead &b) { return b.Received > 0xFF; })
                             ? "z1013"
                             : "kc85";
            TapeFileRecord record = Record(coding, fileStart_, rest.back().Position, rest, true);
            record.bytes = static_cast<std::int32_t>(AcceptedBlocks(rest).size() * TapBlockData);
            records_.push_back(record);
        } else {
            finder_.blocksWithoutFile(rest);
        }
        if (receive_.all)
            unread_ = finder_.finish(ShapeOfCodingName(LowerName(receive_.coding)));
        nlohmann::json tape = Json(summary);
        summary["tape"] = tape["files"];
        summary["tap"] = TextOrNull(tapPath_);
        if (receive_.all)
            summary["unread"] = tape["unread"];
        if (!others_.empty())
            summary["recordings"] = tape["recordings"];
        if (receive_.all && !receive_.json) {
            PrintTable();
            if (!others_.empty()) {
                std::cout << "Aufnahmen zusammengeführt: " << others_.size() + 1 << "\n";
                PrintOrigins();
            }
        }
        if (!options_.report.empty())
            if (auto failed = WriteReport(tape); failed && !error)
                error = failed;
        if (!options_.tap.empty() && tapPath_.empty() && !receive_.json)
            PrintError("Keine TAP-Datei geschrieben: keine Datei in der Kodierung kc85, mpm oder zeppo empfangen.");
        if (!unread_.empty() && !error)
            error = CliError{ExitFailed, "Nicht alles gelesen: " + std::to_string(unread_.size()) +
                                             (unread_.size() == 1 ? " Stelle" : " Stellen") +
                                             " des Bandes ergaben keine Datei."};
        return error;
    }

private:
    bool CloseTap() {
        if (tapFd_ < 0)
            return true;
        const int fd = tapFd_;
        tapFd_ = -1;
        return ::close(fd) == 0;
    }

    double Seconds(std::uint64_t position) const {
        const std::uint64_t original = plan_ ? plan_->originalPosition(position) : position;
        return static_cast<double>(original) / TapeSampleRate;
    }

    void ReportCorrection() const {
        for (const auto &s : plan_->segments) {
            if (!s.shape)
                continue;
            char line[160];
            std::snprintf(line, sizeof line, "Geschwindigkeit ab %s: %s (Vorton %.2f statt %.0f Abtastwerte, %s)",
                          TimeText(static_cast<double>(s.from) / TapeSampleRate).c_str(),
                          SpeedText(s.factor - 1).c_str(), s.leaderPeriod, s.leaderPeriod * s.factor, s.shape->name);
            if (!receive_.json)
                std::cerr << line << "\n";
        }
    }

    // Reads samples [from, to) of the recording as the receive saw them (in
    // memory after the speed correction, otherwise from the second reader).
    std::vector<std::uint8_t> ReadStretch(std::uint64_t from, std::uint64_t to) {
        std::vector<std::uint8_t> out;
        if (to <= from)
            return out;
        if (samples_) {
            const std::uint64_t end = std::min<std::uint64_t>(to, samples_->size());
            if (from < end)
                out.assign(samples_->begin() + static_cast<std::ptrdiff_t>(from),
                           samples_->begin() + static_cast<std::ptrdiff_t>(end));
            return out;
        }
        out.resize(static_cast<std::size_t>(to - from));
        std::size_t got = keeping_ ? keeping_->readKept(from, out.data(), out.size()) : 0;
        if (got < out.size() && lookBack_ && !(keeping_ && keeping_->whole()) && lookBack_->seek(from + got))
            got += lookBack_->read(out.data() + got, out.size() - got);
        out.resize(got);
        return out;
    }

    // The file's place on the tape: where its leader begins and the speed
    // there; for a whole tape what lies between it and the file before is
    // looked at on the way.
    TapeFileRecord Record(const std::string &coding, std::uint64_t from, std::uint64_t to,
                          const std::vector<BlockRead> &blocks, bool toTheStop = false) {
        TapeFileRecord record;
        record.coding = coding;
        for (const auto &b : blocks) {
            record.blocks += b.Accepted;
            record.withErrors += b.Accepted && !b.CheckRight;
            record.skipped += b.Mark == '*';
        }
        const FilePlace place = finder_.file(coding, from, to, blocks, toTheStop);
        record.speed = place.speed;
        if (plan_)
            if (const SpeedSegment *segment = plan_->segmentAt(plan_->originalPosition(place.start)); segment && segment->shape)
                record.speed = segment->factor - 1;
        record.start = Seconds(place.start);
        record.end = Seconds(to);
        return record;
    }

    std::optional<CliError> AppendToTap(const TapFile &file) {
        if (tapFd_ < 0) {
            // Created exclusively (never through a link, never a file that
            // another run has just made); a taken name gets -1, -2, ...
            fs::path wanted(options_.tap);
            std::string directory = wanted.parent_path().string();
            std::string name = wanted.filename().string();
            tapFd_ = CreateNumberedFile(directory.empty() ? "." : directory, name);
            if (tapFd_ < 0)
                return CliError{ExitFailed, "Die TAP-Datei „" + options_.tap + "“ kann nicht angelegt werden."};
            tapPath_ = directory.empty() ? name : (fs::path(directory) / name).string();
        }
        std::vector<std::uint8_t> bytes = FormatTapFile(file);
        if (!WriteAllBytes(tapFd_, bytes.data(), bytes.size()))
            return CliError{ExitFailed, "Die TAP-Datei „" + tapPath_ + "“ kann nicht geschrieben werden."};
        return std::nullopt;
    }

    nlohmann::json Json(const nlohmann::json &summary) const {
        nlohmann::json files = nlohmann::json::array();
        auto round = [](double s) { return std::round(s * 1000) / 1000; };
        for (const auto &r : records_) {
            files.push_back({{"name", TextOrNull(r.name)},
                             {"path", TextOrNull(r.path)},
                             {"coding", r.coding},
                             {"bytes", r.bytes},
                             {"type", r.fileType},
                             {"saved", r.saved},
                             {"partial", r.partial},
                             {"blocks", r.blocks},
                             {"withErrors", r.withErrors},
                             {"skipped", r.skipped},
                             {"start", round(r.start)},
                             {"end", round(r.end)},
                             {"startText", TimeText(r.start)},
                             {"speed", r.speed ? nlohmann::json(std::round(*r.speed * 10000) / 10000) : nlohmann::json(nullptr)},
                             {"inTap", r.inTap},
                             {"readAgain", r.readAgainJson}});
            if (!others_.empty()) {
                nlohmann::json merged = nlohmann::json::array();
                for (const auto &o : r.origins)
                    merged.push_back({{"block", o.number},
                                      {"recording", o.from ? nlohmann::json(o.from) : nlohmann::json(nullptr)},
                                      {"from", o.from ? nlohmann::json(RecordingPath(o.from)) : nlohmann::json(nullptr)}});
                files.back()["merged"] = merged;
            }
        }
        nlohmann::json recordings = nlohmann::json::array();
        for (std::size_t k = 1; k <= others_.size() + 1; ++k)
            recordings.push_back(RecordingPath(k));
        return {{"input", receive_.input},
                {"recordings", recordings},
                {"coding", receive_.coding},
                {"result", summary.value("result", "")},
                {"message", summary.contains("message") ? summary["message"] : nlohmann::json(nullptr)},
                {"speedCorrected", options_.speedCorrect},
                {"tap", TextOrNull(tapPath_)},
                {"files", files},
                {"unread", UnreadJson()}};
    }

    nlohmann::json UnreadJson() const {
        nlohmann::json list = nlohmann::json::array();
        auto round = [](double s) { return std::round(s * 1000) / 1000; };
        for (const auto &u : unread_) {
            const double start = Seconds(u.start), end = Seconds(u.end);
            list.push_back({{"start", round(start)},
                            {"length", round(end - start)},
                            {"startText", TimeText(start)},
                            {"coding", u.shape ? nlohmann::json(u.shape->name) : nlohmann::json(nullptr)},
                            {"reason", u.reason}});
        }
        return list;
    }

    const std::string &RecordingPath(std::size_t k) const { return k <= 1 ? receive_.input : others_[k - 2].path; }

    // For every block that was damaged in the first recording: where it came from.
    void PrintOrigins() const {
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const auto &r = records_[i];
            if (r.origins.empty())
                continue;
            std::cout << "Datei " << (i + 1) << " (" << TerminalSafe(r.name.empty() ? "-" : r.name) << "):";
            for (std::size_t n = 0; n < r.origins.size(); ++n) {
                char number[8];
                const bool address = MergedBlockBytes(r.coding) == Z1013BlockBytes || r.origins[n].number > 0xFF;
                std::snprintf(number, sizeof number, address ? "%04X" : "%02X", r.origins[n].number);
                std::cout << (n ? ", " : " ") << "Block " << number << " "
                          << (r.origins[n].from ? "aus " + TerminalSafe(RecordingPath(r.origins[n].from))
                                                : std::string("in keiner Aufnahme fehlerfrei"));
            }
            std::cout << "\n";
        }
        std::cout << std::flush;
    }

    void PrintTable() const {
        std::cout << "\nBand: " << records_.size() << (records_.size() == 1 ? " Datei" : " Dateien")
                  << (tapPath_.empty() ? "" : ", TAP-Datei " + tapPath_) << "\n";
        if (!records_.empty())
            PrintFiles();
        if (unread_.empty())
            return;
        std::cout << "\nNicht gelesen: " << unread_.size() << (unread_.size() == 1 ? " Stelle" : " Stellen")
                  << " ohne gespeicherte Datei\n";
        std::cout << " Nr  Beginn   Länge    Kodierung  Grund" << std::endl;
        for (std::size_t i = 0; i < unread_.size(); ++i) {
            const auto &u = unread_[i];
            const double start = Seconds(u.start);
            std::printf("%3zu  %-7s  %-7s  %-9s  %s\n", i + 1, TimeText(start).c_str(),
                        TimeText(Seconds(u.end) - start).c_str(), u.shape ? u.shape->name : "-", u.reason.c_str());
        }
        std::fflush(stdout);
    }

    void PrintFiles() const {
        // Padded by hand: "Blöcke" holds a two-byte character.
        std::cout << " Nr" << "  " << "Beginn " << "  " << "Ende   " << "  " << "Kodierung" << "  " << "  Bytes"
                  << "  " << " Blöcke" << "  " << "mit Fehlern" << "  " << "   Tempo" << "  " << "Datei" << std::endl;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const auto &r = records_[i];
            std::printf("%3zu  %-7s  %-7s  %-9s  %7d  %7d  %11d  %8s  %s\n", i + 1, TimeText(r.start).c_str(),
                        TimeText(r.end).c_str(), r.coding.c_str(), r.bytes, r.blocks, r.withErrors,
                        r.speed ? SpeedText(*r.speed).c_str() : "-",
                        r.saved ? r.path.c_str() : "(nicht gespeichert)");
        }
        std::fflush(stdout);
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (!records_[i].readAgain.empty())
                std::cout << "Datei " << (i + 1) << " (" << TerminalSafe(records_[i].name.empty() ? "-" : records_[i].name)
                          << "): erneut gelesen: " << records_[i].readAgain << "\n";
        std::cout << std::flush;
    }

    // The report replaces a file of its name in one step: written under a
    // temporary name beside it, then renamed (a link there is replaced, never
    // written through).
    std::optional<CliError> WriteReport(const nlohmann::json &tape) const {
        const std::string text = tape.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (IsSpecialFile(options_.report)) {
            // A pipe or a device (such as /dev/stdout) is written into.
            const int fd = ::open(options_.report.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            const bool written = fd >= 0 && WriteAllBytes(fd, text.data(), text.size());
            if ((fd >= 0 && ::close(fd) != 0) || !written)
                return CliError{ExitFailed, "Der Bericht „" + options_.report + "“ kann nicht geschrieben werden."};
            return std::nullopt;
        }
        fs::path wanted(options_.report);
        const std::string directory = wanted.parent_path().empty() ? "." : wanted.parent_path().string();
        StagedFile file;
        if (!file.open(directory) || !file.write(text.data(), text.size()) ||
            !file.commitAs(wanted.filename().string(), true)) {
            file.discard();
            return CliError{ExitFailed, "Der Bericht „" + options_.report + "“ kann nicht geschrieben werden."};
        }
        return std::nullopt;
    }

    const ReceiveOptions &receive_;
    const TapeReceiveOptions &options_;
    const std::vector<OtherRecording> &others_;
    std::size_t fileIndex_ = 0;
    std::vector<BlockOrigin> origins_;   // of the file about to be saved
    BlockLog log_;
    std::vector<BlockRead> pending_;     // of the file about to be saved
    std::string pendingCoding_;
    bool havePending_ = false;
    UnreadFinder finder_;                // the files' places, and what of the tape gave none
    std::vector<UnreadStretch> unread_;
    std::optional<SpeedCorrection> plan_;
    const std::vector<std::uint8_t> *samples_ = nullptr;
    std::unique_ptr<SampleSource> lookBack_;
    std::unique_ptr<KeepingSource> keeping_;   // what the receive read, for the look back
    std::vector<TapeFileRecord> records_;
    std::uint64_t fileStart_ = 0;
    std::string tapPath_;
    int tapFd_ = -1;
};

} // namespace

void AddTapeReceiveOptions(CLI::App &command, TapeReceiveOptions &options) {
    command.add_option("--tap", options.tap,
                       "Also write what was received in the KC85, Turbo MPM or Turbo Zeppo coding as a KC emulator "
                       "tape image, with the block numbers as they came on tape (with --all every file into the "
                       "one image); an existing file is never replaced")
        ->type_name("FILE.TAP");
    auto *speed = command.add_flag("--speed-correct", options.speedCorrect,
                                   "Measure the leader at the start of each file and resample the recording so that "
                                   "it has its nominal length before it is decoded");
    if (auto *device = command.get_option_no_throw("--in-device"))
        speed->excludes(device);
    command.add_option("--report", options.report,
                       "Write the summary of the tape (file, coding, bytes, blocks accepted with errors, start "
                       "time) as JSON to this file (replaced)")
        ->type_name("FILE.json");
}

int RunTapeReceive(const ReceiveOptions &given, const TapeReceiveOptions &options) {
    ReceiveOptions receive = given;
    receive.blocksBehindFile = !options.tap.empty();
    if (!receive.inputs.empty())
        receive.input = receive.inputs.front();
    if (receive.inputs.size() > 1 && !receive.all) {
        PrintError("Mehrere Aufnahmen (-i mehrmals) werden nur mit --all zusammengeführt: bitte --all angeben "
                   "oder nur eine Aufnahme.");
        return ExitUsage;
    }
    const bool wanted = receive.all || !options.tap.empty() || options.speedCorrect || !options.report.empty();
    if (!wanted)
        return RunReceive(receive);
    if (options.speedCorrect && receive.inDevice) {
        PrintError(MessageSpeedNeedsRecording);
        return ExitUsage;
    }
    const auto coding = ParseCoding(receive.coding);
    if (options.speedCorrect && coding && coding->codingIndex < 0) {
        PrintError(MessageSpeedNeedsCoding);
        return ExitUsage;
    }
    for (const auto &[option, value] : {std::pair<const char *, const std::string *>{"--tap", &options.tap},
                                        {"--report", &options.report}}) {
        std::error_code ec;
        if (!value->empty() && (value->back() == '/' || fs::is_directory(*value, ec))) {
            PrintError(std::string(option) + " braucht einen Dateinamen, kein Verzeichnis: „" + *value + "“.");
            return ExitUsage;
        }
    }
    // Further recordings of the tape are read first, into a temporary
    // folder that goes again: only their blocks are kept.
    std::vector<OtherRecording> others;
    if (receive.inputs.size() > 1) {
        std::string pattern = (fs::temp_directory_path() / "bandix-merge-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            PrintError("Kein temporäres Verzeichnis für das Zusammenführen der Aufnahmen.");
            return ExitFailed;
        }
        others.reserve(receive.inputs.size() - 1);
        for (std::size_t k = 1; k < receive.inputs.size(); ++k) {
            ReceiveOptions further = receive;
            further.input = receive.inputs[k];
            further.outputDir = pattern;
            further.quiet = true;
            if (!receive.json)
                std::cerr << "Aufnahme " << k + 1 << " von " << receive.inputs.size() << ": "
                          << TerminalSafe(further.input) << "\n";
            others.push_back({further.input, {}});
            int code;
            {
                RecordingCollector collector(others.back(), options.speedCorrect, LowerName(receive.coding));
                code = RunReceive(further, {&collector});
            }
            if (code == ExitNoInput || code == ExitUsage) {
                std::error_code ignored;
                fs::remove_all(pattern, ignored);
                return code;
            }
        }
        std::error_code ignored;
        fs::remove_all(pattern, ignored);
        if (!receive.json)
            std::cerr << "Aufnahme 1 von " << receive.inputs.size() << ": " << TerminalSafe(receive.input) << "\n";
    }
    TapeArchive archive(receive, options, others);
    return RunReceive(receive, {&archive});
}

} // namespace bandix::cli
