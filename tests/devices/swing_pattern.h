// A tape-like test signal for the device tests: a leader of even swings,
// then a pseudo-random run of swings that the receiving side must find again
// exactly, then a trailer.
#pragma once
#include <cstdint>
#include <vector>

namespace bandix::test {

inline constexpr int PatternLeaderSwings = 1000;
inline constexpr int PatternTrailerSwings = 500;
inline constexpr std::int16_t PatternLeaderSwing = 20;

inline std::vector<std::int16_t> SwingPattern(std::uint32_t seed, int count) {
    std::vector<std::int16_t> swings;
    std::uint32_t x = seed;
    for (int i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        swings.push_back(static_cast<std::int16_t>(6 + (x >> 16) % 35));
    }
    return swings;
}

// Where `pattern` begins in `received`, or -1.
inline long FindPattern(const std::vector<std::uint16_t> &received, const std::vector<std::int16_t> &pattern) {
    if (pattern.empty() || received.size() < pattern.size())
        return -1;
    for (std::size_t i = 0; i + pattern.size() <= received.size(); ++i) {
        std::size_t k = 0;
        while (k < pattern.size() && received[i + k] == static_cast<std::uint16_t>(pattern[k]))
            ++k;
        if (k == pattern.size())
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace bandix::test
