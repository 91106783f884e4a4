// A literal model of the fractional sample interpolation of ITU-T H.265
// (8.5.3.3.3, luma and chroma sample interpolation) and of the default
// weighted sample prediction (8.5.3.3.4.2), for 8-bit video.  It works one
// sample at a time, straight from the equations, so kernel tests can check
// the encoder's separable, offset-carrying filters against it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace h265_model {

constexpr int kBitDepth = 8;
constexpr int kShift1 = std::min(4, kBitDepth - 8);  // 0
constexpr int kShift2 = 6;
constexpr int kShift3 = std::max(2, 14 - kBitDepth);  // 6

// fL[xFrac][i], luma interpolation filter coefficients.
constexpr int kLumaFilter[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},  // unused: integer positions are shifted, not filtered
    {-1, 4, -10, 58, 17, -5, 1, 0},
    {-1, 4, -11, 40, 40, -11, 4, -1},
    {0, 1, -5, 17, 58, -10, 4, -1},
};

// fC[xFrac][i], chroma interpolation filter coefficients (eighth samples).
constexpr int kChromaFilter[8][4] = {
    {0, 0, 0, 0},  // unused
    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4}, {-4, 36, 36, -4},
    {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2},
};

// predSampleLX at fractional offset (xFrac, yFrac) from the integer sample
// `ref` (a picture with row pitch `stride`).  Taps: 8 for luma starting 3
// samples before, 4 for chroma starting 1 sample before.
template <int Taps>
inline int predSample(const uint8_t* ref, int stride, int xFrac, int yFrac) {
    auto f = [](int frac, int i) { return Taps == 8 ? kLumaFilter[frac][i] : kChromaFilter[frac][i]; };
    constexpr int before = Taps / 2 - 1;
    auto A = [&](int x, int y) { return int(ref[y * stride + x]); };
    if (xFrac == 0 && yFrac == 0) return A(0, 0) << kShift3;
    // Horizontally filtered sample of row y (a0,y in the equations).
    auto horizontal = [&](int y) {
        int sum = 0;
        for (int i = 0; i < Taps; ++i) sum += f(xFrac, i) * A(i - before, y);
        return sum >> kShift1;
    };
    if (yFrac == 0) return horizontal(0);
    if (xFrac == 0) {
        int sum = 0;
        for (int i = 0; i < Taps; ++i) sum += f(yFrac, i) * A(0, i - before);
        return sum >> kShift1;
    }
    int sum = 0;
    for (int i = 0; i < Taps; ++i) sum += f(yFrac, i) * horizontal(i - before);
    return sum >> kShift2;
}

inline int lumaPredSample(const uint8_t* ref, int stride, int xFrac, int yFrac) {
    return predSample<8>(ref, stride, xFrac, yFrac);
}
inline int chromaPredSample(const uint8_t* ref, int stride, int xFrac, int yFrac) {
    return predSample<4>(ref, stride, xFrac, yFrac);
}

// Default weighted sample prediction, one list: Clip3(0, 255, (p + offset1) >> shift1).
inline int uniPrediction(int p) {
    const int shift1 = 14 - kBitDepth;
    return std::clamp((p + (1 << (shift1 - 1))) >> shift1, 0, 255);
}

// Default weighted sample prediction, both lists.
inline int biPrediction(int p0, int p1) {
    const int shift2 = 15 - kBitDepth;
    return std::clamp((p0 + p1 + (1 << (shift2 - 1))) >> shift2, 0, 255);
}

}  // namespace h265_model
