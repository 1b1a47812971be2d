#include "devices/portaudio_device.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <link.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "devices/audio_worker.h"
#include "devices/device_names.h"
#include "devices/sample_converter.h"
#include "engine/state.h"
#include "engine/task_queue.h"
#include "engine/texts.h"
#include "engine/transfer.h"
#include "engine/wave_buffer.h"
#include "engine/wave_device.h"

namespace bandix {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double FixedRate = 22050.0;
// Opening starts PortAudio, which looks at every device; the other calls
// return at once unless a sound server has frozen.
constexpr auto OpenTimeout = 5000ms;
constexpr auto CallTimeout = 1000ms;
// A device that has not asked for samples for this long has gone away.
constexpr auto SilentDeviceTime = 2000ms;
// What a device is allowed beyond the time it reports for playing the last sample.
constexpr auto PlayMargin = 50ms;
// Seconds of buffering asked of the device, and the frames of one callback:
// enough that the device path wakes up about twenty times a second.
constexpr double LeastLatency = 0.2;
constexpr unsigned long CallbackFrames = 1024;
constexpr std::size_t ConvertChunk = 256;

const char *const DeviceLostText = "Wave-Gerät ausgefallen!";
const char *const DeviceSilentText = "Gerät antwortet nicht";

std::atomic<double> ForcedRate{0};
std::atomic<int> ForcedChannels{0};

// --- PortAudio sessions (worker thread only) --------------------------------

int Sessions = 0;

void QuietAlsa(const char *, int, const char *, int, const char *, ...) {}
void QuietJack(const char *) {}

// ALSA and JACK report every device they probe and cannot open on stderr;
// that is noise for a user. BANDIX_AUDIO_DEBUG=1 keeps their messages.
void SilenceSoundLibraries() {
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *debug = std::getenv("BANDIX_AUDIO_DEBUG");
    if (debug && *debug && std::strcmp(debug, "0") != 0)
        return;
    snd_lib_error_set_handler(QuietAlsa);
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
}

// ALSA loads its plugins, and with them libraries as large as libavcodec,
// for each PortAudio session and unloads them when it ends; every load
// leaves behind what their constructors allocated. Keeping the plugins
// loaded once they have been loaded makes later sessions cheap and tight.
void KeepSoundPluginsLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/alsa-lib/libasound_module_"))
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

PaError OpenSession() {
    if (Sessions == 0) {
        SilenceSoundLibraries();
        PaError e = Pa_Initialize();
        if (e != paNoError)
            return e;
        KeepSoundPluginsLoaded();
    }
    ++Sessions;
    return paNoError;
}

void CloseSession() {
    if (Sessions > 0 && --Sessions == 0)
        Pa_Terminate();
}

// --- formats -----------------------------------------------------------------

struct StreamFormat {
    PaSampleFormat sampleFormat = paUInt8;
    int channels = 1;
    double rate = FixedRate;
    bool converted = false;
};

double Latency(const PaDeviceInfo *info, bool input) {
    return std::max(input ? info->defaultHighInputLatency : info->defaultHighOutputLatency, LeastLatency);
}

PaStreamParameters Parameters(PaDeviceIndex device, const StreamFormat &format, bool input) {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = format.channels;
    p.sampleFormat = format.sampleFormat;
    p.suggestedLatency = Latency(Pa_GetDeviceInfo(device), input);
    return p;
}

PaError CheckFormat(PaDeviceIndex device, const StreamFormat &format, bool input) {
    PaStreamParameters p = Parameters(device, format, input);
    return Pa_IsFormatSupported(input ? &p : nullptr, input ? nullptr : &p, format.rate);
}

// The format to open the device in: the fixed one if it takes it (8-bit
// unsigned; PortAudio's signed 8-bit records nothing from some servers),
// else a rate and channel count it takes, converted here. The error of the
// last check when nothing fits.
std::optional<StreamFormat> ChooseFormat(PaDeviceIndex device, bool input, PaError &error) {
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    error = paInvalidDevice;
    if (!info)
        return std::nullopt;
    int maxChannels = input ? info->maxInputChannels : info->maxOutputChannels;
    if (maxChannels < 1)
        return std::nullopt;
    if (double rate = ForcedRate.load(); rate > 0) {
        StreamFormat forced{paFloat32, ForcedChannels.load(), rate, true};
        error = CheckFormat(device, forced, input);
        return error == paFormatIsSupported ? std::optional(forced) : std::nullopt;
    }
    StreamFormat fixed;
    if ((error = CheckFormat(device, fixed, input)) == paFormatIsSupported)
        return fixed;
    const int channels[] = {1, 2, maxChannels};
    const double rates[] = {FixedRate, info->defaultSampleRate, 48000.0, 44100.0};
    for (int c : channels) {
        for (double r : rates) {
            StreamFormat f{paFloat32, c, r, true};
            if (c <= maxChannels && r > 0 && (error = CheckFormat(device, f, input)) == paFormatIsSupported)
                return f;
        }
    }
    return std::nullopt;
}

// --- streams -----------------------------------------------------------------

struct InputStream {
    std::mutex mutex;
    TaskQueue *queue = nullptr;
    PaStream *stream = nullptr;                  // worker thread only
    bool accepting = false;                      // notifications may be posted
    std::deque<WaveBuffer *> free;               // handed in by the task
    WaveBuffer *filling = nullptr;
    std::uint32_t filled = 0;
    std::unique_ptr<InputConverter> converter;
    std::vector<std::uint8_t> converted;
};

struct OutputStream {
    std::mutex mutex;
    TaskQueue *queue = nullptr;
    PaStream *stream = nullptr;                  // worker thread only
    bool accepting = false;
    std::deque<WaveBuffer *> queued;             // written by the task, in order
    std::uint32_t offset = 0;                    // samples of queued.front() taken
    std::unique_ptr<OutputConverter> converter;
    double rate = FixedRate;
    double latency = LeastLatency;
    std::vector<std::uint8_t> chunk;
    Clock::time_point playedBy{};                // all taken so far is played by then
    Clock::time_point lastCallback{};
    std::uint8_t lastSample = 128;               // the last sample taken off the centre line
    WaveBuffer closing;                          // the closing half-wave of a send
};

void PostFailure(TaskQueue *queue, const char *text) {
    queue->post(TaskMessage{TaskMessageKind::DeviceFailed, nullptr, text});
}

// Into the buffers the task handed in; what finds no buffer is lost, as on a
// sound card whose driver has no buffer either. Caller holds the lock.
void DeliverSamples(InputStream &s, const std::uint8_t *samples, std::size_t count) {
    while (count > 0) {
        if (!s.filling) {
            if (s.free.empty())
                return;
            s.filling = s.free.front();
            s.free.pop_front();
            s.filled = 0;
        }
        std::size_t n = std::min<std::size_t>(count, WaveBufferSamples - s.filled);
        std::memcpy(s.filling->samples + s.filled, samples, n);
        s.filled += static_cast<std::uint32_t>(n);
        samples += n;
        count -= n;
        if (s.filled == WaveBufferSamples) {
            s.filling->dwBytesRecorded = WaveBufferSamples;
            s.queue->post(TaskMessage{TaskMessageKind::InputData, s.filling});
            s.filling = nullptr;
        }
    }
}

int InputCallback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                  PaStreamCallbackFlags, void *user) {
    auto &s = *static_cast<InputStream *>(user);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.accepting || !input)
        return paContinue;
    if (s.converter) {
        s.converted.clear();
        s.converter->convert(static_cast<const float *>(input), frames, s.converted);
        DeliverSamples(s, s.converted.data(), s.converted.size());
    } else {
        DeliverSamples(s, static_cast<const std::uint8_t *>(input), frames);
    }
    return paContinue;
}

