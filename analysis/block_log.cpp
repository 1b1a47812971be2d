/*
 * Gathers block reads through a static observer: the constructor publishes the object before it
 * installs the observer, the destructor removes the observer before it clears the pointer, and a
 * mutex guards the list between the thread that reports and the thread that fetches.
 */
#include "analysis/block_log.h"

#include <atomic>

namespace bandix::cli {
namespace {

// Set and cleared by the main thread between transfers, read in the transfer task.
std::atomic<BlockLog *> ActiveLog{nullptr};

} // namespace

BlockLog::BlockLog() {
    ActiveLog = this;
    SetBlockReadObserver(&BlockLog::Record);
}

BlockLog::~BlockLog() {
    SetBlockReadObserver(nullptr);
    ActiveLog = nullptr;
}

void BlockLog::Record(const BlockRead &block) {
    BlockLog *log = ActiveLog;
    if (!log)
        return;
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->blocks_.push_back(block);
}

std::vector<BlockRead> BlockLog::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<BlockRead> out;
    // The swap leaves the log empty, so the next call returns just the later blocks.
    out.swap(blocks_);
    return out;
}

std::vector<BlockRead> BlockLog::peek() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

std::vector<BlockRead> AcceptedBlocks(const std::vector<BlockRead> &blocks) {
    std::vector<BlockRead> out;
    for (const auto &b : blocks)
        if (b.Accepted)
            out.push_back(b);
    return out;
}

} // namespace bandix::cli
