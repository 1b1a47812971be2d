/*
 * Splits a tape image held in memory into files of numbered 128-byte blocks, and turns such files
 * back into image bytes, plain data or send records. ReadTap fills a TapContents, whose problem
 * TapProblemText puts into words; its TapFile values are what the describing and writing functions
 * take. Block numbers are carried as stored, except that NumberAsKC85Encoder makes them from plain
 * data and TapSendRecords may set a file's last one to FF. No state is kept between calls: inputs
 * stay unchanged and results are returned by value.
 */
#include "files/tap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoders/header_analysis.h"
#include "engine/texts.h"
#include "files/kc_files.h"

namespace bandix {
namespace {

constexpr std::uint8_t EndBlock = 0xFF;
// A block that begins like a signature but is none: a damaged signature.
constexpr std::size_t SignatureStemSize = 8;   // "\xC3KC-TAPE"

// The size test comes first, so a signature cut off by the end of the bytes gives false and memcmp
// stays within the buffer. length must not exceed TapSignatureSize; a smaller one compares only
// the beginning.
bool SignatureAt(const std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t length) {
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, TapSignature.data(), length) == 0;
}

std::string Hex(std::size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%zX", value);
    return text;
}

} // namespace

bool HasTapSignature(const std::vector<std::uint8_t> &bytes) { return SignatureAt(bytes, 0, TapSignatureSize); }

TapContents ReadTap(const std::vector<std::uint8_t> &bytes) {
    TapContents out;
    if (bytes.empty()) {
        out.problem = TapProblem::NoFiles;
        return out;
    }
    if (!HasTapSignature(bytes)) {
        out.problem = TapProblem::NoSignature;
        return out;
    }
    std::vector<TapFile> files;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Matches at offset 0, because HasTapSignature held above; so files has an entry before
        // files.back() is used below.
        if (SignatureAt(bytes, at, TapSignatureSize)) {
            files.emplace_back();
            at += TapSignatureSize;
            continue;
        }
        // Must follow the full comparison, since an intact signature matches the stem too. A block
        // numbered C3 is still read as a block unless its data begin with "KC-TAPE".
        if (SignatureAt(bytes, at, SignatureStemSize)) {
            out.problem = TapProblem::BadSignature;
            out.problemOffset = at;
            break;
        }
        // Example: 195 bytes are a signature (16), one block (129) and 50 more; at is then 145,
        // and 50 is reported as truncatedBytes.
        if (bytes.size() - at < TapBlockSize) {
            out.problem = TapProblem::TruncatedBlock;
            out.problemOffset = at;
            out.truncatedBytes = bytes.size() - at;
            break;
        }
        TapBlock block;
        block.number = bytes[at];
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1), TapBlockData, block.data.begin());
        files.back().blocks.push_back(block);
        at += TapBlockSize;
    }
    // Also runs after a problem, so the complete blocks in front of the damage are returned with
    // it.
    for (auto &file : files)
        if (!file.blocks.empty())
            out.files.push_back(std::move(file));
    // An earlier problem is kept: a signature with only 50 bytes behind it reports TruncatedBlock,
    // not NoFiles.
    if (out.problem == TapProblem::None && out.files.empty())
        out.problem = TapProblem::NoFiles;
    return out;
}

std::string TapProblemText(const TapContents &contents) {
    switch (contents.problem) {
    case TapProblem::None:
        return {};
    case TapProblem::NoSignature:
        return "keine KC-TAPE-Datei: die Kennung „KC-TAPE by AF.“ fehlt am Anfang";
    case TapProblem::BadSignature:
        return "die Kennung der " + std::to_string(contents.files.size() + 1) + ". Datei (bei Byte " +
               Hex(contents.problemOffset) + "H) ist beschädigt";
    case TapProblem::TruncatedBlock:
        return "der letzte Block ist unvollständig (" + std::to_string(contents.truncatedBytes) + " von " +
               std::to_string(TapBlockSize) + " Bytes, bei Byte " + Hex(contents.problemOffset) + "H)";
    case TapProblem::NoFiles:
        return "die TAP-Datei enthält keine Datei (keinen einzigen Block)";
    }
    return {};
}

// A file without blocks gives the bare signature, which ReadTap drops again.
std::vector<std::uint8_t> FormatTapFile(const TapFile &file) {
    std::vector<std::uint8_t> out(TapSignature.begin(), TapSignature.end());
    out.reserve(TapSignatureSize + file.blocks.size() * TapBlockSize);
    for (const auto &block : file.blocks) {
        out.push_back(block.number);
        out.insert(out.end(), block.data.begin(), block.data.end());
    }
    return out;
}