// Takes up to `count` samples of the queued buffers; each buffer that has
// been taken completely is handed back to the task. Caller holds the lock.
std::size_t TakeSamples(OutputStream &s, std::uint8_t *dest, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count && !s.queued.empty()) {
        WaveBuffer *b = s.queued.front();
        std::uint32_t length = std::min<std::uint32_t>(b->dwBufferLength & 0xFFFF, WaveBufferSamples);
        std::size_t n = std::min<std::size_t>(count - taken, length > s.offset ? length - s.offset : 0);
        std::memcpy(dest + taken, b->samples + s.offset, n);
        taken += n;
        s.offset += static_cast<std::uint32_t>(n);
        for (std::size_t i = taken; i > taken - n; --i)
            if (dest[i - 1] != 128) {
                s.lastSample = dest[i - 1];
                break;
            }
        if (s.offset >= length) {
            s.queued.pop_front();
            s.offset = 0;
            if (b != &s.closing)
                s.queue->post(TaskMessage{TaskMessageKind::OutputDone, b});
        }
    }
    return taken;
}

// After the last half-wave of a send the device falls silent on the centre
// line, which continues that half-wave for a receiver that hears it without
// noise (a digital loopback, another program): it would wait for its end
// forever. A tape deck's coupled output swings back across the line once as
// the signal stops; so does this one, with a short half-wave at half the
// level. Caller holds the lock.
void QueueClosingHalfWave(OutputStream &s) {
    constexpr std::uint32_t Length = 8;
    int level = s.lastSample - 128;
    int back = level >= 0 ? -std::max(level / 2, 1) : std::max(-level / 2, 1);
    std::memset(s.closing.samples, 128 + back, Length);
    s.closing.dwBufferLength = Length;
    s.queued.push_back(&s.closing);
}

