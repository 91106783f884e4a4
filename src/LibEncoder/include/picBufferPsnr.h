// PSNR of two pictures, for the encoder's per-picture statistics.
#pragma once

#include <cstdint>

#include "picBuffer.h"

namespace h265_codec {

// PSNR reported for two identical planes.
constexpr double kPsnrIdentical = 99.9999;

class CPNSR_base {
public:
    // PSNR of one plane: -10 log10(S / (width x height x 255 x 255)) with S
    // the sum of squared differences over width x height samples;
    // kPsnrIdentical when S is 0.  S is accumulated with the block SSE
    // kernels (64x64 tiles, then strips of 32, 16, 8 and 4, then the
    // remaining samples one by one), so any size is covered exactly.
    static double CalcOnePlace(const uint8_t* a, const uint8_t* b, unsigned width, unsigned height,
                               unsigned strideA, unsigned strideB);
    // The plain sum of squared differences that CalcOnePlace uses.
    static uint64_t SumSquaredError(const uint8_t* a, const uint8_t* b, unsigned width,
                                    unsigned height, unsigned strideA, unsigned strideB);
};

class CPSNR_I420 {
public:
    // psnr[0..2] for Y, Cb and Cr over a's valid area (iValidWidth x
    // iValidHeight, chroma integer halves).  Nothing is written for a null
    // argument.
    static void CalcPSNR(const YUV* a, const YUV* b, double* psnr);
};

}  // namespace h265_codec
