// The numbered texts of the user interface and the code page 1252 conversions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bandix {

// A value that is either the number of one of the numbered texts (high bits 0)
// or the address of a zero-terminated text in code page 1252.
using TextOrNumber = std::uintptr_t;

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
