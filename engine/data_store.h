// The transfer data buffer: one growable byte store per transfer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bandix {

extern std::int32_t DataSize;   // valid bytes of a send
extern std::int32_t DataPos;    // next byte to read (send) / append (receive)

// Creates the store with `bytes` capacity (contents undefined unless zeroFill).
// False when the memory cannot be had (the engine's memory limit included).
bool CreateDataStore(std::size_t bytes, bool zeroFill = false);
void ReleaseDataStore();
// The last receive ended because the store could not grow (its 2 GiB limit,
// the memory limit, or no memory): text 116, not a recording that ended.
// Cleared by CreateDataStore.
bool DataStoreRanOut();
bool DataStoreExists();
std::uint8_t *DataStoreBytes();          // nullptr when no store exists
std::size_t DataStoreCapacity();

std::int32_t DataRemaining();
std::int16_t ReadDataBlock(void *dest, std::int16_t count);
// Ends the transfer as a failure when the store cannot grow.
void AppendDataBlock(const void *src, std::int16_t count);

// Memory the engine may hold at once (data store and wave buffers), for tests
// that inject an allocation failure. SIZE_MAX: no limit.
void SetEngineMemoryLimit(std::size_t bytes);
std::size_t EngineMemoryInUse();
// Accounts an allocation against the limit; false when it would exceed it.
bool ReserveEngineMemory(std::size_t bytes);
void ReturnEngineMemory(std::size_t bytes);

} // namespace bandix
