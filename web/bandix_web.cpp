// The page's entry points into the core. The module runs in a Web Worker;
// every function here is called from its script (bandix-worker.js) and
// answers with a JSON text that stays valid until the next call.
//
// Sending runs the coding's send routine into the browser's sound endpoint
// (WebSoundDevice), which keeps the signal and notes where each status line
// belongs; the page plays the signal and shows the status lines as it
// reaches them. Receiving reads a recording or the microphone (the same
// endpoint as its input) and saves every file under its proposed name in the
// in-memory file system, from where the page offers it for download.
//
// A recording reaches the transfer as the desktop's reaches it: a wave file
// in the fixed format as it is, any other through the desktop's front end —
// a wave file read from its own bytes, any other format as the frames the
// browser decoded at the file's own rate; the microphone's frames, at the
// audio context's rate, through the front end as well. A recording's frames
// stay in memory while it is received, so that the front end reads the
// stretch of a damaged block again with other settings, as the desktop does.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/plugin.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/task_queue.h"
#include "engine/texts.h"
#include "engine/transfer.h"
#include "engine/wave_buffer.h"
#include "engine/wave_device.h"
#include "engine/wave_file.h"
#include "convert/convert.h"
#include "convert/front_end.h"
#include "convert/wave_frames.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "files/save_received.h"

namespace bandix::web {
namespace {

constexpr std::size_t ReceiveStoreBytes = 32768;
constexpr const char *OutputDirectory = "/empfangen";

// --- JSON ------------------------------------------------------------------

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Answer;

const char *Reply(std::string text) {
    Answer = std::move(text);
    return Answer.c_str();
}

// --- the browser's sound endpoint -------------------------------------------

// One signal buffer's samples, from the transfer task to the page.
class WebSoundDevice : public WaveDevice {
public:
    // Send: what the routine has played, and the status lines with the
    // sample offset at which they appear.
    struct StatusMark {
        std::uint64_t at;
        std::string text;
    };

    int openInput(std::int16_t, TaskQueue &queue) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = &queue;
        free_.clear();
        return 0;
    }
    void addInputBuffer(WaveBuffer *buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(buffer);
        deliver();
    }
    void startInput() override {}
    // The microphone stays open for the whole receive: what it records
    // between two transfers of "ganzes Band" waits for the next one.
    void resetInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.clear();
    }
    void closeInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = nullptr;
    }

    int openOutput(std::int16_t, TaskQueue &queue) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = &queue;
        played_.clear();
        return 0;
    }
    void writeOutput(WaveBuffer *buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint32_t length = std::min<std::uint32_t>(buffer->dwBufferLength & 0xFFFF, WaveBufferSamples);
        played_.insert(played_.end(), buffer->samples, buffer->samples + length);
        // Nothing waits for the loudspeaker: the page plays the whole signal.
        queue_->post({TaskMessageKind::OutputDone, buffer});
    }
    bool drainOutput() override { return true; }
    void resetOutput() override {}
    void closeOutput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = nullptr;
    }

    std::string errorText(int) override { return "Audiogerät des Browsers nicht verfügbar"; }
    std::vector<WaveDeviceEntry> inputDevices() override { return {{-1, "Mikrofon"}}; }
    std::vector<WaveDeviceEntry> outputDevices() override { return {{-1, "Web Audio"}}; }

    // The microphone's samples (fixed format), in the order recorded.
    void pushInput(const std::uint8_t *samples, std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!recording_)
            return;
        pending_.insert(pending_.end(), samples, samples + count);
        deliver();
    }
    // The receive from the microphone begins (true) or is over (false).
    void record(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = on;
        pending_.clear();
    }

    std::uint64_t playedSamples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_.size();
    }
    std::vector<std::uint8_t> takePlayed() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::uint8_t> out;
        out.swap(played_);
        return out;
    }

private:
    // Fills the free buffers with what the microphone has brought, a whole
    // buffer at a time, and hands them to the task.
    void deliver() {
        while (queue_ && !free_.empty() && pending_.size() >= WaveBufferSamples) {
            WaveBuffer *b = free_.front();
            free_.pop_front();
            std::copy_n(pending_.begin(), WaveBufferSamples, b->samples);
            pending_.erase(pending_.begin(), pending_.begin() + WaveBufferSamples);
            b->dwBytesRecorded = WaveBufferSamples;
            queue_->post({TaskMessageKind::InputData, b});
        }
    }

    std::mutex mutex_;
    TaskQueue *queue_ = nullptr;
    std::deque<WaveBuffer *> free_;
    std::deque<std::uint8_t> pending_;
    bool recording_ = false;
    std::vector<std::uint8_t> played_;
};

