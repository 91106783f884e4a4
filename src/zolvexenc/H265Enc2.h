// x265 adapter for levels 1 and up: a fixed constant-QP configuration for
// still pictures and short animations, one I420 picture per call with a
// forced QP and slice type, NAL units copied straight into the container
// buffer.
//
// Needs the project's x265 build, whose x265_picture carries bAlphaGif: a
// flagged picture from POC 2 on is predicted from the picture two places
// back (colour from colour, alpha from alpha) while keeping the picture one
// place back in its reference set, unused.
#pragma once

#include <cstdint>

#include <x265.h>

class H265Enc2 {
public:
    // x265 slice types handed to encodeFrame.
    static constexpr int kSliceIdr = X265_TYPE_IDR;  // 1
    static constexpr int kSliceI = X265_TYPE_I;      // 2
    static constexpr int kSliceP = X265_TYPE_P;      // 3

    // Smallest side x265 can code: one 16x16 CTU.
    static constexpr int kMinSide = 16;

    H265Enc2();
    ~H265Enc2();
    H265Enc2(const H265Enc2&) = delete;
    H265Enc2& operator=(const H265Enc2&) = delete;

    // Opens x265 for width x height pictures (both even, at least 16) coded
    // at a constant QP; level 1 picks the faster settings, any other level the
    // thorough ones.  Returns 0, or -1 after printing why.
    int create(int width, int height, int qp, int level);

    // Codes one I420 picture (Y, Cb, Cr; strides width, width/2, width/2) at
    // QP qp (0..51) with x265 slice type sliceType and copies its NAL units to
    // destination.  Result: status in the high 32 bits, bytes in the low:
    //   0 with the bytes written;
    //   1 with the bytes the picture needs when they exceed capacity (the
    //     units that fit are copied; a negative capacity counts as 0);
    //   5 with 0 when x265 failed or produced no NAL unit.
    uint64_t encodeFrame(const uint8_t* yuv, int qp, uint8_t* destination, int64_t capacity,
                         int sliceType, bool alphaGif);

    // Releases the encoder and the parameters; safe to call twice.
    void close();

    // x265's CTU size for a picture: 16 when a side is 31 or less, else 64
    // when both sides are 64 or more, else 32.
    static uint32_t CtuSizeFor(int width, int height);

    // The parameters in use (null before create and after close).
    const x265_param* param() const { return m_pX265Param; }

private:
    x265_param* m_pX265Param;
    x265_encoder* m_pX265Encoder;
    const x265_api* m_pX265Api;
};
