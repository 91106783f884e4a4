// Intra cost estimate of the rate control's picture analysis: the least SAD
// of a 32x32 quarter of a 64x64 block against seven intra predictions made
// from the source picture's own neighbouring samples.  No reconstruction, no
// signalling cost, no CTB encoder involved.
#pragma once

#include <cstdint>

#include "intraPred.h"
#include "sad.h"

namespace h265_codec {

// pic: the quarter's top-left sample in the source picture (stride
// picStride), read only for the neighbours: the 64 samples left of it (its 32
// rows and 32 below), the above-left corner and the 64 above it (32 above, 32
// above-right).  left / top nonzero when that side exists; a missing side is
// 128.  block: the quarter in a 64-stride copy; pred: 32x32 scratch of stride
// 32 (both strides are fixed at those values whatever the arguments say).
// Tries planar, DC, 2, 10, 18, 26 and 34 in this order; returns the least SAD
// (the first of equal ones).
uint32_t DecideBestIntraModeRC(uint8_t* pic, int32_t picStride, uint8_t* block, int32_t blockStride, uint8_t* pred,
                               int32_t predStride, int32_t left, int32_t top);

// One mode: predicts the 32x32 block of `mode` into pred (stride 32, edge
// filters on) from the line around centre and keeps it in best / bestMode
// when its SAD (block stride 64) is strictly lower.
void CalcModeCost(int8_t mode, uint8_t* block, int32_t blockStride, uint8_t* pred, int32_t predStride,
                  uint8_t* centre, IntraPredFunc predictor, SadFunc sad, uint32_t& best, int32_t& bestMode);

}  // namespace h265_codec
