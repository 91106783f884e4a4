// TNborInfo: what later coding units need to know of one coded 4x4 luma unit
// (split-flag contexts, most probable intra modes, merge and AMVP candidates,
// deblocking strengths and QPs), kept in the CTB cache's neighbour grid and,
// for the CTB row below, in the frame's neighbour line.
#pragma once

#include <cstdint>

#include "mvType.h"

namespace h265_codec {

// Bit fields of the packed word uiInfo.
constexpr int kNborDepthShift = 0;       // 2 bits: CU quadtree depth, 0 (64x64) .. 3 (8x8)
constexpr int kNborPartModeShift = 2;    // 2 bits: 0 2Nx2N, 1 2NxN, 2 Nx2N, 3 NxN
constexpr int kNborInterShift = 4;       // 1 bit: inter-coded CU (bit 5 stays 0)
constexpr int kNborMergeShift = 6;       // 1 bit: merge flag of the CU's result
constexpr int kNborTuLog2Shift = 7;      // 3 bits: log2 transform size, 2 .. 5
constexpr int kNborIntraModeShift = 10;  // 6 bits: intra luma mode; DC (1) for inter CUs
constexpr int kNborRefIdxShift = 16;     // 8 bits: list-0 reference index
constexpr int kNborCbfYShift = 24;       // 1 bit: the covering TU has luma coefficients
constexpr int kNborQpShift = 25;         // 6 bits: the CU's QP
constexpr int kNborCodedShift = 31;      // 1 bit: written by a store (coded and available)

constexpr uint32_t kNborDepthMask = 3u << kNborDepthShift;
constexpr uint32_t kNborPartModeMask = 3u << kNborPartModeShift;
constexpr uint32_t kNborInterBit = 1u << kNborInterShift;
constexpr uint32_t kNborMergeBit = 1u << kNborMergeShift;
constexpr uint32_t kNborTuLog2Mask = 7u << kNborTuLog2Shift;
constexpr uint32_t kNborIntraModeMask = 63u << kNborIntraModeShift;
constexpr uint32_t kNborRefIdxMask = 255u << kNborRefIdxShift;
constexpr uint32_t kNborCbfYBit = 1u << kNborCbfYShift;
constexpr uint32_t kNborQpMask = 63u << kNborQpShift;
constexpr uint32_t kNborCodedBit = 1u << kNborCodedShift;
// A position outside the picture or the CTB's valid extent: DC mode only.
constexpr uint32_t kNborUnavailInfo = 1u << kNborIntraModeShift;  // 1024
constexpr int kNborDcMode = 1;

// Three 32-bit words per 4x4 luma unit.  A record of all zeros is a unit of
// the current CTB that is not coded yet.
struct TNborInfo {
    uint32_t uiInfo;    // packed word, fields above
    MVType mv;          // motion vector of the covering PU (inter CUs only)
    uint32_t uiExtra;   // never written by a store; cleared by the cache load
};
static_assert(sizeof(TNborInfo) == 12, "a neighbour record is three words");

// The packed word's fields, unpacked.
struct TNborFields {
    int depth;
    int partMode;
    bool inter;
    bool merge;
    int tuLog2Size;
    int intraMode;
    int refIdx;
    bool cbfY;
    int qp;
    bool coded;
};

inline uint32_t PackNborInfo(const TNborFields& f) {
    return (uint32_t(f.depth) << kNborDepthShift & kNborDepthMask) |
           (uint32_t(f.partMode) << kNborPartModeShift & kNborPartModeMask) |
           (f.inter ? kNborInterBit : 0u) | (f.merge ? kNborMergeBit : 0u) |
           (uint32_t(f.tuLog2Size) << kNborTuLog2Shift & kNborTuLog2Mask) |
           (uint32_t(f.intraMode) << kNborIntraModeShift & kNborIntraModeMask) |
           (uint32_t(f.refIdx) << kNborRefIdxShift & kNborRefIdxMask) |
           (f.cbfY ? kNborCbfYBit : 0u) | (uint32_t(f.qp) << kNborQpShift & kNborQpMask) |
           (f.coded ? kNborCodedBit : 0u);
}

inline TNborFields UnpackNborInfo(uint32_t w) {
    TNborFields f;
    f.depth = int((w & kNborDepthMask) >> kNborDepthShift);
    f.partMode = int((w & kNborPartModeMask) >> kNborPartModeShift);
    f.inter = (w & kNborInterBit) != 0;
    f.merge = (w & kNborMergeBit) != 0;
    f.tuLog2Size = int((w & kNborTuLog2Mask) >> kNborTuLog2Shift);
    f.intraMode = int((w & kNborIntraModeMask) >> kNborIntraModeShift);
    f.refIdx = int((w & kNborRefIdxMask) >> kNborRefIdxShift);
    f.cbfY = (w & kNborCbfYBit) != 0;
    f.qp = int((w & kNborQpMask) >> kNborQpShift);
    f.coded = (w & kNborCodedBit) != 0;
    return f;
}

inline int NborDepth(uint32_t w) { return int(w & kNborDepthMask); }
inline int NborIntraMode(uint32_t w) { return int((w & kNborIntraModeMask) >> kNborIntraModeShift); }
inline int NborRefIdx(uint32_t w) { return int((w & kNborRefIdxMask) >> kNborRefIdxShift); }
inline int NborQp(uint32_t w) { return int((w & kNborQpMask) >> kNborQpShift); }
inline bool NborIsInter(uint32_t w) { return (w & kNborInterBit) != 0; }
inline bool NborIsSkip(uint32_t w) { return (w & kNborMergeBit) != 0; }
inline bool NborIsCoded(uint32_t w) { return (w & kNborCodedBit) != 0; }

}  // namespace h265_codec
