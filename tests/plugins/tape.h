// Helpers of the plug-in tests: plug-in files in a directory, the probe
// plug-in's orders and report, and KC85 tapes made with any tones.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace bandix::test {

// The path of a plug-in built for the tests (PROBE.BDX, LOADONLY.BDX, ...).
std::string TestPlugin(const std::string &file);
// Copies a plug-in file into `dir` under `name`.
void InstallPlugin(const std::string &from, const std::filesystem::path &dir, const std::string &name);
// LoadCodingPlugin of a library in the current directory; fails the test
// (with the message) when there is no routine.
TransferRoutine LoadEntry(const std::string &name, const char *entry);

// What the probe plug-in is to do (BANDIX_PROBE, _ARG, _TEXT, _FILE), and
// what it reported. Leaves the environment clean at the end.
class Probe {
public:
    explicit Probe(const std::string &scenario, long arg = 0);
    ~Probe();
    void text(const std::string &value);
    void file(const std::string &path);
    std::map<std::string, long> report() const;

private:
    TempDir dir_;
    std::string report_;
};

// A received store as the exports leave it: DataPos bytes.
std::vector<std::uint8_t> Bytes(const char *text);

// The tones of a KC85 tape as full-wave lengths in samples.
struct Tones {
    double one, zero, separator;
};
inline constexpr Tones BandixTones{21, 11, 39};                                  // the built-in encoder
inline constexpr Tones NominalTones{22050.0 / 1200, 22050.0 / 2400, 22050.0 / 600};  // 1200/2400/600 Hz

// A square-wave tape of the KC85 standard coding. `speed` > 1 plays it
// faster (shorter waves); `jitter` varies every half-wave's length at random
// by up to that share.
class KC85Tape {
public:
    explicit KC85Tape(Tones tones, double speed = 1.0, double jitter = 0.0);
    void block(std::uint8_t number, const std::uint8_t *data, int leader);
    // The data in blocks of 128 (the last one filled with zeros), the first
    // numbered `first`, then counting up, the last 0xFF.
    void file(const std::vector<std::uint8_t> &data, int first);
    const std::vector<std::uint8_t> &samples() const { return samples_; }

private:
    void swing(double length);
    void wave(double length);
    void byte(std::uint8_t value);
    Tones tones_;
    double speed_, jitter_;
    std::mt19937 random_{7};
    double time_ = 0;
    std::int64_t written_ = 0;
    bool high_ = true;
    std::vector<std::uint8_t> samples_;
};

// A KC machine program: a 128-byte header (name, type, 3 addresses) and the
// program bytes, as a file of type 1 holds it.
std::vector<std::uint8_t> MachineProgram(const char *name, const char *type, std::uint16_t load,
                                         std::size_t bytes);

} // namespace bandix::test
