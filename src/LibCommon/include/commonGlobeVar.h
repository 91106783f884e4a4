// Start-up filling of the process-wide kernel dispatch tables shared by the
// encoder and a decoder: intra prediction, transforms, interpolation, pixel
// kernels, dequantisation and SAO application.  Each table is first filled
// with portable kernels, then entries are overwritten with SIMD kernels for
// the features in the record (bSSE2, bSSSE3, bSSE41; each flag governs only
// its own entries).
#pragma once

#include <cstdint>

#include "cpuDetect.h"

namespace h265_codec {

// SAO application kernels (saoApply.h), portable first and then the SIMD
// variants the processor allows.  Band offset:
// (offsets, samples, stride, height, band); edge offsets: see the filter.
typedef void (*SaoApplyOffsetBoFunc)(int8_t*, uint8_t*, int, int, int);
typedef void (*SaoApplyOffsetEo0Func)(int8_t*, uint8_t*, int, int, uint8_t*);
typedef void (*SaoApplyOffsetEo1Func)(int8_t*, uint8_t*, int, int, uint8_t*, int);

// Index log2(width) - 3; entry 0 (width 8) is always null.
extern SaoApplyOffsetBoFunc g_fSaoApplyOffsetBo[4];
extern SaoApplyOffsetEo1Func g_fSaoApplyOffsetEo1[4];
// [left-edge variant: plain, picture left edge, reserved left column][width].
extern SaoApplyOffsetEo0Func g_fSaoApplyOffsetEo0[3][4];

void InitSaoApplyOffsetFunc_c();
void InitSaoApplyOffsetFunc_sse(const CPU_INFO_ALTER& cpu);
void InitSaoApplyOffsetFunc_neon(const CPU_INFO_ALTER& cpu);
void InitSaoApplyOffsetFunc(const CPU_INFO_ALTER& cpu);

// Fills every common table from `cpu` and returns 0, or the nonzero result
// of InitDCT_Function (the later tables are then left as they were).  Stores
// the same values on every call with the same record; it takes no lock, so
// concurrent callers must use the once-only entries below.
uint32_t initCommonGlobeVar(const CPU_INFO_ALTER& cpu);

// Detects the processor and fills the common tables.  The work is done once
// per process (std::call_once); later and concurrent calls wait for it and
// return its result.
uint32_t initDecGlobeVar();

}  // namespace h265_codec
