/*
 * Builds 128-byte KC header blocks and puts program bytes behind them to give whole files in
 * memory. Each header builder starts from a zeroed block and places blank-padded text and 16-bit
 * words at fixed offsets. KCMachineFile derives the end address and the address count, then goes
 * through KCHeader and KCFile. No state is kept between calls.
 */
#include "support/kc_headers.h"

#include <algorithm>

namespace bandix::test {

namespace {
// The layout is written out here rather than taken from the code's offsets,
// so that a wrong offset there fails the tests instead of passing them.
void PutWord(KCBlock &h, std::size_t at, std::uint16_t v) {
    // Low byte first: 0x1234 written at 17 gives h[17] = 0x34 and h[18] = 0x12.
    h[at] = static_cast<std::uint8_t>(v);
    h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutText(KCBlock &h, std::size_t at, std::string_view text, std::size_t width) {
    // Blanks go over the full width first, so "AB" in a width of 3 ends in a blank and not in a
    // zero byte.
    std::fill_n(h.begin() + static_cast<std::ptrdiff_t>(at), width, ' ');
    std::copy_n(text.begin(), std::min(text.size(), width), h.begin() + static_cast<std::ptrdiff_t>(at));
}
} // namespace

KCBlock KCHeader(std::string_view name, std::string_view type, int addresses, std::uint16_t load,
                 std::uint16_t end, std::uint16_t start) {
    KCBlock h{};
    PutText(h, 0, name, 8);
    PutText(h, 8, type, 3);
    h[16] = static_cast<std::uint8_t>(addresses);
    PutWord(h, 17, load);
    PutWord(h, 19, end);
    PutWord(h, 21, start);
    return h;
}

KCBlock KCBasicHeader(std::uint8_t marker, std::string_view name, std::uint16_t length) {
    KCBlock h{};
    h[0] = h[1] = h[2] = marker;
    PutText(h, 3, name, 8);
    PutWord(h, 11, length);
    return h;
}

std::vector<std::uint8_t> KCFile(const KCBlock &header, const std::vector<std::uint8_t> &program) {
    std::vector<std::uint8_t> f(header.begin(), header.end());
    f.insert(f.end(), program.begin(), program.end());
    return f;
}

std::vector<std::uint8_t> KCMachineFile(std::string_view name, std::string_view type, std::uint16_t load,
                                        const std::vector<std::uint8_t> &program,
                                        std::optional<std::uint16_t> start) {
    // The end is one past the last byte, modulo 65536: load 0x0300 with 256 bytes gives 0x0400.
    const auto end = static_cast<std::uint16_t>(load + program.size());
    return KCFile(KCHeader(name, type, start ? 3 : 2, load, end, start.value_or(0)), program);
}

} // namespace bandix::test