WebSoundDevice Sound;

// --- what the task reports ----------------------------------------------------

class Reports : public TransferObserver {
public:
    void transferDone(int flag) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = flag;
            ended_ = true;
        }
        changed_.notify_all();
    }
    void openFailed(int code) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = code;
            ended_ = true;
        }
        changed_.notify_all();
    }
    // Waits up to `millis` for the task's last message; true once it came.
    bool waitForEnd(int millis) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return ended_; });
    }
    void showStatus() override {
        std::string text = StatusTextUtf8();
        const std::uint64_t at = TransferMode.load() == ModeSend ? Sound.playedSamples() : 0;
        std::lock_guard<std::mutex> lock(mutex_);
        status_.push_back({at, std::move(text)});
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = false;
        done_ = failed_ = -1;
        status_.clear();
    }
    bool ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    int doneFlag() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    int openFailure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }
    std::vector<WebSoundDevice::StatusMark> takeStatus() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<WebSoundDevice::StatusMark> out;
        out.swap(status_);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    int done_ = -1, failed_ = -1;
    std::vector<WebSoundDevice::StatusMark> status_;
};

Reports Task;

// The file handling's questions: the page always saves under the proposed
// name and never shows the open dialog; messages go into the answer.
class PageFileUi : public FileUi {
public:
    std::optional<std::string> chooseSaveFile(const std::string &, int) override { return std::nullopt; }
    std::optional<OpenChoice> chooseOpenFile(int) override { return std::nullopt; }
    void showMessage(int textNumber, const std::string &argumentUtf8) override {
        message = FormatMessage(textNumber, argumentUtf8);
    }
    void selectCoding(int codingIndex) override { switchedCoding = codingIndex; }

    std::string message;
    int switchedCoding = -1;
};

std::string StatusList(const std::vector<WebSoundDevice::StatusMark> &marks, bool withOffsets) {
    std::string out = "[";
    for (const auto &m : marks) {
        if (out.size() > 1)
            out += ',';
        out += withOffsets ? "{\"at\":" + std::to_string(m.at) + ",\"text\":" + Quoted(m.text) + "}"
                           : Quoted(m.text);
    }
    return out + "]";
}

// The name of the coding that read or wrote the data (the coding list's words).
std::string CodingWords(int codingIndex) {
    if (codingIndex >= 1 && codingIndex <= 5)
        return std::string(TextUtf8(16 + codingIndex));
    if (codingIndex == 6)
        return "Z1013 (alles)";
    return {};
}

int UsedCoding(int chosen, int receivedType) {
    if (chosen != 0)
        return chosen;
    return receivedType == FileTypeZ1013 ? 4 : receivedType == FileTypeBasicode ? 5 : 1;
}

// --- receiving ------------------------------------------------------------------

// The blocks of a received file that needed more than one reading, in the
// words of bandix-cli's summary ("Block 03 (2. Lesung, ohne Hochpass)"), and
// as JSON. A Z1013 block is named by its address, BASICODE's text as "Text".
std::string ReadAgainWords(int coding, const std::vector<ReadAgainNote> &notes) {
    std::string text;
    for (const ReadAgainNote &note : notes) {
        if (!text.empty())
            text += ", ";
        char block[16];
        if (coding == 5)
            std::snprintf(block, sizeof block, "Text");
        else
            std::snprintf(block, sizeof block, note.block > 0xFF || coding == 4 || coding == 6 ? "Block %04X" : "Block %02X",
                          static_cast<unsigned>(note.block));
        text += std::string(block) + " (" + std::to_string(note.readings) +
                (note.right ? std::string(". Lesung, ") + cli::ReadingSettingName(note.setting) + ")"
                            : std::string(" Lesungen, fehlerhaft)"));
    }
    return text;
}

std::string ReadAgainJson(const std::vector<ReadAgainNote> &notes) {
    std::string out = "[";
    for (const ReadAgainNote &note : notes) {
        if (out.size() > 1)
            out += ',';
        out += "{\"block\":" + std::to_string(note.block) + ",\"readings\":" + std::to_string(note.readings) +
               ",\"setting\":" + (note.right ? Quoted(cli::ReadingSettingName(note.setting)) : std::string("null")) +
               ",\"right\":" + (note.right ? "true" : "false") + "}";
    }
    return out + "]";
}

