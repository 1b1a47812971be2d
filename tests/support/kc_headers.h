// KC headers and whole KC files built field by field, for the tests of every
// area that need a program to send, save or recognise.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bandix::test {

using KCBlock = std::array<std::uint8_t, 128>;

// A KC header: the name (8) and the type (3), each filled up with blanks and
// cut where longer, the number of addresses and the load, end and start
// address; every other byte 0.
KCBlock KCHeader(std::string_view name, std::string_view type, int addresses, std::uint16_t load,
                 std::uint16_t end, std::uint16_t start = 0);

// The header of a BASIC program (.SSS): the marker byte three times, the name
// (8, filled up with blanks) and the length of the program behind it.
KCBlock KCBasicHeader(std::uint8_t marker, std::string_view name, std::uint16_t length);

// A header with the program behind it, as a file is stored.
std::vector<std::uint8_t> KCFile(const KCBlock &header, const std::vector<std::uint8_t> &program);

// A machine program file (.KCC and the like): end = load + the program's
// size; three addresses with a start address, two without.
std::vector<std::uint8_t> KCMachineFile(std::string_view name, std::string_view type, std::uint16_t load,
                                        const std::vector<std::uint8_t> &program,
                                        std::optional<std::uint16_t> start = std::nullopt);

} // namespace bandix::test
