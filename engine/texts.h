// The numbered texts of the user interface and the code page 1252 conversions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bandix {

// A value that is either the number of one of the numbered texts (high bits 0)
// or the address of a zero-terminated text in code page 1252.
using TextOrNumber = std::uintptr_t;

// The numbers of the texts (the numbers are those of the design and never
// change; the texts are in texts.cpp).
enum TextNumber : int {
    TextSearching = 16,          // "Suche..."
    TextKC85 = 17,               // "KC85,KC87"
    TextMPM = 18,                // "Turbo MPM"
    TextZeppo = 19,              // "Turbo Zeppo"
    TextZ1013 = 20,              // "Z1013"
    TextBasicode = 21,           // "BASICODE"
    TextReadErrorFound = 22,     // "Lesefehler erkannt!"
    TextTitle = 100,             // "BANDIX"
    TextNeedsWaveDevice = 101,
    TextDeviceAllocated = 102,
    TextMultimediaError = 103,   // "Multimedia Fehler:\n%s"
    TextCodingList = 104,        // the coding list's entries, NUL-separated
    TextLoadFailed = 105,        // "Schwerer Fehler beim Laden der Datei %s!"
    TextSaveFailed = 106,        // "Schwerer Fehler beim Abspeichern der Datei %s!"
    TextFilterList = 107,        // the file dialogs' filters, NUL-separated
    TextCancelled = 110,         // "Abgebrochen!"
    TextReadError = 111,         // "Lesefehler"
    TextWaveFile = 112,          // "Datei %s"
    TextConfirmClose = 113,      // "Kassettentransfer aktiv!\nTrotzdem beenden?"
    TextCannotLoadPlugin = 114,  // "Kann DLL \"%s\" nicht laden"
    TextNoPluginEntry = 115,     // "Ausgewählte DLL hat keinen Eintrittspunkt %s"
    TextNoMemory = 116,          // "Nicht genügend Speicher!"
    TextWaveFileUsedUp = 117,    // "Ende der Wave-Datei"
};

inline TextOrNumber TextRef(const char *text) { return reinterpret_cast<TextOrNumber>(text); }
inline bool IsTextNumber(TextOrNumber t) { return (t >> 16) == 0; }

// Text of the given number, UTF-8; empty for an unknown number. Texts 104 and
// 107 are lists whose entries are separated by NUL characters.
std::string_view TextUtf8(int number);
// The same in code page 1252, as the engine keeps every text inside.
std::string TextCp1252(int number);

std::string Cp1252ToUtf8(std::string_view cp1252);
// Characters that code page 1252 cannot hold become `replacement`, and so
// does each byte of broken UTF-8 (a stray or missing continuation byte, an
// overlong form, a surrogate); the byte behind it starts afresh.
std::string Utf8ToCp1252(std::string_view utf8, char replacement = '_');

// printf-style formatting of a numbered text with one text argument (the "%s"),
// cut to 255 characters as a message box takes it. UTF-8 in and out.
std::string FormatMessage(int number, std::string_view argument = {});

} // namespace bandix
