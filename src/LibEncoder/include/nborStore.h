// Neighbour stores: when the mode decision has chosen a coding unit, one of
// these functions writes the neighbour records (TNborInfo) of the CU's right
// column and bottom row of 4x4 units into the CTB cache's grid - the only
// units that later CUs of the CTB, and the CTB row below, look at.  One
// function per CU size, prediction kind, partition and transform depth, so
// that no size test runs per CU.
#pragma once

#include <cstdint>

#include "CtbDefine.h"

namespace h265_codec {

typedef void (*StoreNborFunc)(TCodingUnit* cu);

// Intra CUs: index log2 CU size - 3, plus 4 for the NxN partition of 8x8 CUs.
extern const StoreNborFunc g_encStoreNborFuncsIntra[5];
// Inter CUs: index 5 * log2 CU size - log2 TU size - 12, plus 16 for B
// slices.  Only the P-slice entries of sizes the encoder uses are filled;
// the rest are null.
extern const StoreNborFunc g_encStoreNborFuncsInter[32];
// For partition modes 2Nx2N, 2NxN and Nx2N: the PU covering each quadrant of
// the CU (top-left, top-right, bottom-left, bottom-right).
extern const int8_t g_iPuIdx[12];

void StoreNborIntra_8x8_2Nx2N(TCodingUnit* cu);
void StoreNborIntra_16x16_2Nx2N(TCodingUnit* cu);
void StoreNborIntra_32x32_2Nx2N(TCodingUnit* cu);
void StoreNborIntra_64x64_2Nx2N(TCodingUnit* cu);
void StoreNborIntra_8x8_NxN(TCodingUnit* cu);

// The template argument is the transform depth below the CU.
template <int TuDepth> void StoreNborInterP_8x8(TCodingUnit* cu);
template <int TuDepth> void StoreNborInterP_16x16(TCodingUnit* cu);
template <int TuDepth> void StoreNborInterP_32x32(TCodingUnit* cu);
template <int TuDepth> void StoreNborInterP_64x64(TCodingUnit* cu);

}  // namespace h265_codec
