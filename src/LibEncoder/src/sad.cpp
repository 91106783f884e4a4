// Portable SAD, four-neighbour SAD and SSE kernels.
#include "sad.h"

#include <cstdlib>

namespace h265_codec {

// The width W is fixed at compile time, and the row count comes at run time. A 64x64 block peaks
// at 64 * 64 * 255, well within uint32_t.
template <int W>
uint32_t sad_c(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride, int32_t rows) {
    uint32_t sum = 0;
    for (int y = 0; y < rows; ++y, cur += curStride, ref += refStride)
        for (int x = 0; x < W; ++x) sum += static_cast<uint32_t>(std::abs(int(cur[x]) - int(ref[x])));
    return sum;
}

// The four SADs are against the reference one row up, one row down, one column left and one column
// right, each scaled by 16. ref needs a readable row and column on every side.
template <int W>
void sad4_c(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride, int32_t rows, uint32_t* out) {
    out[0] = sad_c<W>(cur, ref - refStride, curStride, refStride, rows) << 4;
    out[1] = sad_c<W>(cur, ref + refStride, curStride, refStride, rows) << 4;
    out[2] = sad_c<W>(cur, ref - 1, curStride, refStride, rows) << 4;
    out[3] = sad_c<W>(cur, ref + 1, curStride, refStride, rows) << 4;
}

// Covers an N x N block. The worst case, 64 * 64 * 255 * 255 = 266,342,400, fits in uint32_t.
template <int N>
uint32_t sse_c(const uint8_t* a, const uint8_t* b, int32_t strideA, int32_t strideB) {
    uint32_t sum = 0;
    for (int y = 0; y < N; ++y, a += strideA, b += strideB)
        for (int x = 0; x < N; ++x) {
            const int d = int(a[x]) - int(b[x]);
            sum += static_cast<uint32_t>(d * d);
        }
    return sum;
}

// Explicit instantiation for widths 4 to 64 lets other files link against these templates, such as
// sse_c in the PSNR code.
#define INSTANTIATE(W)                                                                        \
    template uint32_t sad_c<W>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);    \
    template void sad4_c<W>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*); \
    template uint32_t sse_c<W>(const uint8_t*, const uint8_t*, int32_t, int32_t);
INSTANTIATE(4)
INSTANTIATE(8)
INSTANTIATE(16)
INSTANTIATE(32)
INSTANTIATE(64)
#undef INSTANTIATE

}  // namespace h265_codec
