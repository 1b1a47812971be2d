// Arbitrary bytes as a wave file read from its own bytes (the page's reader
// for recordings) and, when it opens, through the front end; the desktop's
// reader of the same file gives what libsndfile gives.
//
// Byte 0 chooses the front end's settings (raw or filtered, the channel);
// the rest is the file. Reading again after a rewind gives the same frames
// (16-bit reads give their float values), and the front end's samples after
// a seek back are the ones it gave before.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "convert/front_end.h"
#include "convert/wave_frames.h"
#include "fuzz/fuzz_support.h"

using namespace bandix;
using namespace bandix::fuzz;

namespace {

constexpr std::size_t MostFrames = 1 << 16;   // read of each input at most

std::vector<float> ReadFrames(cli::FrameReader &reader) {
    const auto width = static_cast<std::size_t>(reader.channels());
    std::vector<float> all, piece(1000 * width);
    while (all.size() < MostFrames * width) {
        const std::size_t n = reader.readFloat(piece.data(), 1000);
        Require(n <= 1000);
        if (n == 0)
            break;
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n * width));
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string path = WorkDir("wave-frames") + "/aufnahme.wav";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
        Require(out.good());
    }
    std::string message;
    int code = 0;
    auto reader = cli::OpenWaveFrames(path, message, code);
    if (!reader) {
        Require(!message.empty() && code != 0);
        return 0;
    }
    {
        // The desktop's reader (a mapping where it takes the file) gives
        // libsndfile's frames (for files the page takes: libsndfile's own
        // reading of other odd headers can take long).
        auto desktop = cli::OpenSoundFile(path, message, code);
        auto sndfile = cli::OpenSoundFile(path, message, code, cli::SoundFileAccess::Libsndfile);
        Require((desktop == nullptr) == (sndfile == nullptr));
        if (desktop && desktop->channels() <= 64) {
            Require(desktop->frames() == sndfile->frames());
            const std::vector<float> a = ReadFrames(*desktop), b = ReadFrames(*sndfile);
            Require(a.size() == b.size() &&
                    (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0));
        }
    }
    Require(reader->channels() >= 1 && reader->rate() >= 0);
    if (reader->channels() > 64)
        return 0;   // wide frames read slowly, and the front end refuses them past its limit
    const std::vector<float> first = ReadFrames(*reader);
    Require(reader->rewind());
    if (reader->shortSamples()) {
        const auto width = static_cast<std::size_t>(reader->channels());
        std::vector<std::int16_t> piece(1000 * width);
        std::size_t at = 0;
        for (std::size_t n; at < first.size() && (n = reader->readShort(piece.data(), 1000)) > 0; at += n * width)
            for (std::size_t i = 0; i < n * width && at + i < first.size(); ++i)
                Require(static_cast<float>(piece[i]) / 32768.0f == first[at + i]);
        Require(reader->rewind());
    }
    const std::vector<float> second = ReadFrames(*reader);
    Require(second.size() == first.size());
    for (std::size_t i = 0; i < first.size(); ++i)   // NaN too: the same bits
        Require(std::memcmp(&first[i], &second[i], sizeof(float)) == 0);
    Require(reader->rewind());

    cli::FrontEndOptions options;
    options.raw = (data[0] & 1) != 0;
    options.channel = data[0] & 2 ? cli::Channel::Right : (data[0] & 4 ? cli::Channel::Left : cli::Channel::Mix);
    auto source = cli::RecordingSource::open(std::move(reader), path, options, message, code);
    if (!source)
        return 0;
    std::vector<std::uint8_t> samples(1 << 15), again(1 << 15);
    samples.resize(source->read(samples.data(), samples.size()));
    Require(source->seek(0));
    again.resize(source->read(again.data(), again.size()));
    Require(again == samples);
    return 0;
}