// When the device will have played the sample `frames` frames into the
// buffer of this callback.
Clock::time_point PlayTime(const OutputStream &s, const PaStreamCallbackTimeInfo *time, double frames) {
    double ahead = s.latency;
    if (time && time->outputBufferDacTime > 0 && time->currentTime > 0) {
        double reported = time->outputBufferDacTime - time->currentTime;
        if (reported >= 0 && reported < 5)
            ahead = reported;
    }
    auto seconds = std::chrono::duration<double>(ahead + frames / s.rate);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds);
}

int OutputCallback(const void *, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *time,
                   PaStreamCallbackFlags, void *user) {
    auto &s = *static_cast<OutputStream *>(user);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lastCallback = Clock::now();
    if (!s.converter) {
        auto *out = static_cast<std::uint8_t *>(output);
        std::size_t real = s.accepting ? TakeSamples(s, out, frames) : 0;
        std::memset(out + real, 128, frames - real);
        if (real > 0)
            s.playedBy = PlayTime(s, time, static_cast<double>(real));
        return paContinue;
    }
    auto *out = static_cast<float *>(output);
    std::size_t done = 0;
    while (done < frames) {
        if (s.converter->queued() == 0) {
            std::size_t real = s.accepting ? TakeSamples(s, s.chunk.data(), ConvertChunk) : 0;
            std::memset(s.chunk.data() + real, 128, ConvertChunk - real);
            s.converter->push(s.chunk.data(), ConvertChunk);
            if (real > 0)
                s.playedBy = PlayTime(s, time, done + s.converter->queued() + s.converter->delay());
        }
        std::size_t n = std::min<std::size_t>(frames - done, s.converter->queued());
        s.converter->pop(out + done * s.converter->channels(), n);
        done += n;
    }
    return paContinue;
}

void InputFinished(void *user) {
    auto &s = *static_cast<InputStream *>(user);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.accepting) {
        s.accepting = false;
        PostFailure(s.queue, DeviceLostText);
    }
}

void OutputFinished(void *user) {
    auto &s = *static_cast<OutputStream *>(user);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.accepting) {
        s.accepting = false;
        PostFailure(s.queue, DeviceLostText);
    }
}

// --- the endpoint ------------------------------------------------------------

struct OpenResult {
    int code = 0;
    std::string hostText;
};

int OpenError(PaError e, OpenResult &result) {
    if (e == paUnanticipatedHostError) {
        const PaHostErrorInfo *host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText)
            result.hostText = host->errorText;
    }
    return e == paDeviceUnavailable ? ErrDeviceAllocated : e;
}

// Resolves the device id and checks that it can record or play.
PaDeviceIndex ResolveDevice(std::int16_t id, bool input) {
    PaDeviceIndex device = id == WaveMapperId ? (input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice())
                                              : static_cast<PaDeviceIndex>(id);
    if (device < 0 || device >= Pa_GetDeviceCount())
        return paNoDevice;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info || (input ? info->maxInputChannels : info->maxOutputChannels) < 1)
        return paNoDevice;
    return device;
}

