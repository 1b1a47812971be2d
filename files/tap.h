// KC emulator tape images ("KC-TAPE" files): per file a 16-byte signature,
// then its blocks, each one byte block number and 128 data bytes, with the
// numbers as they were on tape. Several files may follow one another.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoders/tape_blocks.h"

namespace bandix {

inline constexpr std::size_t TapSignatureSize = 16;
inline constexpr std::string_view TapSignature{"\xC3KC-TAPE by AF. ", TapSignatureSize};
inline constexpr std::size_t TapBlockData = 128;
inline constexpr std::size_t TapBlockSize = 1 + TapBlockData;

struct TapBlock {
    std::uint8_t number = 0;
    std::array<std::uint8_t, TapBlockData> data{};
};

struct TapFile {
    std::vector<TapBlock> blocks;
};

// Why a tape image cannot be used as it is.
enum class TapProblem {
    None,
    NoSignature,      // the bytes do not begin with the signature
    BadSignature,     // a later signature is damaged
    TruncatedBlock,   // the last block is shorter than 129 bytes
    NoFiles,          // no file with at least one block
};

struct TapContents {
    std::vector<TapFile> files;   // every complete block, files without blocks left out
    TapProblem problem = TapProblem::None;
    std::size_t problemOffset = 0;   // byte offset of the damaged signature or the short block
    std::size_t truncatedBytes = 0;  // bytes of the short last block
};

// True when the bytes begin with the signature.
bool HasTapSignature(const std::vector<std::uint8_t> &bytes);
// Reads a tape image. Files that hold no block are left out; a damaged
// signature behind the first or a short last block ends the reading there.
TapContents ReadTap(const std::vector<std::uint8_t> &bytes);
// The German description of a problem ("" for None).
std::string TapProblemText(const TapContents &contents);

// One file of a tape image: its signature and blocks.
std::vector<std::uint8_t> FormatTapFile(const TapFile &file);

// The data of a file as a KC85 receive stores them: the 128 bytes of every
// block, in order.
std::vector<std::uint8_t> TapFileData(const TapFile &file);

// Blocks from data as the KC85 standard encoder numbers them: 01, 02, ...,
// the block that completes the data numbered FF (never the first), a short
// last block filled up with zeros.
TapFile NumberAsKC85Encoder(const std::vector<std::uint8_t> &data);

// What the first block of a file in a tape image says about it.
struct TapFileInfo {
    int fileType = 1;                      // 1 machine program, 3 BASIC program
    std::string nameUtf8;                  // name and type from the header
    std::optional<std::uint16_t> load, end, start;
    std::optional<std::int32_t> announced; // bytes the header announces (with the header)
    std::int32_t bytes = 0;                // bytes in the blocks
    std::uint8_t firstNumber = 0, lastNumber = 0;
    bool numbersInSequence = true;         // each block numbered one more than the one before
                                           // (a last block FF counts as in sequence)
};
TapFileInfo DescribeTapFile(const TapFile &file);

// How the blocks of a tape image are numbered when it is sent.
enum class TapNumbers {
    // The image's numbers, but the last block of every file numbered FF, as
    // the machines' own SAVE ends a file (a KC87 waits for it before it
    // starts the program). A file of one block keeps its header's number.
    EndWithFF,
    // Exactly the numbers the image holds.
    AsInImage,
};

// Records of the store that the tape image send routines read: per block a
// flag byte (1 for the first block of a file, 0 otherwise), the number and
// the 128 data bytes.
// (TapSendRecordSize, encoders/tape_blocks.h.)
static_assert(TapSendRecordSize == 2 + TapBlockData);
std::vector<std::uint8_t> TapSendRecords(const std::vector<TapFile> &files, TapNumbers numbers);

} // namespace bandix
