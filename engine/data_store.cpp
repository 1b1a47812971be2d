/*
 * Holds the bytes of a transfer in one heap block and moves a shared position through it: reads
 * copy out and appends copy in, both advancing DataPos. Creating or releasing the store leaves
 * DataPos and DataSize as they were, so they have to be set separately. Memory for the store is
 * booked against an atomic total before it is allocated, and returned on release or when the
 * allocation fails. The store may be created or released only while no transfer task is alive.
 */
#include "engine/data_store.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/state.h"
#include "engine/transfer.h"

namespace bandix {

std::int32_t DataSize = 0;
std::int32_t DataPos = 0;

namespace {
std::unique_ptr<std::uint8_t[]> Store;
std::size_t StoreCapacity = 0;
std::atomic<std::size_t> MemoryLimit{SIZE_MAX};
std::atomic<std::size_t> MemoryInUse{0};
std::atomic<bool> StoreRanOut{false};

// A block of `bytes`, or nothing when the memory cannot be had.
std::unique_ptr<std::uint8_t[]> AllocateBlock(std::size_t bytes) {
    if (!ReserveEngineMemory(bytes))
        return nullptr;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[bytes ? bytes : 1]);
    if (!block)
        ReturnEngineMemory(bytes);
    return block;
}
} // namespace

void SetEngineMemoryLimit(std::size_t bytes) { MemoryLimit.store(bytes); }
std::size_t EngineMemoryInUse() { return MemoryInUse.load(); }

bool ReserveEngineMemory(std::size_t bytes) {
    std::size_t used = MemoryInUse.load();
    // A failed exchange reloads `used`, so the limit is tested again with the current total.
    // Subtracting from the limit avoids a sum that could wrap: with a limit of 100 and 60 in use,
    // 40 more are granted and 41 refused.
    do {
        if (bytes > MemoryLimit.load() || used > MemoryLimit.load() - bytes)
            return false;
    } while (!MemoryInUse.compare_exchange_weak(used, used + bytes));
    return true;
}

void ReturnEngineMemory(std::size_t bytes) { MemoryInUse.fetch_sub(bytes); }

bool CreateDataStore(std::size_t bytes, bool zeroFill) {
    assert(!TransferTaskAlive() && "the data store belongs to the transfer while it runs");
    ReleaseDataStore();
    StoreRanOut.store(false);
    // The previous store is already gone at this point, so a failure leaves no store rather than
    // the old one.
    auto block = AllocateBlock(bytes);
    if (!block)
        return false;
    if (zeroFill)
        std::memset(block.get(), 0, bytes);
    Store = std::move(block);
    StoreCapacity = bytes;
    return true;
}

void ReleaseDataStore() {
    assert(!TransferTaskAlive() && "the data store belongs to the transfer while it runs");
    // StoreCapacity is also the amount booked, so it must be returned before it is cleared below.
    if (Store) {
        Store.reset();
        ReturnEngineMemory(StoreCapacity);
    }
    StoreCapacity = 0;
}

bool DataStoreRanOut() { return StoreRanOut.load(); }

bool DataStoreExists() { return Store != nullptr; }
std::uint8_t *DataStoreBytes() { return Store.get(); }
std::size_t DataStoreCapacity() { return StoreCapacity; }

std::int32_t DataRemaining() {
    if (TransferMode.load(std::memory_order_relaxed) == ModeSend)
        return DataSize - DataPos;
    // Outside a send this is the append position, not the room that is left.
    return DataPos;
}

std::int16_t ReadDataBlock(void *dest, std::int16_t count) {
    std::int32_t remaining = DataSize - DataPos;
    std::int32_t n = count;
    if (n > remaining)
        n = remaining;
    // Never beyond the store, whatever DataSize claims.
    std::int64_t stored = static_cast<std::int64_t>(StoreCapacity) - DataPos;
    if (n > stored)
        n = static_cast<std::int32_t>(stored);
    // Callers see the end of the data as 0; `dest` is then left untouched.
    if (n <= 0 || !Store || DataPos < 0)
        return 0;
    std::memcpy(dest, Store.get() + DataPos, static_cast<std::size_t>(n));
    DataPos += n;
    return static_cast<std::int16_t>(n);
}

void AppendDataBlock(const void *src, std::int16_t count) {
    if (count <= 0)
        return;
    // The code below relies on EndTransfer not returning, here and in the other failure branches.
    if (!Store || DataPos < 0)
        EndTransfer(0);
    // Added in 64 bits, since a position near INT32_MAX plus `count` would overflow before the
    // limit check.
    std::int64_t needed = static_cast<std::int64_t>(DataPos) + count;
    if (needed > static_cast<std::int64_t>(StoreCapacity)) {
        if (needed > INT32_MAX) {
            StoreRanOut.store(true);
            EndTransfer(0);
        }
        // Twice the capacity; a store smaller than one block doubles until
        // the block fits.
        std::size_t grown = StoreCapacity ? StoreCapacity : 1;
        // For example, a capacity of 100 with 250 bytes needed grows to 200, then 400.
        do
            grown *= 2;
        while (static_cast<std::int64_t>(grown) < needed);
        // A resize: only the growth counts against the memory limit.
        if (!ReserveEngineMemory(grown - StoreCapacity)) {
            StoreRanOut.store(true);
            EndTransfer(0);
        }
        // Nothing with a destructor may be alive when EndTransfer leaves: a
        // plug-in's transfer leaves by longjmp.
        std::uint8_t *grownBytes = new (std::nothrow) std::uint8_t[grown];
        if (!grownBytes) {
            ReturnEngineMemory(grown - StoreCapacity);
            StoreRanOut.store(true);
            EndTransfer(0);
        }
        std::unique_ptr<std::uint8_t[]> block(grownBytes);
        // Only the bytes before DataPos are carried over; the rest of the grown store is undefined
        // until appended to.
        std::memcpy(block.get(), Store.get(),
                    std::min(static_cast<std::size_t>(DataPos), StoreCapacity));
        Store = std::move(block);
        StoreCapacity = grown;
    }
    std::memcpy(Store.get() + DataPos, src, static_cast<std::size_t>(count));
    DataPos += count;
}

} // namespace bandix