template <typename Stream>
void OpenStream(const std::shared_ptr<Stream> &s, std::int16_t id, bool input, OpenResult &result) {
    PaError e = OpenSession();
    if (e != paNoError) {
        result.code = OpenError(e, result);
        return;
    }
    PaDeviceIndex device = ResolveDevice(id, input);
    std::optional<StreamFormat> format;
    if (device == paNoDevice) {
        result.code = ErrNoDevice;
    } else if (!(format = ChooseFormat(device, input, e))) {
        result.code = OpenError(e, result);
    } else {
        PaStreamParameters p = Parameters(device, *format, input);
        if constexpr (std::is_same_v<Stream, InputStream>) {
            if (format->converted)
                s->converter = std::make_unique<InputConverter>(format->rate, format->channels);
            e = Pa_OpenStream(&s->stream, &p, nullptr, format->rate, CallbackFrames,
                              paClipOff | paDitherOff, InputCallback, s.get());
            if (e == paNoError)
                e = Pa_SetStreamFinishedCallback(s->stream, InputFinished);
        } else {
            if (format->converted)
                s->converter = std::make_unique<OutputConverter>(format->rate, format->channels);
            s->rate = format->rate;
            s->chunk.assign(ConvertChunk, 128);
            e = Pa_OpenStream(&s->stream, nullptr, &p, format->rate, CallbackFrames,
                              paClipOff | paDitherOff, OutputCallback, s.get());
            if (e == paNoError) {
                s->latency = Pa_GetStreamInfo(s->stream)->outputLatency;
                e = Pa_SetStreamFinishedCallback(s->stream, OutputFinished);
            }
            if (e == paNoError) {
                // Silence plays until the first buffer comes.
                {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->accepting = true;
                    s->lastCallback = Clock::now();
                }
                e = Pa_StartStream(s->stream);
            }
        }
        if (e != paNoError)
            result.code = OpenError(e, result);
    }
    if (result.code != 0) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->accepting = false;
        }
        if (s->stream)
            Pa_CloseStream(s->stream);
        s->stream = nullptr;
        CloseSession();
    }
}

template <typename Stream>
void CloseStream(const std::shared_ptr<Stream> &s) {
    if (!s->stream)
        return;
    Pa_AbortStream(s->stream);
    Pa_CloseStream(s->stream);
    s->stream = nullptr;
    CloseSession();
}

std::vector<WaveDeviceEntry> ListDevices(bool input) {
    std::vector<WaveDeviceEntry> entries;
    if (OpenSession() != paNoError)
        return entries;
    PaError e;
    std::vector<DeviceName> names;
    std::vector<PaDeviceIndex> usable;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount() && i <= 32767; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info || (input ? info->maxInputChannels : info->maxOutputChannels) < 1)
            continue;
        if (!ChooseFormat(i, input, e))
            continue;
        const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
        names.push_back({info->name ? info->name : "", api && api->name ? api->name : ""});
        usable.push_back(i);
    }
    std::vector<std::string> texts = DeviceListNames(names);
    PaDeviceIndex def = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    for (std::size_t k = 0; k < usable.size(); ++k)
        if (usable[k] == def)
            entries.push_back({WaveMapperId, DefaultDeviceListName(names[k].name)});
    for (std::size_t k = 0; k < usable.size(); ++k)
        entries.push_back({static_cast<std::int16_t>(usable[k]), texts[k]});
    CloseSession();
    return entries;
}

class PortAudioWaveDevice : public WaveDevice {
public:
    int openInput(std::int16_t id, TaskQueue &queue) override {
        auto s = std::make_shared<InputStream>();
        s->queue = &queue;
        int code = open(s, id, true);
        if (code == 0)
            input_ = s;
        return code;
    }

    void addInputBuffer(WaveBuffer *buffer) override {
        if (!input_)
            return;
        std::lock_guard<std::mutex> lock(input_->mutex);
        buffer->dwBytesRecorded = 0;
        input_->free.push_back(buffer);
    }

