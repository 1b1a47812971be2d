/*
 * Keeps the numbered texts in UTF-8 and converts between UTF-8 and code page 1252. TextCp1252 and
 * FormatMessage both start from TextUtf8, so an unknown number gives an empty result, not an
 * error. The two conversions share HighControls: one direction indexes it by byte, the other
 * searches it for the code point.
 */
#include "engine/texts.h"

#include <cstdio>
#include <cstring>

namespace bandix {
namespace {

struct NumberedText {
    int number;
    std::string_view text;
};

using namespace std::string_view_literals;

// The sv suffix keeps the length of the whole literal. Built from a plain char pointer, texts 104
// and 107 would end at their first NUL and lose the rest of their list.
constexpr NumberedText Texts[] = {
    {16, "Suche..."sv},
    {17, "KC85,KC87"sv},
    {18, "Turbo MPM"sv},
    {19, "Turbo Zeppo"sv},
    {20, "Z1013"sv},
    {21, "BASICODE"sv},
    {22, "Lesefehler erkannt!"sv},
    {100, "BANDIX"sv},
    {101, "Dieses Programm benötigt ein asynchrones Wave-Gerät (Soundkarte)!"sv},
    {102, "Ein anderes Programm hat momentan das Wave-Gerät belegt. Lösen Sie diesen "
          "Konflikt z.B. durch Beenden jenes Programms!"sv},
    {103, "Multimedia Fehler:\n%s"sv},
    {104, "automatische Erkennung\0*\u00a0KC85/1..4, KC87\0\u00a0\u00a0Turbolader MPM\0"
          "\u00a0\u00a0Turbolader Zeppo\0*\u00a0Z1013\0*\u00a0BASICODE\0Z1013 (alles)"sv},
    {105, "Schwerer Fehler beim Laden der Datei %s!"sv},
    {106, "Schwerer Fehler beim Abspeichern der Datei %s!"sv},
    {107, "Maschinenprogramm\0*.kc?\0Speicherabzug\0*.*\0BASIC-Programm\0"
          "*.sss;*.ttt;*.uuu;*.txw\0Z1013 mit Headersave\0*.Z80\0BASICODE-Text\0*.bac"sv},
    {110, "Abgebrochen!"sv},
    {111, "Lesefehler"sv},
    {112, "Datei %s"sv},
    {113, "Kassettentransfer aktiv!\nTrotzdem beenden?"sv},
    {114, "Kann DLL \"%s\" nicht laden"sv},
    {115, "Ausgewählte DLL hat keinen Eintrittspunkt %s"sv},
    {116, "Nicht genügend Speicher!"sv},
    {117, "Ende der Wave-Datei"sv},
};

// Code page 1252 characters 0x80..0x9F (0 where the code page has none).
constexpr char32_t HighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Writes at most three bytes, so c must not exceed U+FFFF; the callers pass single bytes or
// entries of HighControls. 0x20AC, for example, becomes E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

// The view points into the static table and stays valid for the whole run.
std::string_view TextUtf8(int number) {
    for (const auto &t : Texts)
        if (t.number == number)
            return t.text;
    return {};
}

std::string TextCp1252(int number) { return Utf8ToCp1252(TextUtf8(number)); }

std::string Cp1252ToUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    for (const char ch : in) {
        // Where char is signed, bytes from 0x80 up would be negative and miss the range test
        // below.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c < 0xA0) {
            char32_t u = HighControls[c - 0x80];
            // A byte without a character, such as 0x81, passes as U+0081. Utf8ToCp1252 does not
            // turn that back into 0x81 but into its replacement.
            AppendUtf8(out, u ? u : c);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

namespace {

// The length of the UTF-8 sequence at in[i], with its code point in `u`; 0
// when the bytes there are no well-formed sequence: a stray continuation
// byte, a lead byte without all its continuation bytes, an overlong form, a
// surrogate or a code point beyond U+10FFFF.
std::size_t DecodeUtf8(std::string_view in, std::size_t i, char32_t &u) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
        u = c;
        return 1;
    }
    std::size_t len;
    // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t least;
    if ((c & 0xE0) == 0xC0) {
        len = 2, least = 0x80, u = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, least = 0x800, u = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, least = 0x10000, u = c & 0x07u;
    } else {
        return 0;
    }
    // Callers keep i below in.size(), so the subtraction cannot wrap, and the loop below never
    // reads past the end.
    if (in.size() - i < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto next = static_cast<unsigned char>(in[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        u = u << 6 | (next & 0x3Fu);
    }
    if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string Utf8ToCp1252(std::string_view in, char replacement) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        char32_t u = 0;
        const std::size_t len = DecodeUtf8(in, i, u);
        if (len == 0) {
            // Broken UTF-8: the byte stands for itself as one unknown
            // character, and the next byte starts afresh.
            out += replacement;
            ++i;
            continue;
        }
        i += len;
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += static_cast<char>(u);
            continue;
        }
        char mapped = replacement;
        // Empty entries of the table cannot match, because u is at least 0x80 here. U+20AC is
        // found at k = 0 and gives byte 0x80.
        for (int k = 0; k < 32; ++k)
            if (HighControls[k] == u)
                mapped = static_cast<char>(0x80 + k);
        out += mapped;
    }
    return out;
}

std::string FormatMessage(int number, std::string_view argument) {
    std::string_view pattern = TextUtf8(number);
    std::string out;
    // Only the first %s is replaced, and the argument is inserted without being scanned, so a
    // percent sign in a file name stays as it is.
    std::size_t at = pattern.find("%s");
    if (at == std::string_view::npos) {
        out = pattern;
    } else {
        out.append(pattern.substr(0, at));
        out.append(argument);
        out.append(pattern.substr(at + 2));
    }
    // At most 255 characters, as a message box takes them; never cut a UTF-8
    // sequence in half.
    std::size_t chars = 0, i = 0;
    for (; i < out.size(); ++i) {
        // Counts each byte that is not a continuation byte as one character. The loop stops on the
        // lead byte of the 256th, so i is a sequence boundary: 300 two-byte characters are cut to
        // 510 bytes. A shorter text leaves i at its size, and resize changes nothing.
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
            if (chars == 255)
                break;
            ++chars;
        }
    }
    out.resize(i);
    return out;
}

} // namespace bandix
