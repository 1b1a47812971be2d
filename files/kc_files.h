// The layouts of the home computers' files and tape headers, the name
// conversion from PC names to KC header names, and the rules that tie a file's
// kind to the coding it is sent in.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codings/kc_header.h"
#include "engine/file_kinds.h"

namespace bandix {

// KCHeader, BasicFile, BasicHeader: codings/kc_header.h.

// Z1013Header: 32 bytes in front of a Z1013 program (header save).
inline constexpr int Z1013HeaderSize = 32;
inline constexpr int Z1013LoadOffset = 0;
inline constexpr int Z1013EndOffset = 2;        // inclusive: the last byte's address
inline constexpr int Z1013StartOffset = 4;
inline constexpr int Z1013FileTypeOffset = 12;
inline constexpr int Z1013MarkerOffset = 13;    // 0xD3 0xD3 0xD3
inline constexpr int Z1013NameOffset = 16;
inline constexpr int Z1013NameWidth = 16;
inline constexpr std::uint8_t Z1013MarkerByte = 0xD3;
inline constexpr std::uint8_t Z1013StartableType = 'C';

// ZeppoStream: the loader (its KCHeader and 128 bytes of code at 0xB870),
// then the program bytes.
inline constexpr int ZeppoLoaderSize = 256;
inline constexpr int ZeppoBeginOffset = 0x80;       // 0x21 machine program, 0x11 BASIC
inline constexpr int ZeppoLoadFieldOffset = 0x81;   // BASIC: the end address
inline constexpr int ZeppoEndFieldOffset = 0x84;
inline constexpr int ZeppoCountOffset = 0xA8;
inline constexpr int ZeppoCheckOffset = 0xD8;
inline constexpr int ZeppoJumpOffset = 0xE0;        // 0xC3 + start address, if any
inline constexpr int ZeppoBasicBeginOffset = 0x70;  // the BASIC beginning, 10 bytes
inline constexpr int ZeppoBasicBeginWidth = 10;
inline constexpr std::uint8_t ZeppoMachineBegin = 0x21;
inline constexpr std::uint8_t Z80Jump = 0xC3;
extern const std::array<std::uint8_t, ZeppoLoaderSize> ZeppoLoader;

// ReadWord, WriteWord: codings/kc_header.h.

// One PC character (code page 1252) to its KC character.
std::uint8_t MapPCChar(std::uint8_t c);

// Writes the 11-byte name field of a KC header at dest from the file name
// (code page 1252, a directory part is skipped) and the chosen file type.
// Returns true when it wrote a BasicHeader (marker and name).
bool FillKCName(std::uint8_t *dest, std::string_view pathCp1252, int fileType);

// Replaces each of " < | > : \ / by '_' in place (terminated text).
void SanitizeFileName(char *text);
void SanitizeFileName(std::string &text);

// The send coding: CodingIndex unless 0 (then 4 for a Z1013 program, 5 for a
// BASICODE text, else 1); "Z1013 (alles)" (6) sends as Z1013 (4).
int SendCoding();
int SendCodingFor(int codingIndex, int fileType);   // the same, pure

// The coding list entry that a file type allows (the coding switch): the
// index unchanged or the one it is switched to.
int SwitchedCodingIndex(int fileType, int codingIndex);

// The size change D: bytes by which the data to send are longer than the
// file, for a file type and a send coding; nullopt where the coding switch
// never lets the pair occur.
std::optional<int> SizeChange(int fileType, int sendCoding);

// The most bytes a file may hold to be sent (the data store's limit, with
// room for the header or loader that the send puts in front).
inline constexpr std::int64_t SendFileLimit = 2147483647 - 512;

// Why a file of this kind and size cannot go on tape (German, for message
// 105), or "" when it can: its data must fit the 16-bit address range of the
// home computers (a memory dump at most 65 535 bytes, a machine or Z1013
// program 64 KiB behind its header, a BASIC text up to 0xFFFF from 0401H on);
// a BASICODE text or raw data has no addresses but the store's limit.
std::string SendSizeProblem(int fileType, std::int64_t fileBytes);

} // namespace bandix