std::vector<float> FloatInput;
// A recording that the browser has decoded, converted piece by piece.
std::vector<std::uint8_t> Converted;
// Or its frames kept for the receive (bx_frames_size).
struct FrameStore;
std::shared_ptr<FrameStore> Decoded;
// The front end for the frames from the browser (a decoded recording, the
// microphone), and what it read last.
std::unique_ptr<cli::FrontEnd> Frames;
struct FrontEndReport {
    bool used = false;
    std::string reader;   // "wave": the file's own bytes, "browser": frames the browser decoded
    int rate = 0, channels = 0;
    cli::FrontEndStats stats;
} LastFrontEnd;

struct ReceivedFile {
    std::string name, path;
    std::int32_t bytes;
    int fileType;
    int coding;
    std::uint64_t start, end;
    std::vector<ReadAgainNote> readAgain;   // its blocks that needed more than one reading
};

struct ReceiveSession {
    bool active = false;
    bool fromMicrophone = false;
    bool all = false;
    int coding = 0;
    TransferRoutine routine = nullptr;
    std::uint64_t start = 0;
    bool cancelled = false;
    std::vector<ReceivedFile> files;
    std::vector<std::uint8_t> samples;     // the recording in the fixed format
    // Or the recording's frames in memory through the front end, which can
    // read a damaged block's stretch again.
    std::unique_ptr<cli::RecordingSource> source;
    std::string message;
    std::string result;
};

ReceiveSession Session;
PageFileUi ReceiveUi;

void ClearDirectory(const std::string &directory) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    std::filesystem::create_directories(directory, ignored);
}

// Starts the next transfer of the receive, from Session.start on.
bool BeginTransfer() {
    static const std::uint8_t NoSamples[1] = {128};
    ReceiveRequest request;
    request.routine = Session.routine;
    request.observer = &Task;
    request.waveInId = Session.fromMicrophone ? WaveMapperId : WaveFileId;
    WaveInputSource = nullptr;
    if (Session.source) {
        WaveInputSamples = nullptr;
        WaveInputCount = 0;
        WaveInputSource = Session.source.get();
        request.start = Session.start;
    } else if (!Session.fromMicrophone) {
        // Zero samples still read from memory, not from a file.
        request.samples = Session.samples.empty() ? NoSamples : Session.samples.data();
        request.sampleCount = Session.samples.size();
        request.start = Session.start;
    }
    request.storeBytes = ReceiveStoreBytes;
    request.fileType = FileTypeDump;
    // "ganzes Band" reads file after file as receive --all does (a file may
    // begin behind the shorter leader of a file that follows another).
    request.wholeTape = Session.all;
    Task.reset();
    switch (StartReceive(request)) {
    case StartOutcome::Started:
        return true;
    case StartOutcome::NoMemory:
        Session.message = std::string(TextUtf8(116));
        return false;
    case StartOutcome::NoTask:
        break;
    }
    Session.message = "Die Übertragung kann nicht gestartet werden.";
    return false;
}

void EndSession(const char *result) {
    Session.active = false;
    Session.result = result;
    ReleaseTransfer();
    WaveInputSamples = nullptr;
    WaveInputCount = 0;
    WaveInputSource = nullptr;
    Sound.record(false);
}

