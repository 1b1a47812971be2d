// KC headers and whole KC files built field by field, for the tests of every
// area that need a program to send, save or recognise (header-only, so that
// the signal renderer and the benchmarks can use it without the test kit).
// The layout is written out here rather than taken from the code's offsets,
// so that a wrong offset there fails the tests instead of passing them.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bandix::test {

using KCBlock = std::array<std::uint8_t, 128>;

namespace kc_layout {
inline void PutWord(KCBlock &h, std::size_t at, std::uint16_t v) {
    h[at] = static_cast<std::uint8_t>(v);
    h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The text, filled up with blanks to the width and cut where longer.
inline void PutText(KCBlock &h, std::size_t at, std::string_view text, std::size_t width) {
    const auto from = h.begin() + static_cast<std::ptrdiff_t>(at);
    std::fill_n(from, width, ' ');
    std::copy_n(text.begin(), std::min(text.size(), width), from);
}
} // namespace kc_layout

// A KC header: the name (8) and the type (3), the number of addresses and the
// load, end and start address; every other byte 0.
inline KCBlock KCHeader(std::string_view name, std::string_view type, int addresses, std::uint16_t load,
                        std::uint16_t end, std::uint16_t start = 0) {
    KCBlock h{};
    kc_layout::PutText(h, 0, name, 8);
    kc_layout::PutText(h, 8, type, 3);
    h[16] = static_cast<std::uint8_t>(addresses);
    kc_layout::PutWord(h, 17, load);
    kc_layout::PutWord(h, 19, end);
    kc_layout::PutWord(h, 21, start);
    return h;
}

// The header of a BASIC program (.SSS): the marker byte three times, the name
// (8) and the length of the program behind it; every other byte 0.
inline KCBlock KCBasicHeader(std::uint8_t marker, std::string_view name, std::uint16_t length) {
    KCBlock h{};
    h[0] = h[1] = h[2] = marker;
    kc_layout::PutText(h, 3, name, 8);
    kc_layout::PutWord(h, 11, length);
    return h;
}

// A header with the program behind it, as a file is stored.
inline std::vector<std::uint8_t> KCFile(const KCBlock &header, const std::vector<std::uint8_t> &program) {
    std::vector<std::uint8_t> f(header.size() + program.size());
    std::copy(program.begin(), program.end(), std::copy(header.begin(), header.end(), f.begin()));
    return f;
}

// A machine program file (.KCC and the like): end = load + the program's
// size; three addresses with a start address, two without.
inline std::vector<std::uint8_t> KCMachineFile(std::string_view name, std::string_view type, std::uint16_t load,
                                               const std::vector<std::uint8_t> &program,
                                               std::optional<std::uint16_t> start = std::nullopt) {
    const auto end = static_cast<std::uint16_t>(load + program.size());
    return KCFile(KCHeader(name, type, start ? 3 : 2, load, end, start.value_or(0)), program);
}

} // namespace bandix::test
