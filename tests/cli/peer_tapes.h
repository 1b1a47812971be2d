// Recordings in the forms that other tape tools write (emulators' wave
// writers, MAME's castool, converters, a tool that loads on real machines):
// square waves at 44.1 kHz, 8 or 16 bit, with these tools' tones and leader
// lengths. Made here from the bytes of a file, independently of BANDIX's own
// encoders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bandix::cli::test {

struct PeerForm {
    const char *name;
    double zeroHz, oneHz, separatorHz;   // KC85: bit 0, bit 1 and leader, separator
    int firstLeader;                      // waves before a file's first block
    int blockLeader;                      // before every later block
    int fileLeader;                       // before the first block of every later file
    int firstNumber;                      // 0 or 1
    int bits;                             // 8 or 16
};

// A recording being built (44100 Hz, square waves, phase kept in fractions).
class PeerSignal {
public:
    explicit PeerSignal(int bits = 16) : bits_(bits) {}
    void swing(double samples);                  // a half-wave of the opposite polarity, in samples at 22050 Hz
    void wave(double hz) { swing(11025.0 / hz); swing(11025.0 / hz); }
    void waves(int count, double hz) { for (int i = 0; i < count; ++i) wave(hz); }
    void silence(double seconds);
    void write(const std::string &path) const;
    int bits() const { return bits_; }

private:
    int bits_;
    std::vector<int> levels_;   // +1, -1 or 0 per sample
    double phase_ = 0;
    int polarity_ = 1;
};

// One KC85 file: numbered blocks of 128 bytes, the last numbered FF (a file
// of one block is that block FF), each byte LSB first with its end wave.
// `numbers` overrides the numbering (from a tape image).
void AppendKC85File(PeerSignal &s, const PeerForm &form, const std::vector<std::uint8_t> &data, int leader,
                    const std::vector<std::uint8_t> &numbers = {});
// A Z1013 file at 1280/2560 Hz with a 640 Hz leader: a headersave header
// block (address 00E0) and the program from its load address, or plain
// blocks from address 0.
void AppendZ1013File(PeerSignal &s, const std::vector<std::uint8_t> &data, int leaderHalfWaves, double scale = 1.0);
// A BASICODE text: 2400 Hz leader, start mark, characters with bit 7
// inverted, end mark, check, trailer.
void AppendBasicodeFile(PeerSignal &s, const std::vector<std::uint8_t> &text, int leaderWaves, double scale = 1.0);

// The KC85 forms of the peers.
const std::vector<PeerForm> &KC85PeerForms();

} // namespace bandix::cli::test
