#pragma once
#include <cstdint>

namespace bandix {

inline constexpr int WaveBufferSamples = 4096;

// One audio buffer circulating between the transfer task and its endpoint.
struct WaveBuffer {
    std::uint32_t dwBufferLength = WaveBufferSamples;  // samples to play/write
    std::uint32_t dwBytesRecorded = 0;                 // valid samples received
    std::uint8_t samples[WaveBufferSamples] = {};
    char status[32] = {};                              // send: text shown when played
    void *device = nullptr;                            // free for the device endpoint
};

} // namespace bandix