// The transfer has ended: what it brought is saved, and with "ganzes Band"
// the next one starts where it stopped reading. As bandix-cli receive does.
void TransferEnded() {
    const ReceiveResult got = CollectReceive();
    const std::uint64_t stopped = got.stopped;
    // The task has ended: its source may be looked at.
    if (Session.source)
        LastFrontEnd.stats = Session.source->stats();
    if (const int code = Task.openFailure(); code >= 0) {
        Session.message = FormatMessage(103, Sound.errorText(code));
        EndSession("open-failed");
        return;
    }
    if (Task.doneFlag() <= 0) {
        if (Session.cancelled)
            Session.message = std::string(TextUtf8(110));
        else if (got.bytes > 0)
            Session.message = "Übertragung fehlgeschlagen: die Aufnahme endet mitten in einer Datei.";
        else if (!Session.all || Session.files.empty())
            Session.message = "Keine Datei empfangen: die Aufnahme enthält keine lesbare Datei.";
        if (!Session.message.empty()) {
            EndSession("failure");
            return;
        }
        // "ganzes Band": the recording has ended between two files.
        if (!Session.fromMicrophone)
            Session.message = std::string(TextUtf8(117));
        EndSession("success");
        return;
    }
    if (got.bytes == 0) {
        if (Session.files.empty())
            Session.message = "Keine Datei empfangen.";
        EndSession(Session.files.empty() ? "failure" : "success");
        return;
    }
    SaveOptions save;
    save.autoSave = true;
    save.numberZ1013 = false;   // named from their header, as bandix-cli names them
    save.directory = OutputDirectory;
    ReceiveUi.message.clear();
    SaveResult saved = SaveReceivedData(ReceiveUi, save);
    if (!saved.saved) {
        Session.message = ReceiveUi.message.empty() ? FormatMessage(106, saved.path) : ReceiveUi.message;
        EndSession("failure");
        return;
    }
    Session.files.push_back({saved.name, saved.path, saved.bytes, saved.fileType,
                             UsedCoding(Session.coding, got.fileType), Session.start, stopped, got.readAgain});
    ReleaseTransfer();
    if (!Session.all || Session.cancelled) {
        EndSession("success");
        return;
    }
    if (!Session.fromMicrophone) {
        if (stopped <= Session.start) {
            Session.message = std::string(TextUtf8(117));
            EndSession("success");
            return;
        }
        Session.start = stopped;
    }
    if (!BeginTransfer())
        EndSession("failure");
}


std::string FrontEndJson() {
    if (!LastFrontEnd.used)
        return "{\"used\":false}";
    char figures[200];
    std::snprintf(figures, sizeof figures, ",\"level\":%.5f,\"noise\":%.5f,\"hysteresis\":%.5f,\"snrDb\":%.2f",
                  LastFrontEnd.stats.level, LastFrontEnd.stats.noise, LastFrontEnd.stats.hysteresis,
                  LastFrontEnd.stats.snrDb);
    return "{\"used\":true,\"reader\":" + Quoted(LastFrontEnd.reader) + ",\"rate\":" +
           std::to_string(LastFrontEnd.rate) + ",\"channels\":" + std::to_string(LastFrontEnd.channels) + figures +
           "}";
}

// A recording's frames in memory, read by the front end on the transfer
// task's thread (which must not touch the file system): 8- and 16-bit
// samples as 16-bit integers, any other as floats. A second reader
// (openAt) is a second view of the same frames.
struct FrameStore {
    int rate = 0, channels = 0;
    std::uint64_t frames = 0;
    std::vector<std::int16_t> shorts;
    std::vector<float> floats;
};

class MemoryFrames final : public cli::FrameReader {
public:
    explicit MemoryFrames(std::shared_ptr<const FrameStore> store, std::uint64_t at = 0)
        : store_(std::move(store)), at_(std::min(at, store_->frames)) {}
    int rate() const override { return store_->rate; }
    int channels() const override { return store_->channels; }
    std::uint64_t frames() const override { return store_->frames; }
    bool shortSamples() const override { return store_->floats.empty(); }
    std::size_t readFloat(float *dest, std::size_t count) override {
        const std::size_t n = take(count), width = width_(), from = offset();
        if (shortSamples()) {
            for (std::size_t i = 0; i < n * width; ++i)
                dest[i] = static_cast<float>(store_->shorts[from + i]) * (1.0f / 32768.0f);
        } else {
            std::copy_n(store_->floats.begin() + static_cast<std::ptrdiff_t>(from), n * width, dest);
        }
        at_ += n;
        return n;
    }
    std::size_t readShort(std::int16_t *dest, std::size_t count) override {
        if (!shortSamples())
            return FrameReader::readShort(dest, count);
        const std::size_t n = take(count);
        std::copy_n(store_->shorts.begin() + static_cast<std::ptrdiff_t>(offset()), n * width_(), dest);
        at_ += n;
        return n;
    }
    bool rewind() override {
        at_ = 0;
        return true;
    }
    std::unique_ptr<cli::FrameReader> openAt(std::uint64_t frame) const override {
        return std::make_unique<MemoryFrames>(store_, frame);
    }

private:
    std::size_t width_() const { return static_cast<std::size_t>(store_->channels); }
    std::size_t offset() const { return static_cast<std::size_t>(at_) * width_(); }
    std::size_t take(std::size_t count) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(count, store_->frames - at_));
    }

    std::shared_ptr<const FrameStore> store_;
    std::uint64_t at_ = 0;
};

