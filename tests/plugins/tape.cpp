/*
 * Loads plug-ins for the tests, steers the probe plug-in through environment variables and builds
 * artificial KC tape recordings. A tape grows from the bottom up: files are cut into blocks,
 * blocks into bytes, bytes into waves, and each wave into two swings that append samples. The
 * swings share the running time and the current level, so the order of calls is the order on the
 * tape.
 */
#include "tape.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/plugin.h"
#include "support/kc_headers.h"

namespace bandix::test {

std::string TestPlugin(const std::string &file) { return std::string(BANDIX_TEST_PLUGINS) + "/" + file; }

void InstallPlugin(const std::string &from, const std::filesystem::path &dir, const std::string &name) {
    std::filesystem::copy_file(from, dir / name, std::filesystem::copy_options::overwrite_existing);
}

// A failure is reported but doesn't stop the test; callers must check for nullptr.
TransferRoutine LoadEntry(const std::string &name, const char *entry) {
    std::string message;
    TransferRoutine routine = LoadCodingPlugin(name, entry, message);
    EXPECT_NE(routine, nullptr) << message;
    return routine;
}

// report_ is made from dir_, so the class has to declare dir_ first.
Probe::Probe(const std::string &scenario, long arg) : report_(dir_.file("report.txt")) {
    setenv("BANDIX_PROBE", scenario.c_str(), 1);
    setenv("BANDIX_PROBE_ARG", std::to_string(arg).c_str(), 1);
    setenv("BANDIX_PROBE_REPORT", report_.c_str(), 1);
}

// Also clears the text and file, which a later probe might not set and would otherwise inherit.
Probe::~Probe() {
    for (const char *name : {"BANDIX_PROBE", "BANDIX_PROBE_ARG", "BANDIX_PROBE_REPORT", "BANDIX_PROBE_TEXT",
                             "BANDIX_PROBE_FILE"})
        unsetenv(name);
}

void Probe::text(const std::string &value) { setenv("BANDIX_PROBE_TEXT", value.c_str(), 1); }
void Probe::file(const std::string &path) { setenv("BANDIX_PROBE_FILE", path.c_str(), 1); }

// Lines without "=" are skipped; a missing report gives an empty map.
std::map<std::string, long> Probe::report() const {
    std::map<std::string, long> values;
    std::ifstream in(report_);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = std::strtol(line.c_str() + eq + 1, nullptr, 10);
    }
    return values;
}

std::vector<std::uint8_t> Bytes(const char *text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

KC85Tape::KC85Tape(Tones tones, double speed, double jitter) : tones_(tones), speed_(speed), jitter_(jitter) {
    wave(40);   // no part of the coding: the swing measurement settles on it
}

void KC85Tape::swing(double length) {
    length /= speed_;
    if (jitter_ > 0)
        length *= 1.0 + std::uniform_real_distribution<double>(-jitter_, jitter_)(random_);
    time_ += length;
    // Rounds the running time, not each length, so errors don't add up: from zero, three swings of
    // 8.7 samples end at 9, 17 and 26, not 27.
    std::int64_t end = std::llround(time_);
    for (; written_ < end; ++written_)
        samples_.push_back(high_ ? 200 : 56);
    high_ = !high_;
}

void KC85Tape::wave(double length) {
    swing(length / 2);
    swing(length / 2);
}

void KC85Tape::byte(std::uint8_t value) {
    for (int bit = 0; bit < 8; ++bit)
        wave((value >> bit) & 1 ? tones_.one : tones_.zero);
    wave(tones_.separator);
}

// Reads 128 bytes from data. The check byte is their sum modulo 256, without the number: 128 times
// 0x11 gives 2176, so 0x80.
void KC85Tape::block(std::uint8_t number, const std::uint8_t *data, int leader) {
    for (int i = 0; i < leader; ++i)
        wave(tones_.one);
    wave(tones_.separator);
    byte(number);
    std::uint8_t check = 0;
    for (int i = 0; i < 128; ++i) {
        byte(data[i]);
        check = static_cast<std::uint8_t>(check + data[i]);
    }
    byte(check);
}

void KC85Tape::file(const std::vector<std::uint8_t> &data, int first) {
    std::size_t blocks = (data.size() + 127) / 128;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t block[128] = {};
        std::memcpy(block, data.data() + i * 128, std::min<std::size_t>(128, data.size() - i * 128));
        // 428 bytes from first = 0 become blocks 0, 1, 2 and FF; a single block keeps its number.
        bool last = i + 1 == blocks && i > 0;
        this->block(last ? 0xFF : static_cast<std::uint8_t>(first + i), block, i == 0 ? 400 : 160);
    }
    for (int i = 0; i < 8; ++i)
        wave(tones_.one);
}

std::vector<std::uint8_t> MachineProgram(const char *name, const char *type, std::uint16_t load,
                                         std::size_t bytes) {
    std::vector<std::uint8_t> program(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        program[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return KCMachineFile(name, type, load, program, load);
}

} // namespace bandix::test
