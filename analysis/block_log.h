// The blocks that the decoders read during one or more transfers, as the
// block progress line decided on them.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "decoders/block_progress.h"

namespace bandix::cli {

// Collects every block read while it lives (one at a time: it installs the
// block progress line's observer and removes it again).
class BlockLog {
public:
    BlockLog();
    ~BlockLog();
    BlockLog(const BlockLog &) = delete;
    BlockLog &operator=(const BlockLog &) = delete;

    // The blocks read since the last call, in order.
    std::vector<BlockRead> take();
    // The blocks read since the last take, which stay.
    std::vector<BlockRead> peek();

private:
    static void Record(const BlockRead &block);
    std::mutex mutex_;
    std::vector<BlockRead> blocks_;
};

// Blocks that were accepted (">" or "!").
std::vector<BlockRead> AcceptedBlocks(const std::vector<BlockRead> &blocks);

} // namespace bandix::cli
