// Results of the container writer's coding calls and of the codec adapters
// beneath it: an unsigned 64-bit value with the status in the high 32 bits
// and a byte count in the low 32 bits.
#pragma once

#include <cstdint>

// Statuses of the coding calls.
enum : uint32_t {
    ZOLVEX_STATUS_OK = 0,
    ZOLVEX_STATUS_BUFFER_TOO_SMALL = 1,  // count = bytes the container needs
    ZOLVEX_STATUS_ERROR = 2,
    ZOLVEX_STATUS_ENCODER_FAILED = 5,    // x265 failed to code a picture
};

inline uint64_t ZolvexMakeResult(uint32_t status, uint32_t count) {
    return (uint64_t(status) << 32) | count;
}
inline uint32_t ZolvexResultStatus(uint64_t result) { return uint32_t(result >> 32); }
inline uint32_t ZolvexResultCount(uint64_t result) { return uint32_t(result); }
