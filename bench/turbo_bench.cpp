// Turbo MPM and Turbo Zeppo: decode and encode speed in multiples of real
// time, over about an hour of signal each, through the wave file endpoint.
// The transfer runs on one thread; the caller only waits for its end.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "decoders/decoders.h"
#include "encoders/encoders.h"

namespace {

using namespace bandix;
using namespace bandix::bench;

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::mt19937 rng(1);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

// A KC header that tells no size, so the blocks go on until the end block:
// about an hour of Turbo MPM.
std::vector<std::uint8_t> MPMHourFile() {
    std::vector<std::uint8_t> file = RandomBytes(128 + 1000000);
    std::fill(file.begin(), file.begin() + 128, 0);
    std::memcpy(file.data(), "BENCH   DAT", 11);
    file[12] = 1;
    return file;
}

// A loader for 0xB870..0xB8F0 and about an hour of Turbo Zeppo bytes.
std::vector<std::uint8_t> ZeppoHourStream() {
    std::vector<std::uint8_t> stream = RandomBytes(256 + 1500000);
    std::fill(stream.begin(), stream.begin() + 128, 0);
    const std::uint8_t header[] = {3, 0x70, 0xB8, 0xF0, 0xB8, 0x70, 0xB8};
    std::memcpy(stream.data() + 16, header, sizeof header);
    return stream;
}

struct Coding {
    const char *name;
    TransferRoutine send, receive;
    std::vector<std::uint8_t> (*data)();
};
const Coding MPM = {"mpm", SendMPM, ReceiveMPM, MPMHourFile};
const Coding Zeppo = {"zeppo", SendZeppo, ReceiveZeppo, ZeppoHourStream};

std::string WavePath(const Coding &c) {
    return (std::filesystem::temp_directory_path() / (std::string("bandix-turbo-bench-") + c.name + ".wav")).string();
}

void Encode(benchmark::State &state, const Coding *c) {
    BenchmarkEncode(state, c->send, c->data(), WavePath(*c));
}

void Decode(benchmark::State &state, const Coding *c) {
    BenchmarkDecode(state, c->send, c->receive, c->data(), WavePath(*c));
}

BENCHMARK_CAPTURE(Encode, mpm, &MPM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, mpm, &MPM)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, zeppo, &Zeppo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, zeppo, &Zeppo)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
