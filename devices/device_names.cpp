/*
 * Builds the texts of the device lists within a character limit. A name that occurs more than once
 * first gets its host API appended in parentheses, and only then is the text shortened, so the
 * addition can survive as the protected suffix. Lengths count UTF-8 characters, not bytes, and
 * cuts fall between characters.
 */
#include "devices/device_names.h"

#include <map>

namespace bandix {
namespace {

constexpr std::string_view Ellipsis = "\u2026";
constexpr std::size_t KeptSuffixLength = 12;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t CharacterCount(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += IsContinuationByte(c) ? 0 : 1;
    return n;
}

// The first `count` characters of s.
std::string_view LeadingCharacters(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size(); ++i) {
        if (!IsContinuationByte(s[i])) {
            // Stops at the first byte of the character after the last kept one, so the
            // continuation bytes of that last one stay in.
            if (seen == count)
                break;
            ++seen;
        }
    }
    return s.substr(0, i);
}

// " (...)" at the end of the name, or nothing.
std::string_view ParenthesizedSuffix(std::string_view s) {
    if (s.empty() || s.back() != ')')
        return {};
    std::size_t open = s.rfind(" (");
    return open == std::string_view::npos ? std::string_view{} : s.substr(open);
}

} // namespace

std::string ShortenDeviceName(std::string_view name, std::size_t limit) {
    if (CharacterCount(name) <= limit)
        return std::string(name);
    std::string_view suffix = ParenthesizedSuffix(name);
    std::size_t suffixLength = CharacterCount(suffix);
    // The added 2 leaves room for the ellipsis and at least one character of the head. With limit
    // 31, " (hw:0,0)" counts 9 with its space and is kept, leaving 31 - 1 - 9 = 21 for the head.
    if (suffix.empty() || suffixLength > KeptSuffixLength || suffixLength + 2 > limit)
        suffix = {};
    std::size_t headLength = limit - 1 - CharacterCount(suffix);
    std::string_view head = LeadingCharacters(name.substr(0, name.size() - suffix.size()), headLength);
    while (!head.empty() && head.back() == ' ')
        head.remove_suffix(1);
    return std::string(head) + std::string(Ellipsis) + std::string(suffix);
}

std::vector<std::string> DeviceListNames(const std::vector<DeviceName> &devices) {
    std::map<std::string, int> uses;
    for (const DeviceName &d : devices)
        ++uses[d.name];
    std::vector<std::string> names;
    for (const DeviceName &d : devices) {
        std::string text = d.name;
        if (uses[d.name] > 1 && !d.hostApi.empty())
            text += " (" + d.hostApi + ")";
        names.push_back(ShortenDeviceName(text));
    }
    return names;
}

std::string DefaultDeviceListName(std::string_view deviceName) {
    return ShortenDeviceName("Standardgerät (" + std::string(deviceName) + ")");
}

} // namespace bandix
