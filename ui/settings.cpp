/*
 * Moves five small numbers between the engine's shared state and one line of text in a file of the
 * user's configuration folder. Reading goes from ReadSettingsText() through ParseSettingsText() to
 * ApplySettings(), writing from CurrentSettings() through FormatSettingsText() to
 * WriteSettingsText(). The numbers carry no names, so the parser and the formatter must keep the
 * same order. A missing file or an invalid number is no error: the default takes its place.
 */
#include "ui/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <cstdlib>

#include "engine/state.h"

namespace bandix {

std::optional<std::int32_t> ParseNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A sign or blanks with nothing behind them are no number.
    if (i >= text.size())
        return std::nullopt;
    std::int64_t value = 0;
    if (text[i] == '$') {
        if (++i >= text.size())
            return std::nullopt;
        for (; i < text.size(); ++i) {
            char c = text[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
            // Checked after each digit, so that value cannot overflow however long the text is.
            if (value > 0xFFFFFFFFll)
                return std::nullopt;
        }
        // The digits give the 32 bits as they stand: $FFFFFFFF is -1.
        auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        // Negated as unsigned, since -$80000000 would overflow a signed int; -$FFFFFFFF gives 1.
        return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(bits)) : bits;
    }
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // One more than the largest int32 passes here, because -2147483648 is valid; without the
        // minus sign the check below the loop refuses it.
        if (value > 2147483648ll)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647ll)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int16_t SettingsCursor::nextSettingNumber(std::int16_t fallback) {
    if (!text_)
        return fallback;
    std::string_view rest = std::string_view(*text_).substr(cursor_);
    std::size_t blank = rest.find(' ');
    std::string_view number = rest.substr(0, blank);
    // The cursor moves only past a blank that was found, so it stays within the text and substr()
    // cannot throw. From "3 2" the calls give 3, 2, 2, 2 and so on; two blanks in a row make an
    // empty number, which gives the fallback.
    if (blank != std::string_view::npos)
        cursor_ += blank + 1;
    auto value = ParseNumber(number);
    return value ? static_cast<std::int16_t>(*value & 0xFFFF) : fallback;
}

SettingsValues ParseSettingsText(const std::optional<std::string> &text) {
    SettingsCursor cursor(text);
    SettingsValues v;
    v.readAttempts = cursor.nextSettingNumber(4);
    // Only the low 8 bits are kept: 255 becomes -1 here, while a volume of 300 becomes 44.
    v.codingIndex = static_cast<std::int8_t>(cursor.nextSettingNumber(0) & 0xFF);
    v.volume = static_cast<std::uint8_t>(cursor.nextSettingNumber(4) & 0xFF);
    v.waveInId = cursor.nextSettingNumber(0);
    v.waveOutId = cursor.nextSettingNumber(0);
    return v;
}

std::string FormatSettingsText(const SettingsValues &v) {
    char line[64];
    // The longest line, with -32768 three times, -128 and 255, has 29 characters and fits.
    std::snprintf(line, sizeof line, "%d %d %d %d %d", v.readAttempts, v.codingIndex, v.volume,
                  v.waveInId, v.waveOutId);
    return line;
}

std::string SettingsFilePath() {
    std::string base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home && home[0])
        base = std::string(home) + "/.config";
    else
        base = QDir::homePath().toStdString() + "/.config";
    return base + "/TARVEN/BANDIX";
}

std::optional<std::string> ReadSettingsText() {
    QFile file(QString::fromStdString(SettingsFilePath()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(255);
    // An empty file is not a failure: it counts as an empty text, for which each setting gets its
    // default.
    if (bytes.isNull() && file.error() != QFileDevice::NoError)
        return std::nullopt;
    std::string text = bytes.toStdString();
    // One line of text: what follows its end is not part of the value.
    text = text.substr(0, text.find_first_of("\r\n"));
    return text;
}

void WriteSettingsText(const std::string &text) {
    QString path = QString::fromStdString(SettingsFilePath());
    // QSaveFile does not create missing folders.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    std::string line = text + "\n";
    file.write(line.data(), static_cast<qint64>(line.size()));
    // Only commit() puts the new file in place of the old; after a failed write it drops the
    // temporary file instead.
    file.commit();
}

// Each value is loaded by itself, so a store from another thread in between can mix old and new
// values.
SettingsValues CurrentSettings() {
    SettingsValues v;
    v.readAttempts = ReadAttempts.load();
    v.codingIndex = CodingIndex.load();
    v.volume = static_cast<std::uint8_t>(Volume.load());
    v.waveInId = WaveInId.load();
    v.waveOutId = WaveOutId.load();
    return v;
}

void ApplySettings(const SettingsValues &v) {
    ReadAttempts.store(v.readAttempts);
    CodingIndex.store(v.codingIndex);
    Volume.store(v.volume);
    WaveInId.store(v.waveInId);
    WaveOutId.store(v.waveOutId);
}

} // namespace bandix
