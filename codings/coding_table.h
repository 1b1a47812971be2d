// The built-in codings, one row each: what every part of the house needs to
// know about a coding is here, by its index in the coding list (CodingIndex).
// Adding a coding is adding a row (and its routines, texts and list entry).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/texts.h"
#include "engine/transfer.h"

namespace bandix {

// The coding list's built-in entries; plug-ins follow from FirstPluginIndex.
enum : int {
    CodingAuto = 0,         // "automatische Erkennung"
    CodingKC85 = 1,         // "KC85/1..4, KC87"
    CodingMPM = 2,          // "Turbolader MPM"
    CodingZeppo = 3,        // "Turbolader Zeppo"
    CodingZ1013 = 4,        // "Z1013"
    CodingBasicode = 5,     // "BASICODE"
    CodingZ1013Whole = 6,   // "Z1013 (alles)"
    FirstPluginIndex = 7,
};

// A range of full-wave lengths in samples at 22050 Hz; empty where longest
// is below shortest.
struct ToneRange {
    std::int16_t shortest = 0;
    std::int16_t longest = -1;
};

struct Coding {
    int index;                 // in the coding list
    std::string_view option;   // bandix-cli's name (-c)
    TransferRoutine receive;
    // The send coding the entry sends with (1..5, the index of the row whose
    // routine sends); 0: chosen by the kind of the file (SendCodingFor).
    int sendCoding;
    TransferRoutine send;      // nullptr where the send coding decides
    TextNumber statusText;     // what the status line shows while it runs
    // Z1013WholeMode for a receive with this entry; unset: left as it is.
    std::optional<bool> wholeMode;
    // The leader tones by which the automatic recognition chooses this entry:
    // a steady tone overlapping one of them runs `receive`. Empty for the
    // entries it never chooses.
    std::array<ToneRange, 2> leaderTones{};
};

// Every built-in coding, in list order (row i has index i).
std::span<const Coding> Codings();
// The row of a built-in coding index; nullptr for any other index.
const Coding *FindCoding(int codingIndex);
// The row of an option name (exactly as written in the table); nullptr if none.
const Coding *FindCodingByOption(std::string_view option);

// Prepares the records for a receive with a built-in coding (Z1013WholeMode)
// and returns its routine; nullptr for any other index.
TransferRoutine PrepareBuiltInReceive(int codingIndex);

} // namespace bandix
