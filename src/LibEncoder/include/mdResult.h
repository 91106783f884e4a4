// The result record of one mode trial of a coding unit and its coded-block
// flags.  Every CU has two; a trial fills the one at pTmpMdRt and swaps it
// with pBestMdRt when it is cheaper, so results are never copied.
#pragma once

#include <cstdint>
#include <cstring>

namespace h265_codec {

struct TTransUnit;

// Coded-block flags of one CU result, one bit per transform unit at the TU's
// cbf bit (TTransUnit ucCbfShift / usCbfMask).  The record is also handled as
// one 64-bit word: cleared with one store, and nonzero exactly when the CU
// codes a residual.  usUnused stays 0.
struct alignas(8) CbfType {
    uint16_t cbfY;
    uint16_t cbfU;
    uint16_t cbfV;
    uint16_t usUnused;
};
static_assert(sizeof(CbfType) == 8, "the coded-block flags are one 64-bit word");

inline uint64_t CbfWord(const CbfType& c) {
    uint64_t w;
    memcpy(&w, &c, sizeof(w));
    return w;
}
inline void ClearCbf(CbfType& c) {
    const uint64_t zero = 0;
    memcpy(&c, &zero, sizeof(zero));
}

struct TMdResult {
    uint8_t bMergeFlag;  // 1: skip CU (cu_skip_flag 1, merge index in the 2Nx2N PU)
    union {
        uint8_t bPuMergeFlag;  // merge_flag of the 2Nx2N PU of a non-skip inter CU
        uint8_t bMergeNoSkip;  // the same byte under the syntax writer's name
    };
    uint8_t bInterFlag;         // 1 inter, 0 intra
    uint8_t ucPartMode;         // 0 2Nx2N, 3 NxN (8x8 intra only)
    uint8_t ucTuLog2Size;       // log2 size of the luma TUs of the chosen TU depth
    int8_t pingpangIdx;         // ping-pong set of the luma result, -1: in the CU's buffers
    int8_t pingpangChromaIdx;   // the same for chroma (inter results use pingpangIdx)
    CbfType cbf;
    TTransUnit* pTuByDepth[3];  // this record's TU tree, depths 0 (1 TU), 1 (4), 2 (16)
};

}  // namespace h265_codec
