/*
 * Turns the bytes of a file into square-wave samples and saves them as a mono 44100 Hz WAV file.
 * The Append functions frame the bytes with leaders, marks and checksums and express each bit as
 * waves on a PeerSignal, where swing makes every half-wave a run of equal samples. Phase and
 * polarity carry over between calls, so leaders, files and pauses must be appended in playing
 * order. One signal can take several files, and write saves what has been appended so far.
 */
#include "peer_tapes.h"

#include <cmath>
#include <fstream>

namespace bandix::cli::test {

void PeerSignal::swing(double samples) {
    // samples at 22050 Hz; the recording runs at 44100 Hz
    phase_ += samples * 2;
    // Only whole samples are stored and the fraction carries over, so long leaders don't drift in
    // pitch. At 2400 Hz a half-wave is 9.1875 samples: from phase 0 come five runs of 9, then one
    // of 10.
    const auto n = static_cast<int>(std::floor(phase_));
    phase_ -= n;
    polarity_ = -polarity_;
    levels_.insert(levels_.end(), static_cast<std::size_t>(n), polarity_);
}

void PeerSignal::silence(double seconds) {
    levels_.insert(levels_.end(), static_cast<std::size_t>(seconds * 44100), 0);
}

namespace {
void Put16(std::ofstream &out, unsigned v) {
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8 & 0xFF));
}
void Put32(std::ofstream &out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
} // namespace

void PeerSignal::write(const std::string &path) const {
    std::ofstream out(path, std::ios::binary);
    const unsigned bytesPerSample = bits_ / 8u;
    const auto dataBytes = static_cast<unsigned>(levels_.size() * bytesPerSample);
    out.write("RIFF", 4);
    // 36 is what follows this field before the samples: 4 bytes WAVE, 24 of format chunk, 8 of
    // data chunk header.
    Put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, 1);
    Put32(out, 44100);
    Put32(out, 44100 * bytesPerSample);
    Put16(out, bytesPerSample);
    Put16(out, static_cast<unsigned>(bits_));
    out.write("data", 4);
    Put32(out, dataBytes);
    for (int level : levels_) {
        if (bits_ == 8) {
            out.put(static_cast<char>(level > 0 ? 0xE0 : level < 0 ? 0x20 : 0x80));
        } else {
            // 16-bit samples are signed, so -24000 goes out as A240, low byte first; 8-bit WAV
            // samples are unsigned around 0x80.
            const int v = level * 24000;
            Put16(out, static_cast<unsigned>(v) & 0xFFFF);
        }
    }
}

void AppendKC85File(PeerSignal &s, const PeerForm &form, const std::vector<std::uint8_t> &data, int leader,
                    const std::vector<std::uint8_t> &numbers) {
    const std::size_t blocks = (data.size() + 127) / 128;
    auto byte = [&](std::uint8_t v) {
        for (int bit = 0; bit < 8; ++bit, v = static_cast<std::uint8_t>(v >> 1))
            s.wave(v & 1 ? form.oneHz : form.zeroHz);
        s.wave(form.separatorHz);
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t number;
        // Given numbers must cover each 128-byte block. Without them, 300 bytes with firstNumber 1
        // make blocks 1, 2 and FF.
        if (!numbers.empty())
            number = numbers[b];
        else if (b + 1 == blocks)
            number = 0xFF;
        else
            number = static_cast<std::uint8_t>(form.firstNumber + b);
        s.waves(b == 0 ? leader : form.blockLeader, form.oneHz);
        s.wave(form.separatorHz);
        byte(number);
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 128; ++i) {
            const std::size_t at = b * 128 + i;
            const std::uint8_t v = at < data.size() ? data[at] : 0;
            // The sum is taken modulo 256 over the 128 data bytes, zero padding included, but not
            // over the block number.
            sum = static_cast<std::uint8_t>(sum + v);
            byte(v);
        }
        byte(sum);
    }
    s.waves(2, form.oneHz);
}

