// PSNR of two pictures, accumulated with the block SSE kernels.
#include "picBufferPsnr.h"

#include <cmath>

#include "encGlobeVar.h"
#include "sad.h"

namespace h265_codec {

namespace {

// The SSE kernel of an n x n block (n = 4 << k): the dispatched one once the
// encoder's tables are set up, the portable one before.
SseFunc sseKernel(int k) {
    static const SseFunc portable[5] = {sse_c<4>, sse_c<8>, sse_c<16>, sse_c<32>, sse_c<64>};
    return g_sse_Function[k] ? g_sse_Function[k] : portable[k];
}

uint64_t tileSum(const uint8_t* a, const uint8_t* b, unsigned strideA, unsigned strideB,
                 unsigned x0, unsigned y0, unsigned width, unsigned height, int k) {
    const unsigned n = 4u << k;
    const SseFunc sse = sseKernel(k);
    uint64_t sum = 0;
    for (unsigned y = y0; y < y0 + height; y += n) {
        for (unsigned x = x0; x < x0 + width; x += n) {
            sum += sse(a + static_cast<size_t>(y) * strideA + x, b + static_cast<size_t>(y) * strideB + x,
                       static_cast<int32_t>(strideA), static_cast<int32_t>(strideB));
        }
    }
    return sum;
}

uint64_t sampleSum(const uint8_t* a, const uint8_t* b, unsigned strideA, unsigned strideB,
                   unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
    uint64_t sum = 0;
    for (unsigned y = y0; y < y1; y++) {
        for (unsigned x = x0; x < x1; x++) {
            const int d = a[static_cast<size_t>(y) * strideA + x] - b[static_cast<size_t>(y) * strideB + x];
            sum += static_cast<uint64_t>(d * d);
        }
    }
    return sum;
}

}  // namespace

uint64_t CPNSR_base::SumSquaredError(const uint8_t* a, const uint8_t* b, unsigned width,
                                     unsigned height, unsigned strideA, unsigned strideB) {
    // 64x64 tiles over the largest multiple of 64 in each direction.
    unsigned coveredW = width & ~63u;
    unsigned coveredH = height & ~63u;
    uint64_t sum = tileSum(a, b, strideA, strideB, 0, 0, coveredW, coveredH, 4);
    // For 32, 16, 8 and 4: the column strip on the right (rows covered so
    // far), then the row strip at the bottom (columns covered so far,
    // including that strip).
    for (int k = 3; k >= 0; k--) {
        const unsigned n = 4u << k;
        if (width - coveredW >= n) {
            sum += tileSum(a, b, strideA, strideB, coveredW, 0, n, coveredH, k);
            coveredW += n;
        }
        if (height - coveredH >= n) {
            sum += tileSum(a, b, strideA, strideB, 0, coveredH, coveredW, n, k);
            coveredH += n;
        }
    }
    // Columns beyond the last multiple of 4, then rows beyond it.
    sum += sampleSum(a, b, strideA, strideB, coveredW, 0, width, coveredH);
    sum += sampleSum(a, b, strideA, strideB, 0, coveredH, width, height);
    return sum;
}

double CPNSR_base::CalcOnePlace(const uint8_t* a, const uint8_t* b, unsigned width, unsigned height,
                                unsigned strideA, unsigned strideB) {
    const uint64_t s = SumSquaredError(a, b, width, height, strideA, strideB);
    if (s == 0) return kPsnrIdentical;
    const unsigned area = width * height;
    return -10.0 * std::log10(static_cast<double>(s) / (static_cast<double>(area) * 255.0 * 255.0));
}

void CPSNR_I420::CalcPSNR(const YUV* a, const YUV* b, double* psnr) {
    if (!a || !b || !psnr) return;
    const unsigned w = static_cast<unsigned>(a->iValidWidth > 0 ? a->iValidWidth : 0);
    const unsigned h = static_cast<unsigned>(a->iValidHeight > 0 ? a->iValidHeight : 0);
    psnr[0] = CPNSR_base::CalcOnePlace(a->pOrgY, b->pOrgY, w, h, static_cast<unsigned>(a->iStrideY),
                                       static_cast<unsigned>(b->iStrideY));
    psnr[1] = CPNSR_base::CalcOnePlace(a->pOrgU, b->pOrgU, w / 2, h / 2,
                                       static_cast<unsigned>(a->iStrideC),
                                       static_cast<unsigned>(b->iStrideC));
    psnr[2] = CPNSR_base::CalcOnePlace(a->pOrgV, b->pOrgV, w / 2, h / 2,
                                       static_cast<unsigned>(a->iStrideCr),
                                       static_cast<unsigned>(b->iStrideCr));
}

}  // namespace h265_codec
