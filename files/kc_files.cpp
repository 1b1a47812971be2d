/*
 * Ties PC files to the home computers' formats: it converts names into header fields, picks the
 * coding for a file type and says how far the data grow or whether they fit at all. Prepare in
 * files/prepare_send.cpp uses the rules in a fixed order: SendSizeProblem first, then
 * SwitchedCodingIndex, SendCoding and SizeChange. The switch must precede SizeChange, whose empty
 * result makes the preparation fail. ZeppoLoader is a constant template; MakeZeppoData copies it
 * and patches addresses, count, checksum and jump in the copy.
 */
#include "files/kc_files.h"

#include <cctype>
#include <cstring>

#include "codings/coding_table.h"
#include "engine/state.h"

namespace bandix {

// A complete KC85 machine-program file: the loader's header (no name, type
// "#", 3 arguments, 0xB870..0xB8F0, start 0xB870) and its code at 0xB870.
const std::array<std::uint8_t, ZeppoLoaderSize> ZeppoLoader = {
    0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x23, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x03, 0x70, 0xB8, 0xF0, 0xB8, 0x70, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x21, 0x00, 0x00, 0x11, 0x00, 0x00, 0xCD, 0x03, 0xF0, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x11, 0x00, 0x00, 0xED, 0x53, 0xD7, 0x03, 0x21, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x21, 0x00, 0x00, 0x11, 0x00, 0x00, 0xCD, 0x03, 0xF0, 0x1B, 0xDB, 0x88, 0xF5, 0xF6, 0x60, 0xD3,
    0x88, 0x3E, 0x83, 0xD3, 0x8A, 0x06, 0x40, 0xCD, 0xD5, 0xB8, 0xFE, 0x44, 0x38, 0xF7, 0x10, 0xF7,
    0xCD, 0xD5, 0xB8, 0xFE, 0x68, 0x38, 0xF9, 0x01, 0x00, 0x10, 0xC5, 0x1E, 0x08, 0xCD, 0xD5, 0xB8,
    0xFE, 0x84, 0xCB, 0x12, 0x1D, 0x20, 0xF6, 0x72, 0xED, 0xA1, 0xEA, 0x9B, 0xB8, 0x2B, 0xC1, 0x3E,
    0x03, 0xD3, 0x8E, 0xD3, 0x8A, 0x3E, 0x47, 0xD3, 0x8E, 0x3E, 0x14, 0xD3, 0x8E, 0xF1, 0xD3, 0x88,
    0xAF, 0x86, 0xED, 0xA9, 0xEA, 0xC1, 0xB8, 0xFE, 0x9E, 0x28, 0x05, 0xCD, 0x03, 0xF0, 0x19, 0xC9,
    0xCD, 0x03, 0xF0, 0x2C, 0xC9, 0xDB, 0x88, 0xD3, 0x88, 0xDD, 0x7E, 0x00, 0xB7, 0x28, 0xF6, 0xDD,
    0x36, 0x00, 0x00, 0xC9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

namespace {

constexpr char ForbiddenNameChars[] = "\"<|>:\\/";

// Writes up to `width` characters of text, from `from` up to a point or the
// end, through MapPCChar, and pads with blanks.
void WriteNamePart(std::uint8_t *dest, std::string_view text, std::size_t from, int width) {
    // Both loops share i, so exactly width bytes are written, whatever the length of the text. An
    // empty part becomes all blanks.
    int i = 0;
    for (std::size_t k = from; i < width && k < text.size() && text[k] != '.'; ++k, ++i)
        dest[i] = MapPCChar(static_cast<std::uint8_t>(text[k]));
    for (; i < width; ++i)
        dest[i] = ' ';
}

} // namespace

std::uint8_t MapPCChar(std::uint8_t c) {
    // A character without an entry in the table passes through unchanged.
    for (const KCCharPair &p : KCCharTable)
        if (p.pc == c)
            return p.kc;
    return c;
}

// Writes one of two layouts: the BASIC marker followed by the name, or the name followed by the
// type. The path must already be in code page 1252, because each byte is mapped as one character.
bool FillKCName(std::uint8_t *dest, std::string_view path, int fileType) {
    FileNameParts parts = SplitFileName(path);
    std::string_view ext;
    if (parts.extensionOffset >= 0)
        ext = path.substr(static_cast<std::size_t>(parts.extensionOffset));

    bool basic = false;
    // The three characters are compared before case is folded, so "sss" and "SSS" qualify but
    // "Sss" does not. Further characters behind the third are ignored.
    if (fileType == FileTypeBasic && ext.size() >= 3 && ext[0] == ext[1] && ext[1] == ext[2]) {
        // Clearing bit 5 turns a lower-case letter into its capital: 73H (s) becomes 53H (S). With
        // bit 7 set, the marker byte for "sss" is D3H.
        std::uint8_t letter = static_cast<std::uint8_t>(ext[0]) & 0xDF;
        if (letter >= 'S' && letter <= 'Z')
            basic = true;
    }
    if (basic) {
        std::uint8_t marker = (static_cast<std::uint8_t>(ext[0]) & 0xDF) | 0x80;
        std::memset(dest, marker, BasicMarkerWidth);
        WriteNamePart(dest + BasicNameOffset, path, parts.nameOffset, KCNameWidth);
        return true;
    }
    WriteNamePart(dest + KCNameOffset, path, parts.nameOffset, KCNameWidth);
    // Without an extension the type bytes at dest are left as they were, so the caller must have
    // initialised them. A machine program whose name is filled in later keeps the type from its
    // own header.
    if (parts.extensionOffset >= 0)
        WriteNamePart(dest + KCTypeOffset, path, static_cast<std::size_t>(parts.extensionOffset),
                      KCTypeWidth);
    return false;
}

void SanitizeFileName(char *text) {
    for (; *text; ++text)
        if (std::strchr(ForbiddenNameChars, *text))
            *text = '_';
}

void SanitizeFileName(std::string &text) {
    // strchr also finds the terminator of the character list, so without the test an embedded NUL
    // would be turned into '_'.
    for (char &c : text)
        if (c != '\0' && std::strchr(ForbiddenNameChars, c))
            c = '_';
}

// The order matters: the row's own send coding wins, then an explicit choice, and only the
// automatic entry looks at the file type. Index 6 thus gives 4 for any type, while index 0 gives 4
// only for a Z1013 program.
int SendCodingFor(int codingIndex, int fileType) {
    // A built-in entry sends with its row's coding ("Z1013 (alles)" as Z1013).
    if (const Coding *coding = FindCoding(codingIndex); coding && coding->sendCoding != 0)
        return coding->sendCoding;
    if (codingIndex != CodingAuto)
        return codingIndex;
    if (fileType == FileTypeZ1013)
        return CodingZ1013;
    if (fileType == FileTypeBasicode)
        return CodingBasicode;
    return CodingKC85;
}

// Reads shared state, so CurrentFileType and the switched CodingIndex must be stored before the
// call, as PrepareFile does.
int SendCoding() { return SendCodingFor(CodingIndex.load(), CurrentFileType); }

// Keeps an allowed entry, otherwise falls back to the type's standard coding: a dump with Turbo
// Zeppo (3) goes to KC85. The caller compares the result with its index to notice a switch.
int SwitchedCodingIndex(int fileType, int codingIndex) {
    switch (fileType) {
    case FileTypeDump:
        return (codingIndex == CodingAuto || codingIndex == CodingKC85 || codingIndex == CodingMPM ||
                codingIndex == CodingZ1013 || codingIndex == CodingZ1013Whole)
                   ? codingIndex
                   : CodingKC85;
    case FileTypeBasic:
        return (codingIndex >= CodingAuto && codingIndex <= CodingZeppo) ? codingIndex : CodingKC85;
    case FileTypeBasicode:
        return (codingIndex == CodingAuto || codingIndex == CodingBasicode) ? codingIndex : CodingBasicode;
    default:
        return codingIndex;
    }
}

std::optional<int> SizeChange(int fileType, int sendCoding) {
    constexpr int Never = 0x7FFF;
    // Columns: send coding 1 or 2, 3 (Turbo Zeppo), 4 (Z1013), 5 and above.
    constexpr int Table[6][4] = {
        {0, 128, 0, 0},             // 0 raw: a Turbo Zeppo loader reads it as a KCHeader
        {0, 128, -96, 0},           // 1 machine program
        {128, Never, 32, Never},    // 2 memory dump
        {11, 254, Never, Never},    // 3 BASIC program
        {96, 224, 0, 0},            // 4 Z1013 program
        {Never, Never, Never, 0},   // 5 BASICODE text (only coding 5)
    };
    if (fileType < 0 || fileType > 5 || sendCoding < 1)
        return std::nullopt;
    // The last column also covers codings above 5, so the table alone would let a BASICODE text
    // through with those.
    if (fileType == FileTypeBasicode && sendCoding != 5)
        return std::nullopt;
    // Codings 1 and 2 share column 0, 3 and 4 give columns 1 and 2, and anything from 5 up gives
    // column 3.
    int column = sendCoding <= 2 ? 0 : sendCoding >= 5 ? 3 : sendCoding - 2;
    int d = Table[fileType][column];
    if (d == Never)
        return std::nullopt;
    return d;
}

std::string SendSizeProblem(int fileType, std::int64_t n) {
    constexpr std::int64_t AddressRange = 0x10000;
    auto tooLarge = [n](std::int64_t most, const char *what) {
        return "die Daten passen nicht in den 16-Bit-Adressraum: " + std::to_string(n) + " Bytes, höchstens " +
               std::to_string(most) + " für " + what;
    };
    // Tested first and for every type, so that adding a header or loader afterwards stays within
    // 32 bits.
    if (n > SendFileLimit)
        return "zu groß zum Senden: " + std::to_string(n) + " Bytes, höchstens " + std::to_string(SendFileLimit);
    switch (fileType) {
    case FileTypeMachine:
        if (n > KCHeaderSize + AddressRange)
            return tooLarge(KCHeaderSize + AddressRange, "ein Maschinenprogramm (128 Bytes Kopf und 64 KiB)");
        break;
    case FileTypeDump:
        // One byte less than the address range, because the dump loads at 0 and its end address
        // equals its size: 65536 would wrap to 0.
        if (n > AddressRange - 1)
            return tooLarge(AddressRange - 1, "einen Speicherabzug (Endadresse 16 Bit)");
        break;
    case FileTypeBasic:
        // The text starts at 0401H (1025), leaving 65536 - 1025 = 64511 bytes, or 64513 with the
        // length word.
        if (n > BasicLengthSize + AddressRange - BasicTextAddress)
            return tooLarge(BasicLengthSize + AddressRange - BasicTextAddress,
                            "ein BASIC-Programm (Längenwort und Text ab 0401H)");
        break;
    case FileTypeZ1013:
        if (n > Z1013HeaderSize + AddressRange)
            return tooLarge(Z1013HeaderSize + AddressRange, "ein Z1013-Programm (32 Bytes Kopf und 64 KiB)");
        break;
    default:
        break;
    }
    return {};
}

} // namespace bandix
