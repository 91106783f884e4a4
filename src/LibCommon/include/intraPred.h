// Intra predictors: planar, DC and the 33 angular modes for N x N blocks,
// N = 4..32, reading the reference array of intraRef.h through its centre.
// The boundary filters of DC, mode 10 and mode 26 are applied when the filter
// flag is set and N < 32 (luma); chroma callers clear the flag.
#pragma once

#include <cstdint>

#include "cpuDetect.h"

namespace h265_codec {

// (dst, dstStride, reference centre, mode 0..34, log2N 2..5, filter)
typedef void (*IntraPredFunc)(uint8_t* dst, int32_t dstStride, uint8_t* ref, int32_t mode, int32_t log2N,
                              bool filter);

// [plane 0 luma / 1 chroma][log2N - 2][mode]
extern IntraPredFunc g_IntraPredFunction[2][4][35];

// Portable kernels everywhere, then SSSE3 kernels when cpu.bSSSE3 is set.
void InitIntraPredFunction(const CPU_INFO_ALTER& cpu);

// Overwrites every entry with the SSSE3 member of its mode and size (luma
// kinds in both halves, then the chroma DC / 10 / 26 kinds at 4..16).
void InstallIntraPredSsse3(IntraPredFunc table[2][4][35]);

#define H265_INTRA_PRED_ARGS \
    uint8_t *dst, int32_t dstStride, uint8_t *ref, int32_t mode, int32_t log2N, bool filter

void IntraPredPlanar_0_c(H265_INTRA_PRED_ARGS);
void IntraPredDC_1_c(H265_INTRA_PRED_ARGS);
void IntraPredChromeDC_1_c(H265_INTRA_PRED_ARGS);
void IntraPredAngHorPlus_2_c(H265_INTRA_PRED_ARGS);
void IntraPredAngHorPlus_3_9_c(H265_INTRA_PRED_ARGS);
void IntraPredAngHor0_10_c(H265_INTRA_PRED_ARGS);
void IntraPredAngHorMinus_11_17_c(H265_INTRA_PRED_ARGS);
void IntraPredAngVerMinus_18_c(H265_INTRA_PRED_ARGS);
void IntraPredAngVerMinus_19_25_c(H265_INTRA_PRED_ARGS);
void IntraPredAngVer0_26_c(H265_INTRA_PRED_ARGS);
void IntraPredAngVerPlus_27_33_c(H265_INTRA_PRED_ARGS);
void IntraPredAngVerPlus_34_c(H265_INTRA_PRED_ARGS);

}  // namespace h265_codec