// The most bytes of frames the page keeps in memory for reading again (the
// module's memory ends at 1 GiB); a longer recording is converted whole
// before the receive, as before, and read once.
constexpr std::uint64_t MostFrameBytes = 512ull << 20;

enum class WaveFramesOutcome { Taken, TooLarge, Refused };

// The frames of the wave file at `path` into memory, and the front end over
// them as the receive's source; Refused with the message when it is no wave
// file that the reader takes (then the browser decodes it) or the front end
// cannot take its rate, TooLarge when its frames do not fit.
WaveFramesOutcome TakeWaveFrames(const std::string &path, std::unique_ptr<cli::RecordingSource> &source,
                                 std::string &message) {
    int code = 0;
    std::unique_ptr<cli::FrameReader> reader = cli::OpenWaveFrames(path, message, code);
    if (!reader)
        return WaveFramesOutcome::Refused;
    auto store = std::make_shared<FrameStore>();
    store->rate = reader->rate();
    store->channels = reader->channels();
    const std::uint64_t frames = reader->frames();
    const std::uint64_t width = static_cast<std::uint64_t>(store->channels);
    const std::uint64_t sampleBytes = reader->shortSamples() ? 2 : 4;
    if (frames == 0 || frames * width * sampleBytes > MostFrameBytes)
        return WaveFramesOutcome::TooLarge;
    const auto samples = static_cast<std::size_t>(frames * width);
    // In pieces: the reader's own buffer stays small.
    constexpr std::size_t Piece = 1 << 16;
    try {
        const bool shorts = reader->shortSamples();
        if (shorts)
            store->shorts.resize(samples);
        else
            store->floats.resize(samples);
        for (std::size_t at = 0, n = 1; at < frames && n > 0; at += n) {
            const std::size_t want = std::min<std::size_t>(Piece, static_cast<std::size_t>(frames) - at);
            const std::size_t offset = at * static_cast<std::size_t>(width);
            n = shorts ? reader->readShort(store->shorts.data() + offset, want)
                       : reader->readFloat(store->floats.data() + offset, want);
            store->frames += n;
        }
    } catch (const std::bad_alloc &) {
        return WaveFramesOutcome::TooLarge;
    }
    if (reader->failed() || store->frames == 0) {
        message = cli::WaveErrorMessage(ErrNotSupported, "Die Aufnahme");
        return WaveFramesOutcome::Refused;
    }
    reader.reset();
    const int rate = store->rate, channels = store->channels;
    source = cli::RecordingSource::open(std::make_unique<MemoryFrames>(std::move(store)), "Die Aufnahme",
                                        cli::FrontEndOptions{}, message, code);
    if (!source)
        return WaveFramesOutcome::Refused;
    LastFrontEnd = {true, "wave", rate, channels, {}};
    return WaveFramesOutcome::Taken;
}

// The recording at `path` through the front end into `samples`, read from
// the file's own bytes; false with the message when it is no wave file that
// the reader takes (then the browser decodes it) or the front end cannot
// take its rate.
bool ReadWaveThroughFrontEnd(const std::string &path, std::vector<std::uint8_t> &samples, std::string &message) {
    int code = 0;
    std::unique_ptr<cli::FrameReader> reader = cli::OpenWaveFrames(path, message, code);
    if (!reader)
        return false;
    const int rate = reader->rate(), channels = reader->channels();
    auto source = cli::RecordingSource::open(std::move(reader), "Die Aufnahme", cli::FrontEndOptions{}, message, code);
    if (!source)
        return false;
    samples.clear();
    std::uint8_t piece[16384];
    for (std::size_t n; (n = source->read(piece, sizeof piece)) > 0;)
        samples.insert(samples.end(), piece, piece + n);
    if (source->failed()) {
        message = cli::WaveErrorMessage(ErrNotSupported, "Die Aufnahme");
        return false;
    }
    LastFrontEnd = {true, "wave", rate, channels, source->stats()};
    return true;
}

} // namespace
} // namespace bandix::web

using namespace bandix;
using namespace bandix::web;

