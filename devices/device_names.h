// The names of the device list entries: at most 31 characters (the length
// of a product name in the lists), with the host API added where two
// devices share a name.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bandix {

inline constexpr std::size_t DeviceNameLength = 31;

struct DeviceName {
    std::string name;      // UTF-8, as the sound library names the device
    std::string hostApi;   // e.g. "ALSA"
};

// Shortens a UTF-8 name to `limit` characters. A short part in parentheses
// at its end (such as "(hw:0,0)") is kept, so that devices stay apart.
std::string ShortenDeviceName(std::string_view name, std::size_t limit = DeviceNameLength);

// The list texts for the devices, in the same order.
std::vector<std::string> DeviceListNames(const std::vector<DeviceName> &devices);

// The text of the default device's entry, naming the device it stands for.
std::string DefaultDeviceListName(std::string_view deviceName);

} // namespace bandix
