// Gathering of the 4N + 1 intra reference samples of an N x N block, with
// unavailable neighbours substituted as a decoder does.
//
// The array is addressed through its centre c: c[0] is the corner,
// c[1..2N] the row above and above-right, c[-1..-2N] the left and
// below-left column top to bottom.
#pragma once

#include <cstdint>

namespace h265_codec {

// (top, left, leftStride, topLeft, centre, N, belowLeftCount, aboveRightCount)
typedef void (*IntraPredLoadRefFunc)(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                     uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);

// Availability bits of the table index.
enum : int {
    INTRA_AVAIL_BELOW_LEFT = 1,
    INTRA_AVAIL_LEFT = 2,
    INTRA_AVAIL_TOP = 4,
    INTRA_AVAIL_ABOVE_RIGHT = 8,
};

// Indexed by the availability bits; combinations that cannot occur (below-left
// without left, above-right without top) are null.
extern const IntraPredLoadRefFunc g_IntraPredLoadRefFunction[16];

void IntraPredLoadRefNoneAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                 uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefLeftAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                 uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefLeftLBAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                   uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefTopAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefTopTRAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                  uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefLeftTopAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                    uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefLeftLBTopAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                      uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefLeftTopTRAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                      uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);
void IntraPredLoadRefAllAvaible(uint8_t* top, uint8_t* left, int32_t leftStride, uint8_t* topLeft,
                                uint8_t* centre, int32_t N, int32_t nBelowLeft, int32_t nAboveRight);

}  // namespace h265_codec
