// Result codes of the encoder library.  Every fallible call returns one of
// these as an unsigned 32-bit value; 0 is success.
#pragma once

#include <cstdint>

namespace h265_codec {

constexpr uint32_t H265_OK = 0;
// Generic failure or bad argument.
constexpr uint32_t H265_ERR_FAIL = 0x80000001u;
// A growing buffer could not be enlarged.
constexpr uint32_t H265_ERR_BUF_GROW = 0x80000002u;
// An allocation failed or a required pointer was null.
constexpr uint32_t H265_ERR_NO_MEM = 0x80000003u;
// A reference picture named by the reference picture set is missing.
constexpr uint32_t H265_ERR_REF_MISSING = 0x80000007u;

}  // namespace h265_codec