extern "C" {

// Room for `count` samples (full scale 1.0) that the page fills before
// bx_frames_feed or bx_microphone_push.
EMSCRIPTEN_KEEPALIVE float *bx_float_buffer(int count) {
    FloatInput.assign(static_cast<std::size_t>(std::max(count, 0)), 0.0f);
    return FloatInput.data();
}

// 1 when the front end takes frames at `rate` Hz (without libsoxr, the rates
// with a small fraction to 22050 Hz: 8, 11.025, 16, 32, 44.1, 48, 88.2, 96,
// 192 kHz and most others in use); the page has the browser change any other.
EMSCRIPTEN_KEEPALIVE int bx_takes_rate(int rate) { return cli::FrontEndTakesRate(rate) ? 1 : 0; }

// The front end for frames from the browser: `channels` interleaved at
// `rate` Hz, for a decoded recording (bx_frames_feed, then source 1 of
// bx_receive_begin) or the microphone (bx_microphone_push, source 2).
EMSCRIPTEN_KEEPALIVE const char *bx_frames_begin(int rate, int channels) {
    std::string message;
    int code = 0;
    Converted.clear();
    Decoded.reset();
    Frames = cli::FrontEnd::create(rate, channels, cli::FrontEndOptions{}, "Die Aufnahme", message, code);
    if (!Frames)
        return Reply("{\"ok\":false,\"message\":" + Quoted(message) + "}");
    LastFrontEnd = {true, "browser", rate, channels, {}};
    return Reply("{\"ok\":true}");
}

// A decoded recording of `frames` frames follows (after bx_frames_begin):
// 1 when its frames are kept in memory, as 16-bit integers, for the receive
// to read through the front end (and damaged blocks again); 0 when they do
// not fit, and bx_frames_feed converts them whole as they come.
EMSCRIPTEN_KEEPALIVE int bx_frames_size(double frames) {
    Decoded.reset();
    const std::uint64_t width = static_cast<std::uint64_t>(std::max(LastFrontEnd.channels, 1));
    if (!Frames || !(frames >= 1) || frames * static_cast<double>(width) * 2 > static_cast<double>(MostFrameBytes))
        return 0;
    try {
        auto store = std::make_shared<FrameStore>();
        store->rate = LastFrontEnd.rate;
        store->channels = LastFrontEnd.channels;
        store->shorts.resize(static_cast<std::size_t>(static_cast<std::uint64_t>(frames) * width));
        Decoded = std::move(store);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

// The next `count` frames of bx_float_buffer of a decoded recording;
// `last`: the recording ends with them.
EMSCRIPTEN_KEEPALIVE void bx_frames_feed(int count, int last) {
    if (!Frames)
        return;
    const std::size_t width = static_cast<std::size_t>(std::max(LastFrontEnd.channels, 1));
    std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)), FloatInput.size() / width);
    if (Decoded) {
        // Rounded to 16 bits, as a 16-bit recording's frames are kept.
        const std::size_t filled = static_cast<std::size_t>(Decoded->frames) * width;
        n = std::min(n, (Decoded->shorts.size() - filled) / width);
        for (std::size_t i = 0; i < n * width; ++i) {
            const float x = FloatInput[i];
            const float v = std::isfinite(x) ? std::clamp(x * 32768.0f, -32768.0f, 32767.0f) : 0.0f;
            Decoded->shorts[filled + i] = static_cast<std::int16_t>(std::lrint(v));
        }
        Decoded->frames += n;
        if (last) {
            Decoded->shorts.resize(static_cast<std::size_t>(Decoded->frames) * width);
            Frames.reset();
        }
        return;
    }
    Frames->feed(FloatInput.data(), n, Converted);
    if (last) {
        Frames->finish(Converted);
        LastFrontEnd.stats = Frames->stats();
        Frames.reset();
    }
}