void AppendZ1013File(PeerSignal &s, const std::vector<std::uint8_t> &data, int leaderHalfWaves, double scale) {
    const double one = 1280 * scale, zero = 2560 * scale, lead = 640 * scale;
    auto word = [&](unsigned w) {
        for (int i = 0; i < 16; ++i, w >>= 1) {
            // A 1 is one half-wave at 1280 Hz and a 0 a full wave at 2560 Hz, so both last equally
            // long.
            if (w & 1)
                s.swing(11025.0 / one);
            else
                s.wave(zero);
        }
    };
    const bool header = data.size() >= 32 && data[13] == 0xD3 && data[14] == 0xD3 && data[15] == 0xD3;
    unsigned address = header ? 0x00E0 : 0;
    for (std::size_t at = 0; at < data.size(); at += 32) {
        // With a header, the program's first block at offset 32 gets the long leader too.
        const int count = at == 0 || (header && at == 32) ? leaderHalfWaves : 14;
        for (int i = 0; i < count; ++i)
            s.swing(11025.0 / lead);
        s.wave(one);
        word(address);
        unsigned sum = address;
        for (std::size_t i = 0; i < 32; i += 2) {
            const unsigned lo = at + i < data.size() ? data[at + i] : 0;
            const unsigned hi = at + i + 1 < data.size() ? data[at + i + 1] : 0;
            const unsigned w = lo | hi << 8;
            sum = (sum + w) & 0xFFFF;
            word(w);
        }
        word(sum);
        // Bytes 0 and 1 of the header hold the load address, low byte first: 00 01 gives 0100 for
        // the next block, then 0120.
        address = header && at == 0 ? static_cast<unsigned>(data[0] | data[1] << 8) : (address + 32) & 0xFFFF;
    }
}

void AppendBasicodeFile(PeerSignal &s, const std::vector<std::uint8_t> &text, int leaderWaves, double scale) {
    const double one = 2400 * scale, zero = 1200 * scale;
    std::uint8_t check = 0;
    auto bit = [&](bool b) {
        if (b)
            s.waves(2, one);
        else
            s.wave(zero);
    };
    auto byte = [&](std::uint8_t c) {
        // The check is the XOR of the characters before bit 7 is inverted, both marks included:
        // for the text "A", 02 ^ 41 ^ 03 = 40, sent as C0.
        check ^= c;
        const auto t = static_cast<std::uint8_t>(c ^ 0x80);
        bit(false);
        for (int i = 0; i < 8; ++i)
            bit(t >> i & 1);
        bit(true);
        bit(true);
    };
    s.waves(leaderWaves, one);
    byte(0x02);
    for (std::uint8_t c : text)
        byte(c);
    byte(0x03);
    byte(check);
    s.waves(2400, one);
}

const std::vector<PeerForm> &KC85PeerForms() {
    static const std::vector<PeerForm> forms = {
        // the emulators' wave writers and castool: nominal tones, long first leader
        {"nominal8000", 2400, 1200, 600, 8000, 160, 8000, 1, 16},
        {"nominal8000kc87", 2400, 1200, 600, 8000, 160, 8000, 0, 8},
        // castool between files
        {"nominal200", 2400, 1200, 600, 8000, 160, 200, 1, 16},
        // the tool that loads on real machines: KC timing, 600-wave leader
        {"kc600", 2005, 1050, 565, 600, 160, 600, 1, 16},
        {"kc600kc87", 2005, 1050, 565, 600, 160, 600, 0, 8},
        {"kc8000", 2005, 1050, 565, 8000, 160, 8000, 1, 8},
        {"kc200", 2005, 1050, 565, 200, 160, 200, 1, 16},
        {"nominal600", 2400, 1200, 600, 600, 160, 600, 1, 8},
    };
    return forms;
}

} // namespace bandix::cli::test
