// Filter coefficients, the portable interpolation kernels and the dispatch
// pointers.
#include "interpolation.h"

#include <algorithm>

namespace h265_codec {

// Luma taps for quarter-sample phases 0..3, each row summing to 64. Phase 0 copies the sample in
// the fourth tap.
const int16_t g_iLumaFilterCoeff[4][8] = {
    {0, 0, 0, 64, 0, 0, 0, 0},
    {-1, 4, -10, 58, 17, -5, 1, 0},
    {-1, 4, -11, 40, 40, -11, 4, -1},
    {0, 1, -5, 17, 58, -10, 4, -1},
};

// Chroma taps for eighth-sample phases 0..7, each row summing to 64.
const int16_t g_iChromaFilterCoeff[8][4] = {
    {0, 64, 0, 0},     {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
    {-4, 36, 36, -4},  {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2},
};

InterpFunc8to8 g_InterpolateLumaHor8to8_func;
InterpFunc8to16 g_InterpolateLumaHor8to16_func;
InterpFunc8to8 g_InterpolateLumaVer8to8_func;
InterpFunc8to16 g_InterpolateLumaVer8to16_func;
InterpFunc16to8 g_InterpolateLumaVer16to8_func;
InterpFunc16to16 g_InterpolateLumaVer16to16_func;
InterpFunc8to8 g_InterpolateChromaHor8to8_func;
InterpFunc8to16 g_InterpolateChromaHor8to16_func;
InterpFunc8to8 g_InterpolateChromaVer8to8_func;
InterpFunc8to16 g_InterpolateChromaVer8to16_func;
InterpFunc16to8 g_InterpolateChromaVer16to8_func;
InterpFunc16to16 g_InterpolateChromaVer16to16_func;

namespace {

// Clip6 rounds to 8 bits. Offset16 keeps the full sum minus 8192 so that it fits in int16. Clip12
// undoes that offset after a second pass: 8192 * 64 plus 2048 rounding is 0x80800. Shift6 divides
// by 64 and keeps the offset.
enum class Out { Clip6, Offset16, Clip12, Shift6 };

inline uint8_t clipPixel(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One filter pass of NT taps; `step` is 1 (horizontal) or the source stride
// (vertical).  The taps start NT/2 - 1 samples before the output position.
template <int NT, Out O, typename TD, typename TS>
void filter(TD* dst, int dstStride, const TS* src, int srcStride, int width, int height, int phase, bool vertical) {
    // Empty blocks write nothing.
    if (width <= 0 || height <= 0) return;
    // phase must be 0..3 for luma and 0..7 for chroma; other values read past the coefficient
    // tables.
    const int16_t* c = NT == 8 ? g_iLumaFilterCoeff[phase] : g_iChromaFilterCoeff[phase];
    const int step = vertical ? srcStride : 1;
    // The taps start 3 samples before the output position for luma and 1 sample before for chroma,
    // so the source must hold that margin and NT/2 samples after it.
    const TS* origin = src - (NT / 2 - 1) * step;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const TS* s = origin + y * srcStride + x;
            int sum = 0;
            for (int k = 0; k < NT; ++k) sum += c[k] * int(s[k * step]);
            int v;
            switch (O) {
                // Example: a flat area of 100 gives sum 6400, and (6400 + 32) >> 6 = 100.
                case Out::Clip6: v = clipPixel((sum + 32) >> 6); break;
                // Example: the flat sum 6400 becomes -1792. A vertical Clip12 pass then gives
                // -1792 * 64 = -114688, plus 0x80800 = 411648, and 411648 >> 12 = 100.
                case Out::Offset16: v = sum - 8192; break;
                case Out::Clip12: v = clipPixel((sum + 0x80800) >> 12); break;
                default: v = sum >> 6; break;
            }
            dst[y * dstStride + x] = static_cast<TD>(v);
        }
    }
}

}  // namespace

void InterpolateLumaHor8to8_c(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<8, Out::Clip6>(d, ds, s, ss, w, h, p, false);
}
void InterpolateLumaHor8to16_c(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<8, Out::Offset16>(d, ds, s, ss, w, h, p, false);
}
void InterpolateLumaVer8to8_c(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<8, Out::Clip6>(d, ds, s, ss, w, h, p, true);
}
void InterpolateLumaVer8to16_c(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<8, Out::Offset16>(d, ds, s, ss, w, h, p, true);
}
void InterpolateLumaVer16to8_c(uint8_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    filter<8, Out::Clip12>(d, ds, s, ss, w, h, p, true);
}
void InterpolateLumaVer16to16_c(int16_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    filter<8, Out::Shift6>(d, ds, s, ss, w, h, p, true);
}
void InterpolateChromaHor8to8_c(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<4, Out::Clip6>(d, ds, s, ss, w, h, p, false);
}
void InterpolateChromaHor8to16_c(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<4, Out::Offset16>(d, ds, s, ss, w, h, p, false);
}
void InterpolateChromaVer8to8_c(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<4, Out::Clip6>(d, ds, s, ss, w, h, p, true);
}
void InterpolateChromaVer8to16_c(int16_t* d, int ds, const uint8_t* s, int ss, int w, int h, int p) {
    filter<4, Out::Offset16>(d, ds, s, ss, w, h, p, true);
}
void InterpolateChromaVer16to8_c(uint8_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    filter<4, Out::Clip12>(d, ds, s, ss, w, h, p, true);
}
void InterpolateChromaVer16to16_c(int16_t* d, int ds, const int16_t* s, int ss, int w, int h, int p) {
    filter<4, Out::Shift6>(d, ds, s, ss, w, h, p, true);
}

}  // namespace h265_codec