// Sends the file at `path` (in the in-memory file system) with the coding
// list entry `coding` (0..5) at volume 1..7, as the file kind 1..5. The
// signal is written as a wave file to `wavPath`; the answer names the coding
// and the status lines with the sample offsets at which they appear.
EMSCRIPTEN_KEEPALIVE const char *bx_send(const char *path, int fileType, int coding, int volume,
                                         const char *wavPath) {
    if (TransferTaskAlive() || Session.active)
        return Reply("{\"ok\":false,\"message\":\"Kassettentransfer aktiv!\"}");
    InstallWaveDevice(&Sound);
    CodingIndex = static_cast<std::int8_t>(std::clamp(coding, 0, 6));
    PageFileUi ui;
    if (!PrepareFile(path, std::clamp(fileType, 0, 5), ui)) {
        std::string text = ui.message.empty() ? FormatMessage(105, path) : ui.message;
        return Reply("{\"ok\":false,\"message\":" + Quoted(text) + "}");
    }
    const int sendCoding = SendCoding();
    TransferRoutine routine = BuiltInSendRoutine(sendCoding);
    if (!routine) {
        ReleaseDataStore();
        return Reply("{\"ok\":false,\"message\":\"Diese Kodierung kann nicht senden.\"}");
    }
    const std::int32_t bytes = DataSize;
    SendRequest request;
    request.routine = routine;
    request.observer = &Task;
    request.waveOutId = WaveMapperId;
    request.volume = static_cast<std::int16_t>(std::clamp(volume, 1, 7));
    Task.reset();
    Sound.takePlayed();
    const SendResult sent = Send(request);
    ReleaseTransfer();
    if (!sent.started())
        return Reply("{\"ok\":false,\"message\":\"Die Übertragung kann nicht gestartet werden.\"}");
    auto status = Task.takeStatus();
    std::vector<std::uint8_t> signal = Sound.takePlayed();
    if (!sent.succeeded())
        return Reply("{\"ok\":false,\"message\":\"Senden fehlgeschlagen.\",\"status\":" + StatusList(status, true) +
                     "}");
    WaveFileWriter wav;
    if (wav.create(wavPath) != 0 || !wav.write(signal.data(), signal.size()) || !wav.finish(true))
        return Reply("{\"ok\":false,\"message\":" + Quoted(FormatMessage(106, wavPath)) + "}");
    return Reply("{\"ok\":true,\"coding\":" + std::to_string(sendCoding) + ",\"codingName\":" +
                 Quoted(CodingWords(sendCoding)) + ",\"switchedCoding\":" + std::to_string(ui.switchedCoding) +
                 ",\"bytes\":" + std::to_string(bytes) + ",\"samples\":" + std::to_string(signal.size()) +
                 ",\"status\":" + StatusList(status, true) + "}");
}

// Starts receiving. source 0: the wave file at `path` (a recording in the
// fixed format as it is, any other through the front end; the answer's
// "decode" asks the page to have the browser decode a file that is no wave
// file the front end reads); 1: the frames of bx_frames_feed (a recording
// the browser has decoded); 2: the microphone (bx_microphone_push, after
// bx_frames_begin). coding 0..6; all: go on after each file ("ganzes Band");
// attempts 1..7.
EMSCRIPTEN_KEEPALIVE const char *bx_receive_begin(int source, const char *path, int coding, int all,
                                                  int attempts) {
    if (TransferTaskAlive() || Session.active)
        return Reply("{\"ok\":false,\"message\":\"Kassettentransfer aktiv!\"}");
    InstallWaveDevice(&Sound);
    Session = ReceiveSession{};
    if (source == 0)
        LastFrontEnd = {};
    Session.coding = std::clamp(coding, 0, 6);
    Session.all = all != 0;
    Session.fromMicrophone = source == 2;
    CodingIndex = static_cast<std::int8_t>(Session.coding);
    if (Session.coding == 4 || Session.coding == 6)
        Z1013WholeMode = Session.coding == 6;
    Session.routine = BuiltInReceiveRoutine(Session.coding);
    ReadAttempts = static_cast<std::int16_t>(std::clamp(attempts, 1, 7));
    AutoSave = true;
    if (source == 2) {
        Sound.record(true);
    } else {
        if (source == 1 && Decoded) {
            std::string message;
            int code = 0;
            Session.source = cli::RecordingSource::open(std::make_unique<MemoryFrames>(std::move(Decoded)),
                                                        "Die Aufnahme", cli::FrontEndOptions{}, message, code);
            Decoded.reset();
            if (!Session.source) {
                Session = ReceiveSession{};
                return Reply("{\"ok\":false,\"message\":" + Quoted(message) + "}");
            }
        } else if (source == 1) {
            Session.samples.swap(Converted);
            Converted.clear();
        } else {
            // The samples are taken from the file here; the task then reads
            // them from memory (the file system lives on this thread).
            WaveFileReader reader;
            const int code = reader.open(path);
            if (code == ErrInvalidHandle) {
                Session = ReceiveSession{};
                return Reply("{\"ok\":false,\"message\":" + Quoted(cli::WaveErrorMessage(code, "Die Aufnahme")) + "}");
            }
            std::string message;
            if (code == 0) {
                Session.samples.resize(static_cast<std::size_t>(reader.dataBytes()));
                Session.samples.resize(reader.read(Session.samples.data(), Session.samples.size()));
            } else if (const WaveFramesOutcome taken = TakeWaveFrames(path, Session.source, message);
                       taken == WaveFramesOutcome::Refused ||
                       (taken == WaveFramesOutcome::TooLarge && !ReadWaveThroughFrontEnd(path, Session.samples, message))) {
                Session = ReceiveSession{};
                return Reply("{\"ok\":false,\"decode\":true,\"message\":" + Quoted(message) + "}");
            }
        }
    }
    ClearDirectory(OutputDirectory);
    Session.active = true;
    if (!BeginTransfer()) {
        EndSession("failure");
        return Reply("{\"ok\":false,\"message\":" + Quoted(Session.message) + "}");
    }
    return Reply("{\"ok\":true}");
}

