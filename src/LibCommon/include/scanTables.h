// Coefficient scan orders (raster positions y * N + x in coding order) and
// the z-scan map of a 64x64 coding tree block.  Scan kinds follow scanIdx:
// 0 up-right diagonal, 1 horizontal, 2 vertical.
#pragma once

#include <cstdint>

namespace h265_codec {

extern const int16_t (&g_iScanIdx2)[3][4];    // 2x2 grid of coefficient groups
extern const int16_t (&g_iScanIdx4)[3][16];   // 4x4 block
extern const int16_t (&g_iScanIdx8)[3][64];   // 8x8 block, group by group
extern const int16_t (&g_iScanIdx16)[256];    // 16x16, diagonal only
extern const int16_t (&g_iScanIdx32)[1024];   // 32x32, diagonal only
extern const int16_t (&g_iScanCG32x32)[64];   // diagonal scan of the 8x8 group grid

// [scan kind][log2(size) - 2]
extern const int16_t* const g_pScanIdx[3][4];
extern const int16_t* const g_pCGScanIdx[3][4];

// z-scan index of each 4x4 unit of a 64x64 block by raster index (row * 16 + column).
extern const uint8_t (&g_idxRasterToZscan)[256];

}  // namespace h265_codec
