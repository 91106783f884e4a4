// Portable pixel kernels and their dispatch tables.
#include "pixel.h"

#include <algorithm>
#include <cstring>

namespace h265_codec {

// These are namespace-scope arrays, so every entry is a null pointer until something assigns it.
CalcResidualFunc g_calc_residual_funcs[5];
BlockCopyU8AlignFunc g_blkcpy_u8_align_funcs[5];
BlockCopyI16Func g_blkcpy_i16_funcs[5];
BlockCopyU8Func g_blkcpy_u8_funcs[6];
InterpCopy8to16Func g_InterpCopy8to16_funcs[6];
DefaultWeightedBiFunc g_defaultWeightedBiFuncs[6];

// Writes picture minus prediction for an N×N block. Residual rows are packed N apart, while
// picture and prediction share one stride. Each difference lies in -255..255, so int16 holds it.
template <int N>
void H265_CalResidual(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride) {
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) residual[x] = static_cast<int16_t>(int(picture[x]) - int(prediction[x]));
        residual += N;
        picture += stride;
        prediction += stride;
    }
}

void blockcpy_u8_4x4_align_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride) {
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 4);
}

template <int N>
void blockcpy_u8_8xn_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride) {
    for (int y = 0; y < N; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 8);
}

// Strides count elements of T because they are added to T pointers, while memcpy moves W *
// sizeof(T) bytes per row.
template <typename T, int W, int H>
void blockcpy_c(T* dst, const T* src, int dstStride, int srcStride) {
    for (int y = 0; y < H; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, W * sizeof(T));
}

// Both blocks are contiguous W×H arrays with no stride, so a single memcpy of W * H * sizeof(T)
// bytes covers the whole block.
template <typename T, int W, int H>
void blockcpy_continu_c(T* dst, const T* src) {
    std::memcpy(dst, src, W * H * sizeof(T));
}

// The height argument is ignored: this always copies four rows of two bytes.
void blockcpy_u8_2x4_align_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int /*height*/) {
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 2);
}

void blockcpy_u8_w4_align_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height) {
    for (int y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 4);
}

template <int W>
void blockcpy_u8_unalign_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height) {
    for (int y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, W);
}

// Maps an 8-bit sample to the signed 16-bit intermediate sample * 64 - 8192. Sample 0 becomes
// -8192 and 255 becomes 8128, so every result fits int16.
template <int W>
void InterpolateCopy8to16_c(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < W; ++x) dst[x] = static_cast<int16_t>(src[x] * 64 - 8192);
        dst += dstStride;
        src += srcStride;
    }
}

// Adds the two intermediates; 16448 cancels both -8192 offsets and adds 64 for rounding, and the
// shift by 7 divides by 128. Example: two samples of 100 give -1792 each, and (-3584 + 16448) >> 7
// = 100. Results are clamped to 0..255, and src0 and src1 share srcStride.
template <int W>
void DefaultWeightedBi_c(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride,
                         int height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < W; ++x)
            dst[x] = static_cast<uint8_t>(std::clamp((int(src0[x]) + int(src1[x]) + 16448) >> 7, 0, 255));
        dst += dstStride;
        src0 += srcStride;
        src1 += srcStride;
    }
}

// Explicit instantiations emit these template bodies in this translation unit, so other files can
// call these sizes through declarations alone.
template void H265_CalResidual<4>(int16_t*, const uint8_t*, const uint8_t*, int);
template void H265_CalResidual<8>(int16_t*, const uint8_t*, const uint8_t*, int);
template void H265_CalResidual<16>(int16_t*, const uint8_t*, const uint8_t*, int);
template void H265_CalResidual<32>(int16_t*, const uint8_t*, const uint8_t*, int);
template void H265_CalResidual<64>(int16_t*, const uint8_t*, const uint8_t*, int);
template void blockcpy_u8_8xn_c<8>(uint8_t*, const uint8_t*, int, int);
template void blockcpy_c<unsigned char, 16, 16>(unsigned char*, const unsigned char*, int, int);
template void blockcpy_c<unsigned char, 32, 32>(unsigned char*, const unsigned char*, int, int);
template void blockcpy_c<unsigned char, 64, 64>(unsigned char*, const unsigned char*, int, int);
template void blockcpy_continu_c<short, 4, 4>(short*, const short*);
template void blockcpy_continu_c<short, 8, 8>(short*, const short*);
template void blockcpy_continu_c<short, 16, 16>(short*, const short*);
template void blockcpy_continu_c<short, 32, 32>(short*, const short*);
template void blockcpy_continu_c<short, 64, 64>(short*, const short*);
template void blockcpy_u8_unalign_c<8>(uint8_t*, const uint8_t*, int, int, int);
template void blockcpy_u8_unalign_c<16>(uint8_t*, const uint8_t*, int, int, int);
template void blockcpy_u8_unalign_c<32>(uint8_t*, const uint8_t*, int, int, int);
template void blockcpy_u8_unalign_c<64>(uint8_t*, const uint8_t*, int, int, int);
template void InterpolateCopy8to16_c<2>(int16_t*, const uint8_t*, int, int, int);
template void InterpolateCopy8to16_c<4>(int16_t*, const uint8_t*, int, int, int);
template void InterpolateCopy8to16_c<8>(int16_t*, const uint8_t*, int, int, int);
template void InterpolateCopy8to16_c<16>(int16_t*, const uint8_t*, int, int, int);
template void InterpolateCopy8to16_c<32>(int16_t*, const uint8_t*, int, int, int);
template void InterpolateCopy8to16_c<64>(int16_t*, const uint8_t*, int, int, int);
template void DefaultWeightedBi_c<2>(uint8_t*, const int16_t*, const int16_t*, int, int, int);
template void DefaultWeightedBi_c<4>(uint8_t*, const int16_t*, const int16_t*, int, int, int);
template void DefaultWeightedBi_c<8>(uint8_t*, const int16_t*, const int16_t*, int, int, int);
template void DefaultWeightedBi_c<16>(uint8_t*, const int16_t*, const int16_t*, int, int, int);
template void DefaultWeightedBi_c<32>(uint8_t*, const int16_t*, const int16_t*, int, int, int);
template void DefaultWeightedBi_c<64>(uint8_t*, const int16_t*, const int16_t*, int, int, int);

}  // namespace h265_codec