// The microphone's newest `count` frames from bx_float_buffer, through the
// front end of bx_frames_begin.
EMSCRIPTEN_KEEPALIVE void bx_microphone_push(int count) {
    if (!Frames)
        return;
    const std::size_t width = static_cast<std::size_t>(std::max(LastFrontEnd.channels, 1));
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)), FloatInput.size() / width);
    std::vector<std::uint8_t> samples;
    Frames->feed(FloatInput.data(), n, samples);
    LastFrontEnd.stats = Frames->stats();
    Sound.pushInput(samples.data(), samples.size());
}

// Cancels the receive: from the microphone it keeps what came, as the
// dialog's "Abbruch" does.
EMSCRIPTEN_KEEPALIVE void bx_cancel() {
    if (Session.active) {
        Session.cancelled = true;
        CancelTransfer();
    }
}

// What happened since the last call: status lines, level, progress, the
// files saved so far; "active" false once the receive is over. Waits up to
// `millis` for the transfer in progress to end (0 from the microphone,
// whose samples come between the calls).
EMSCRIPTEN_KEEPALIVE const char *bx_receive_poll(int millis) {
    if (Session.active && millis > 0)
        Task.waitForEnd(millis);
    std::vector<WebSoundDevice::StatusMark> status = Task.takeStatus();
    const std::uint64_t position = ReceivePosition(), size = ReceiveInputSize();
    if (Session.active && Task.ended()) {
        TransferEnded();
        auto more = Task.takeStatus();
        status.insert(status.end(), more.begin(), more.end());
    }
    std::string files = "[";
    for (const auto &f : Session.files) {
        if (files.size() > 1)
            files += ',';
        files += "{\"name\":" + Quoted(f.name) + ",\"path\":" + Quoted(f.path) + ",\"bytes\":" +
                 std::to_string(f.bytes) + ",\"type\":" + std::to_string(f.fileType) + ",\"typeName\":" +
                 Quoted(f.fileType >= 1 && f.fileType <= 5 ? [&] {
                     std::string_view list = TextUtf8(107);
                     std::size_t at = 0;
                     for (int i = 1; i < f.fileType; ++i)
                         at = list.find('\0', list.find('\0', at) + 1) + 1;
                     return std::string(list.substr(at, list.find('\0', at) - at));
                 }()
                                                              : std::string("Rohdaten")) +
                 ",\"coding\":" + Quoted(CodingWords(f.coding)) + ",\"start\":" + std::to_string(f.start) +
                 ",\"end\":" + std::to_string(f.end) + ",\"readAgain\":" + ReadAgainJson(f.readAgain) +
                 ",\"readAgainText\":" + Quoted(ReadAgainWords(f.coding, f.readAgain)) + "}";
    }
    files += "]";
    return Reply("{\"active\":" + std::string(Session.active ? "true" : "false") + ",\"result\":" +
                 Quoted(Session.result) + ",\"message\":" + Quoted(Session.message) + ",\"status\":" +
                 StatusList(status, false) + ",\"level\":" + std::to_string(LevelPeak.load()) +
                 ",\"position\":" + std::to_string(position) + ",\"size\":" + std::to_string(size) +
                 ",\"files\":" + files + ",\"frontEnd\":" + FrontEndJson() + "}");
}

// The file kind that the send dialog's filters give a name (1..5).
EMSCRIPTEN_KEEPALIVE int bx_file_type(const char *name) { return FileTypeFromExtension(name); }

// A numbered text of the program (UTF-8), e.g. 104 the coding list.
EMSCRIPTEN_KEEPALIVE const char *bx_text(int number) {
    std::string_view text = TextUtf8(number);
    std::string out;
    for (char c : text)
        out += c == '\0' ? '\n' : c;
    return Reply(out);
}

} // extern "C"
