#include "codings/coding_table.h"

#include <array>

#include "decoders/decoders.h"
#include "encoders/encoders.h"
#include "engine/state.h"

namespace bandix {
namespace {

// The leader tones are full waves at 22050 Hz. The KC85 coding has two: the
// KC's own 1050 Hz and the 1200 Hz that emulators' tools and MAME write. The
// ranges lie so far apart that a steady tone meets at most one coding's.
const std::array<Coding, 7> Table = {{
    {CodingAuto, "auto", DetectCoding, 0, nullptr, TextSearching, std::nullopt, {}},
    {CodingKC85, "kc85", ReceiveKC85, CodingKC85, SendKC85, TextKC85, std::nullopt, {{{21, 21}, {18, 19}}}},
    {CodingMPM, "mpm", ReceiveMPM, CodingMPM, SendMPM, TextMPM, std::nullopt, {}},
    {CodingZeppo, "zeppo", ReceiveZeppo, CodingZeppo, SendZeppo, TextZeppo, std::nullopt, {}},
    {CodingZ1013, "z1013", ReceiveZ1013, CodingZ1013, SendZ1013, TextZ1013, false, {{{34, 34}}}},
    {CodingBasicode, "basicode", ReceiveBasicode, CodingBasicode, SendBasicode, TextBasicode, std::nullopt,
     {{{9, 9}}}},
    // "Z1013 (alles)" receives every block as it comes and sends as Z1013;
    // the recognition takes a Z1013 tone for the plain entry.
    {CodingZ1013Whole, "z1013-all", ReceiveZ1013, CodingZ1013, SendZ1013, TextZ1013, true, {}},
}};

} // namespace

std::span<const Coding> Codings() { return Table; }

const Coding *FindCoding(int codingIndex) {
    if (codingIndex < 0 || codingIndex >= static_cast<int>(Table.size()))
        return nullptr;
    return &Table[static_cast<std::size_t>(codingIndex)];
}

const Coding *FindCodingByOption(std::string_view option) {
    for (const Coding &c : Table)
        if (c.option == option)
            return &c;
    return nullptr;
}

TransferRoutine PrepareBuiltInReceive(int codingIndex) {
    const Coding *coding = FindCoding(codingIndex);
    if (!coding)
        return nullptr;
    if (coding->wholeMode)
        Z1013WholeMode = *coding->wholeMode;
    return coding->receive;
}

// The routine lookups that the decoders and encoders declare.
TransferRoutine BuiltInReceiveRoutine(int codingIndex) {
    const Coding *coding = FindCoding(codingIndex);
    return coding ? coding->receive : nullptr;
}

TransferRoutine BuiltInSendRoutine(int sendCoding) {
    const Coding *coding = FindCoding(sendCoding);
    return coding && coding->sendCoding == sendCoding ? coding->send : nullptr;
}

} // namespace bandix
