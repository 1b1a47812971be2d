// The five settings that survive from one run to the next, kept as one line
// "%d %d %d %d %d" in $XDG_CONFIG_HOME/TARVEN/BANDIX once the user has asked
// for it with "&Installieren".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bandix {

// Optional blanks, an optional sign, then decimal digits or "$" and hex
// digits; nothing may follow. nullopt for anything else.
std::optional<std::int32_t> ParseNumber(std::string_view text);

// Walks the stored text number by number. Without a text every call gives
// the default; behind the last blank the last number is read again.
class SettingsCursor {
public:
    explicit SettingsCursor(std::optional<std::string> text) : text_(std::move(text)) {}
    // The next number's low 16 bits, or the default when it is not valid.
    std::int16_t nextSettingNumber(std::int16_t fallback);

private:
    std::optional<std::string> text_;
    std::size_t cursor_ = 0;
};

struct SettingsValues {
    std::int16_t readAttempts = 4;
    std::int8_t codingIndex = 0;
    std::uint8_t volume = 4;
    std::int16_t waveInId = 0;
    std::int16_t waveOutId = 0;
};

// The values a stored text (or none) gives, defaults where it has none.
SettingsValues ParseSettingsText(const std::optional<std::string> &text);
std::string FormatSettingsText(const SettingsValues &values);

// $XDG_CONFIG_HOME/TARVEN/BANDIX (~/.config when the variable is unset or
// not an absolute path).
std::string SettingsFilePath();
// The stored line (at most 255 characters), or nullopt when there is none.
std::optional<std::string> ReadSettingsText();
// Replaces the stored line in one step (temporary file and rename); a failed
// write leaves the old one and is not reported.
void WriteSettingsText(const std::string &text);

// The settings as the engine holds them, and back.
SettingsValues CurrentSettings();
void ApplySettings(const SettingsValues &values);

} // namespace bandix