    void startInput() override {
        if (!input_)
            return;
        auto s = input_;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->accepting = true;
        }
        auto started = std::make_shared<PaError>(paNoError);
        bool answered = AudioWorker::Get().run([s, started] { *started = Pa_StartStream(s->stream); }, CallTimeout);
        if (!answered || *started != paNoError) {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->accepting) {
                s->accepting = false;
                PostFailure(s->queue, answered ? DeviceLostText : DeviceSilentText);
            }
        }
    }

    void resetInput() override {
        if (!input_)
            return;
        auto s = input_;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->accepting = false;
            s->free.clear();
            s->filling = nullptr;
        }
        AudioWorker::Get().run([s] {
            if (s->stream)
                Pa_AbortStream(s->stream);
        }, CallTimeout);
    }

    void closeInput() override {
        if (!input_)
            return;
        auto s = std::move(input_);
        AudioWorker::Get().run([s] { CloseStream(s); }, CallTimeout);
    }

    int openOutput(std::int16_t id, TaskQueue &queue) override {
        auto s = std::make_shared<OutputStream>();
        s->queue = &queue;
        int code = open(s, id, false);
        if (code == 0)
            output_ = s;
        return code;
    }

    void writeOutput(WaveBuffer *buffer) override {
        if (!output_)
            return;
        std::lock_guard<std::mutex> lock(output_->mutex);
        if (output_->accepting)
            output_->queued.push_back(buffer);
    }

    bool drainOutput() override {
        if (!output_)
            return false;
        auto s = output_;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->accepting && s->lastSample != 128)
                QueueClosingHalfWave(*s);
        }
        for (;;) {
            bool silent = false, failed = false;
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                failed = !s->accepting;
                auto now = Clock::now();
                auto due = s->playedBy + PlayMargin;
                if (!failed && s->queued.empty() && now >= due && s->lastCallback >= due) {
                    s->accepting = false;
                    break;
                }
                silent = now - s->lastCallback > SilentDeviceTime;
                if (silent)
                    s->accepting = false;
            }
            if (silent) {
                ShowStatus(Utf8ToCp1252(DeviceSilentText).c_str());
                return false;
            }
            // The quit request, or the device's failure (shown, since the task
            // no longer reads the queue itself).
            if (auto m = s->queue->get(failed ? 0ms : 10ms)) {
                if (m->kind == TaskMessageKind::DeviceFailed)
                    ShowStatus(Utf8ToCp1252(m->text ? m->text : DeviceLostText).c_str());
                if (m->kind == TaskMessageKind::DeviceFailed || m->kind == TaskMessageKind::Quit)
                    return false;
            } else if (failed) {
                return false;
            }
        }
        AudioWorker::Get().run([s] {
            if (s->stream)
                Pa_StopStream(s->stream);
        }, CallTimeout);
        return true;
    }

    void resetOutput() override {
        if (!output_)
            return;
        auto s = output_;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->accepting = false;
            s->queued.clear();
        }
        AudioWorker::Get().run([s] {
            if (s->stream)
                Pa_AbortStream(s->stream);
        }, CallTimeout);
    }

    void closeOutput() override {
        if (!output_)
            return;
        auto s = std::move(output_);
        AudioWorker::Get().run([s] { CloseStream(s); }, CallTimeout);
    }

    std::string errorText(int code) override {
        switch (code) {
        case ErrNoDevice:
            return "Dieses Wave-Gerät ist nicht vorhanden.";
        case ErrInvalidHandle:
            return "Die Datei kann nicht geöffnet oder angelegt werden.";
        case ErrNotSupported:
            return "Die Datei hat ein falsches Format oder einen fehlerhaften Aufbau.";
        default:
            break;
        }
        if (code < 0) {
            std::string text = Pa_GetErrorText(code);
            std::lock_guard<std::mutex> lock(mutex_);
            if (lastCode_ == code && !lastHostText_.empty())
                text += " (" + lastHostText_ + ")";
            return text;
        }
        return "Fehler Nummer " + std::to_string(code) + ".";
    }

    std::vector<WaveDeviceEntry> inputDevices() override { return list(true); }
    std::vector<WaveDeviceEntry> outputDevices() override { return list(false); }

private:
    template <typename Stream>
    int open(const std::shared_ptr<Stream> &s, std::int16_t id, bool input) {
        AudioWorker &worker = AudioWorker::Get();
        if (worker.stuck())
            return paTimedOut;
        auto result = std::make_shared<OpenResult>();
        if (!worker.run([s, id, input, result] { OpenStream(s, id, input, *result); }, OpenTimeout)) {
            // The open goes on without us; close what it may still open.
            worker.post([s] {
                {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->accepting = false;
                }
                CloseStream(s);
            });
            return paTimedOut;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        lastCode_ = result->code;
        lastHostText_ = result->hostText;
        return result->code;
    }

    std::vector<WaveDeviceEntry> list(bool input) {
        AudioWorker &worker = AudioWorker::Get();
        if (worker.stuck())
            return {};
        auto entries = std::make_shared<std::vector<WaveDeviceEntry>>();
        if (!worker.run([entries, input] { *entries = ListDevices(input); }, OpenTimeout))
            return {};
        return *entries;
    }

    std::shared_ptr<InputStream> input_;
    std::shared_ptr<OutputStream> output_;
    std::mutex mutex_;
    int lastCode_ = 0;
    std::string lastHostText_;
};

} // namespace

WaveDevice &PortAudioDevice() {
    static PortAudioWaveDevice *device = new PortAudioWaveDevice();
    return *device;
}

void InstallPortAudioDevice() { InstallWaveDevice(&PortAudioDevice()); }

void ForceDeviceFormat(double rate, int channels) {
    ForcedRate.store(rate);
    ForcedChannels.store(std::max(channels, 1));
}

} // namespace bandix

// ThreadSanitizer sees the sound server's client library, which it cannot
// instrument, lock and use memory on its own threads and takes that for
// races. Only a build with -fsanitize=thread reads this.
extern "C" const char *__tsan_default_suppressions() {
    return "race:libpulse\n"
           "race:libasound\n"
           "race:libportaudio\n";
}
