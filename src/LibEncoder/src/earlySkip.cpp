// Portable early-skip kernels and their dispatch table.
#include "earlySkip.h"

#include <cstdlib>

#include "transform.h"

namespace h265_codec {

// Kernels indexed 0 to 4 with block sides 4, 8, 8, 16 and 32; entries 1 and 2 both take 8x8.
EarlySkipCheckFunc g_pfEarlySkipCheckFuncs[5];
const int8_t g_iEarlySkipBlockSize[5] = {4, 8, 8, 16, 32};

// Rounded mean of an n x n block. With log2n = 1 this is (a + b + c + d + 2) >> 2.
int32_t AveOnPel_c(const uint8_t* blk, int32_t stride, int32_t log2n) {
    const int n = 1 << log2n;
    int32_t sum = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) sum += blk[y * stride + x];
    return (sum + (n * n) / 2) >> (2 * log2n);
}

namespace {

// Returns 1 only when no |coef| exceeds the threshold. A count of 0 returns 1.
int32_t allWithin(const int16_t* coef, int count, int32_t threshold) {
    for (int i = 0; i < count; ++i)
        if (std::abs(int32_t(coef[i])) > threshold) return 0;
    return 1;
}

}  // namespace

// Full-resolution check. Scratch holds the residual at 0..15, the coefficients at 16..31 and
// transform workspace from 32.
int32_t EarlySkipCheck4x4_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                            int32_t threshold, int16_t* scratch) {
    int16_t* resi = scratch;
    int16_t* coef = scratch + 16;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) resi[y * 4 + x] = int16_t(src[y * srcStride + x] - pred[y * predStride + x]);
    H265_2dDct4x4_c(resi, coef, 4, 4, scratch + 32);
    return allWithin(coef, 16, threshold);
}

template <int Log2B>
int32_t EarlySkipCheck_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                         int32_t threshold, int16_t* scratch) {
    constexpr int H = 1 << (Log2B - 1);  // side of the reduced block
    int16_t* resi = scratch;
    int16_t* coef = scratch + H * H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < H; ++x)
            resi[y * H + x] = int16_t(AveOnPel_c(src + 2 * y * srcStride + 2 * x, srcStride, 1) -
                                      AveOnPel_c(pred + 2 * y * predStride + 2 * x, predStride, 1));
    g_H265_2dDct_Func[Log2B - 2](resi, coef, H, H, scratch + 2 * H * H);
    return allWithin(coef, H * H, threshold);
}

template int32_t EarlySkipCheck_c<3>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int16_t*);
template int32_t EarlySkipCheck_c<4>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int16_t*);
template int32_t EarlySkipCheck_c<5>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int16_t*);

int32_t EarlySkipCheck8x8_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                            int32_t threshold, int16_t* scratch) {
    return EarlySkipCheck_c<3>(src, pred, srcStride, predStride, threshold, scratch);
}
int32_t EarlySkipCheck16x16_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                              int32_t threshold, int16_t* scratch) {
    return EarlySkipCheck_c<4>(src, pred, srcStride, predStride, threshold, scratch);
}
int32_t EarlySkipCheck32x32_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                              int32_t threshold, int16_t* scratch) {
    return EarlySkipCheck_c<5>(src, pred, srcStride, predStride, threshold, scratch);
}

// Installs the portable kernels and replaces all five with the SSSE3 ones when cpu.bSSSE3 is set.
// The table is only filled here, so this must run before any entry is called.
void InitEarlySkipCheckFuncs(const CPU_INFO_ALTER& cpu) {
    g_pfEarlySkipCheckFuncs[0] = EarlySkipCheck4x4_c;
    g_pfEarlySkipCheckFuncs[1] = EarlySkipCheck8x8_c;
    g_pfEarlySkipCheckFuncs[2] = EarlySkipCheck8x8_c;
    g_pfEarlySkipCheckFuncs[3] = EarlySkipCheck16x16_c;
    g_pfEarlySkipCheckFuncs[4] = EarlySkipCheck32x32_c;
    if (cpu.bSSSE3) {
        g_pfEarlySkipCheckFuncs[0] = EarlySkipCheck4x4_ssse3;
        g_pfEarlySkipCheckFuncs[1] = EarlySkipCheck8x8_ssse3;
        g_pfEarlySkipCheckFuncs[2] = EarlySkipCheck8x8_ssse3;
        g_pfEarlySkipCheckFuncs[3] = EarlySkipCheck16x16_ssse3;
        g_pfEarlySkipCheckFuncs[4] = EarlySkipCheck32x32_ssse3;
    }
}

}  // namespace h265_codec
