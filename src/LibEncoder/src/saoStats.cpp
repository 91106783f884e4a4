// Portable SAO statistics kernels and the statistics dispatch table.
#include "saoStats.h"

namespace h265_codec {

SaoStatBoEo01Func g_statBoEo01_funcs[2];

namespace {

inline int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

void statSaoBoEo01_c(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride, int srcStride,
                     int width, int rows) {
    for (int y = 0; y < rows; ++y, src += srcStride, rec += recStride) {
        for (int x = 0; x < width; ++x) {
            const int r = rec[x];
            const int d = static_cast<int8_t>(static_cast<uint8_t>(src[x] - r));  // wraps beyond +-127
            const int32_t v = d * 4096 + 1;
            const int sH = sign(r - rec[x - 1]) + sign(r - rec[x + 1]);
            const int sV = sign(r - rec[x - recStride]) + sign(r - rec[x + recStride]);
            bo[r >> 3] += v;
            eo[(sV + 2) * 8 + (sH + 2)] += v;
        }
    }
}

// The luma region in the strips of the SIMD form; the sums do not depend on
// the order of the pixels.
void statSaoBoEo01_luma_c(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride, int rows) {
    for (int x = 0; x < 48; x += 16) statSaoBoEo01_c(eo, bo, src + x, rec + x, recStride, 64, 16, rows);
    statSaoBoEo01_c(eo, bo, src + 48, rec + 48, recStride, 64, 12, rows);
}

void statSaoBoEo01_chroma_c(int32_t* eo, int32_t* bo, const uint8_t* src, const uint8_t* rec, int recStride,
                            int rows) {
    statSaoBoEo01_c(eo, bo, src, rec, recStride, 32, 28, rows);
}

void InitSaoEncFunction(const CPU_INFO_ALTER& cpu) {
    g_statBoEo01_funcs[0] = statSaoBoEo01_luma_c;
    g_statBoEo01_funcs[1] = statSaoBoEo01_chroma_c;
    if (cpu.bSSE41) {
        g_statBoEo01_funcs[0] = statSaoBoEo01_luma_sse41;
        g_statBoEo01_funcs[1] = statSaoBoEo01_chroma_sse41;
    }
}

}  // namespace h265_codec