// The size is a multiple of 128: filler behind the program in the last block is included, as
// blocks carry no length of their own.
std::vector<std::uint8_t> TapFileData(const TapFile &file) {
    std::vector<std::uint8_t> out;
    out.reserve(file.blocks.size() * TapBlockData);
    for (const auto &block : file.blocks)
        out.insert(out.end(), block.data.begin(), block.data.end());
    return out;
}

TapFile NumberAsKC85Encoder(const std::vector<std::uint8_t> &data) {
    // The encoder's block buffer keeps what it held behind a short read.
    TapFile file;
    TapBlock block;
    block.number = 1;
    bool first = true;
    std::size_t pos = 0;
    for (bool last = false; !last;) {
        std::size_t count = std::min(TapBlockData, data.size() - pos);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), count, block.data.begin());
        pos += count;
        // 300 bytes give blocks 01, 02 and FF; the last takes 44 new bytes, and its bytes 44 to
        // 127 are still those of block 02. As the first block cannot be the last, 128 bytes give
        // 01 and then FF with the same data again. A 255th block has reached FF by counting and
        // does not end the loop: 32640 bytes give 256 blocks, the last two both numbered FF.
        if ((count < TapBlockData || pos == data.size()) && !first && block.number != EndBlock) {
            last = true;
            block.number = EndBlock;
        }
        file.blocks.push_back(block);
        ++block.number;
        first = false;
    }
    return file;
}

TapFileInfo DescribeTapFile(const TapFile &file) {
    TapFileInfo info;
    if (file.blocks.empty())
        return info;
    const std::uint8_t *h = file.blocks.front().data.data();
    char name[32] = {};
    FormatKCName(name, h);
    std::string sanitized = name;
    SanitizeFileName(sanitized);
    info.nameUtf8 = Cp1252ToUtf8(sanitized);
    info.bytes = static_cast<std::int32_t>(file.blocks.size() * TapBlockData);
    info.firstNumber = file.blocks.front().number;
    info.lastNumber = file.blocks.back().number;
    for (std::size_t i = 1; i < file.blocks.size(); ++i) {
        // The cast wraps, so 00 after FF is in sequence. 01, 02, FF passes through lastFF, while
        // 01, FF, 03 does not, because that FF is not the last block.
        std::uint8_t expected = static_cast<std::uint8_t>(file.blocks[i - 1].number + 1);
        bool lastFF = i + 1 == file.blocks.size() && file.blocks[i].number == EndBlock;
        if (file.blocks[i].number != expected && !lastFF)
            info.numbersInSequence = false;
    }
    // The same decisions as the analysis of a received header; a header
    // that says neither kind leaves the file's kind as it is.
    const KCHeaderClass c = ClassifyKCHeader(h);
    if (c.kind == KCHeaderKind::BasicWithLength || c.kind == KCHeaderKind::Basic) {
        info.fileType = FileTypeBasic;
        if (c.kind == KCHeaderKind::BasicWithLength)
            info.announced = c.announced;
    } else if (c.kind == KCHeaderKind::Machine) {
        info.fileType = FileTypeMachine;
        info.load = c.load;
        info.end = c.end;
        // start stays empty when the header counts only two addresses, so a caller can tell a
        // program without a start address from one that starts at 0.
        if (c.addresses > 2)
            info.start = c.start;
        info.announced = c.announced;
    }
    return info;
}

std::vector<std::uint8_t> TapSendRecords(const std::vector<TapFile> &files, TapNumbers numbers) {
    std::vector<std::uint8_t> out;
    for (const auto &file : files)
        for (std::size_t i = 0; i < file.blocks.size(); ++i) {
            // Blocks 01, 02, 03 go out under EndWithFF as 1 01, 0 02 and 0 FF, each followed by
            // its data: 390 bytes. i restarts with each file, so every file with blocks gets its
            // own flag 1 and its own end.
            const bool endBlock = numbers == TapNumbers::EndWithFF && i > 0 && i + 1 == file.blocks.size();
            out.push_back(i == 0 ? 1 : 0);
            out.push_back(endBlock ? EndBlock : file.blocks[i].number);
            out.insert(out.end(), file.blocks[i].data.begin(), file.blocks[i].data.end());
        }
    return out;
}

} // namespace bandix
