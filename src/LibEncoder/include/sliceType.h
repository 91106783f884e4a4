// Slice types in the numbering of the HEVC slice header (slice_type).
#pragma once

#include <cstdint>

namespace h265_codec {

enum SLICE_TYPE : int32_t {
    B_SLICE = 0,
    P_SLICE = 1,
    I_SLICE = 2,
};

}  // namespace h265_codec
