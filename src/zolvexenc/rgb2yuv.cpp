// Portable colour converters and row kernels, and the picture converters
// that split each row between the SSE2 row kernel and the portable one.
#include "rgb2yuv.h"

#include <libyuv/convert.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Layout of one packed pixel: bytes per pixel and where red and blue sit.
template <int kBpp, bool kBgr>
struct PixelLayout {
    static constexpr int kBytes = kBpp;
    static constexpr int kR = kBgr ? 2 : 0;
    static constexpr int kG = 1;
    static constexpr int kB = kBgr ? 0 : 2;
};

using RGB = PixelLayout<3, false>;
using BGR = PixelLayout<3, true>;
using RGBA = PixelLayout<4, false>;
using BGRA = PixelLayout<4, true>;

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// >> of a negative int is an arithmetic shift (floor division by 256) with
// the compilers this project supports.
inline uint8_t studioY(int r, int g, int b) { return clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
inline uint8_t studioCb(int r, int g, int b) { return clampByte(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128); }
inline uint8_t studioCr(int r, int g, int b) { return clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

inline uint8_t fullY(int r, int g, int b) { return clampByte((76 * r + 150 * g + 29 * b) >> 8); }
inline uint8_t fullCb(int r, int g, int b) { return clampByte(((128 * b - 85 * g - 43 * r) >> 8) + 128); }
inline uint8_t fullCr(int r, int g, int b) { return clampByte(((128 * r - 107 * g - 21 * b) >> 8) + 128); }

template <typename L>
uint32_t studioRow(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count) {
    if (!src || !y || !cb || !cr) return RGB2YUV_ERR_PARAM;
    for (int i = 0; i < count; ++i, src += L::kBytes) {
        const int r = src[L::kR], g = src[L::kG], b = src[L::kB];
        y[i] = studioY(r, g, b);
        cb[i] = studioCb(r, g, b);
        cr[i] = studioCr(r, g, b);
    }
    return RGB2YUV_OK;
}

// Pixel i's chroma goes to pair i/2, so the odd pixel of a pair wins.  An
// unpaired last pixel (odd count) writes luma only, so an odd-width picture
// never writes chroma past its row.
template <typename L>
uint32_t fullRow(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count) {
    if (!src || !y || !cb || !cr) return RGB2YUV_ERR_PARAM;
    const int paired = count & ~1;
    for (int i = 0; i < count; ++i, src += L::kBytes) {
        const int r = src[L::kR], g = src[L::kG], b = src[L::kB];
        y[i] = fullY(r, g, b);
        if (i < paired) {
            cb[i >> 1] = fullCb(r, g, b);
            cr[i >> 1] = fullCr(r, g, b);
        }
    }
    return RGB2YUV_OK;
}

template <typename L>
void fullLumaRow(const uint8_t* src, uint8_t* y, int count) {
    for (int i = 0; i < count; ++i, src += L::kBytes) y[i] = fullY(src[L::kR], src[L::kG], src[L::kB]);
}

using SimdRowKernel = void (*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t);

// Pixels of a row that the SSE2 kernel takes: the largest multiple of 8.
inline int simdPart(int width, SimdRowKernel simd) { return simd ? (width & ~7) : 0; }

using Plane = std::unique_ptr<uint8_t[]>;

// Rows per strip of the studio conversion; even, so every strip but the
// last of an odd height holds whole chroma row pairs.
constexpr size_t kStripRows = 16;

// Studio picture: Y, Cb, Cr of every pixel into the Y plane and two
// full-resolution chroma rows per picture row, then I444ToI420 halves the
// chroma.  The picture goes through in strips of kStripRows rows, so the
// full-resolution chroma needs two strip-sized temporaries instead of two
// picture-sized ones; the reduction averages within row pairs, so strips
// give the bytes of one pass over the whole picture.  The Y plane is given
// as both source and destination luma, so libyuv leaves it in place.
// `simd` (may be null) converts the first multiple of eight pixels of each
// row.
template <typename L>
uint32_t studioPicture(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                       SimdRowKernel simd) {
    if (!src || !dst || width == 0 || height == 0) return RGB2YUV_ERR_PARAM;
    const size_t w = width, h = height, area = w * h;
    const size_t stripArea = w * (h < kStripRows ? h : kStripRows);
    Plane cbStrip(new (std::nothrow) uint8_t[stripArea]);
    Plane crStrip(new (std::nothrow) uint8_t[stripArea]);
    if (!cbStrip || !crStrip) return RGB2YUV_ERR_PARAM;

    // The chroma reduction covers the even part of the picture; with an odd
    // size the last column or row keeps its luma only.
    const int evenW = int(width & ~1);
    const size_t evenH = h & ~size_t(1), cw = w / 2, ch = h / 2;
    const int n8 = simdPart(width, simd);
    for (size_t top = 0; top < h; top += kStripRows) {
        const size_t rows = h - top < kStripRows ? h - top : kStripRows;
        for (size_t i = 0; i < rows; ++i) {
            const uint8_t* s = src + (top + i) * w * L::kBytes;
            uint8_t* y = dst + (top + i) * w;
            uint8_t* cb = cbStrip.get() + i * w;
            uint8_t* cr = crStrip.get() + i * w;
            if (n8 > 0) simd(s, y, cb, cr, n8);
            studioRow<L>(s + size_t(n8) * L::kBytes, y + n8, cb + n8, cr + n8, int(w) - n8);
        }
        const size_t pairRows = (top + rows <= evenH ? rows : evenH - top);
        if (evenW > 0 && pairRows > 0) {
            uint8_t* y = dst + top * w;
            uint8_t* dstCb = dst + area + (top / 2) * cw;
            uint8_t* dstCr = dst + area + cw * ch + (top / 2) * cw;
            const int r = libyuv::I444ToI420(y, int(w), cbStrip.get(), int(w), crStrip.get(), int(w), y,
                                             int(w), dstCb, int(cw), dstCr, int(cw), evenW, int(pairRows));
            if (r != 0) return RGB2YUV_ERR_PARAM;
        }
    }
    return RGB2YUV_OK;
}

// Full range picture with point-sampled chroma: chroma row y/2 ends up with
// the chroma of the odd row, so only odd rows need to write it; even rows do
// too (and are overwritten), except the last row of an odd height, whose
// chroma row does not exist.
template <typename L>
uint32_t fullPicture(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                     SimdRowKernel simd) {
    if (!src || !dst || width == 0 || height == 0) return RGB2YUV_ERR_PARAM;
    const size_t w = width, h = height, cw = w / 2, ch = h / 2;
    uint8_t* cbPlane = dst + w * h;
    uint8_t* crPlane = cbPlane + cw * ch;
    const int n8 = simdPart(width, simd);
    for (size_t row = 0; row < h; ++row) {
        const uint8_t* s = src + row * w * L::kBytes;
        uint8_t* y = dst + row * w;
        if (row / 2 >= ch) {
            fullLumaRow<L>(s, y, int(w));
            continue;
        }
        uint8_t* cb = cbPlane + (row / 2) * cw;
        uint8_t* cr = crPlane + (row / 2) * cw;
        if (n8 > 0) simd(s, y, cb, cr, n8);
        fullRow<L>(s + size_t(n8) * L::kBytes, y + n8, cb + n8 / 2, cr + n8 / 2, int(w) - n8);
    }
    return RGB2YUV_OK;
}

uint32_t extractAlpha(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height) {
    if (!src || !dst || width == 0 || height == 0) return RGB2YUV_ERR_PARAM;
    const size_t area = size_t(width) * height;
    for (size_t i = 0; i < area; ++i) dst[i] = src[i * 4 + 3];
    std::memset(dst + area, 128, 2 * (size_t(width) / 2) * (size_t(height) / 2));
    return RGB2YUV_OK;
}

void blendRun(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i, p += 4) {
        const uint32_t a = p[3];
        if (a == 255) continue;
        if (a == 0) {
            p[0] = p[1] = p[2] = p[3] = 255;
            continue;
        }
        const uint32_t white = (255 - a) * 255;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(((white + p[c] * a) * 257) >> 16);
        p[3] = 255;
    }
}

}  // namespace

// ---- Studio range ----

uint32_t ConvertRGB2YCbCrcol_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return studioRow<RGB>(s, y, cb, cr, n); }
uint32_t ConvertBGR2YCbCrcol_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return studioRow<BGR>(s, y, cb, cr, n); }
uint32_t ConvertRGBA2YCbCrcol_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return studioRow<RGBA>(s, y, cb, cr, n); }
uint32_t ConvertBGRA2YCbCrcol_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return studioRow<BGRA>(s, y, cb, cr, n); }

uint32_t ConvertRGB2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? studioPicture<RGB>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}
uint32_t ConvertBGR2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? studioPicture<BGR>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}
uint32_t ConvertRGBA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? studioPicture<RGBA>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}
uint32_t ConvertBGRA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? studioPicture<BGRA>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}

uint32_t ConvertRGB2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertRGB2YCbCr(src, dst, w, h, DATA_FORMAT_YUV420); }
uint32_t ConvertBGR2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertBGR2YCbCr(src, dst, w, h, DATA_FORMAT_YUV420); }
uint32_t ConvertRGBA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertRGBA2YCbCr(src, dst, w, h, DATA_FORMAT_YUV420); }
uint32_t ConvertBGRA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertBGRA2YCbCr(src, dst, w, h, DATA_FORMAT_YUV420); }

uint32_t ConvertRGB2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return studioPicture<RGB>(src, dst, w, h, ConvertRGB2YCbCrcol_SSE2); }
uint32_t ConvertBGR2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return studioPicture<BGR>(src, dst, w, h, ConvertBGR2YCbCrcol_SSE2); }
uint32_t ConvertRGBA2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return studioPicture<RGBA>(src, dst, w, h, ConvertRGBA2YCbCrcol_SSE2); }
uint32_t ConvertBGRA2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return studioPicture<BGRA>(src, dst, w, h, ConvertBGRA2YCbCrcol_SSE2); }

// ---- Full range ----

uint32_t ConvertRGB2YUV420col_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return fullRow<RGB>(s, y, cb, cr, n); }
uint32_t ConvertBGR2YUV420col_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return fullRow<BGR>(s, y, cb, cr, n); }
uint32_t ConvertRGBA2YUV420col_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return fullRow<RGBA>(s, y, cb, cr, n); }
uint32_t ConvertBGRA2YUV420col_opt(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int n) { return fullRow<BGRA>(s, y, cb, cr, n); }

uint32_t ConvertRGB2YUV(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? fullPicture<RGB>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}
uint32_t ConvertBGR2YUV(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? fullPicture<BGR>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}
uint32_t ConvertRGBA2YUV(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? fullPicture<RGBA>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}
uint32_t ConvertBGRA2YUV(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h, tagDataFormat f) {
    return f == DATA_FORMAT_YUV420 ? fullPicture<BGRA>(src, dst, w, h, nullptr) : RGB2YUV_ERR_PARAM;
}

uint32_t ConvertRGB2YUV420(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertRGB2YUV(src, dst, w, h, DATA_FORMAT_YUV420); }
uint32_t ConvertBGR2YUV420(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertBGR2YUV(src, dst, w, h, DATA_FORMAT_YUV420); }
uint32_t ConvertRGBA2YUV420(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertRGBA2YUV(src, dst, w, h, DATA_FORMAT_YUV420); }
uint32_t ConvertBGRA2YUV420(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return ConvertBGRA2YUV(src, dst, w, h, DATA_FORMAT_YUV420); }

uint32_t ConvertRGB2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return fullPicture<RGB>(src, dst, w, h, ConvertRGB2YUV420col_SSE2); }
uint32_t ConvertBGR2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return fullPicture<BGR>(src, dst, w, h, ConvertBGR2YUV420col_SSE2); }
uint32_t ConvertRGBA2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return fullPicture<RGBA>(src, dst, w, h, ConvertRGBA2YUV420col_SSE2); }
uint32_t ConvertBGRA2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return fullPicture<BGRA>(src, dst, w, h, ConvertBGRA2YUV420col_SSE2); }

// ---- Alpha and blending ----

// Alpha is the fourth byte in both layouts, so the two extractors are one.
uint32_t ConvertRGBA2ALPHA(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return extractAlpha(src, dst, w, h); }
uint32_t ConvertBGRA2ALPHA(const uint8_t* src, uint8_t* dst, uint16_t w, uint16_t h) { return extractAlpha(src, dst, w, h); }

uint32_t BlendRGBAAlpha_OPT(uint8_t* pixels, int count) {
    if (!pixels) return RGB2YUV_ERR_NULL_PICTURE;
    if (count > 0) blendRun(pixels, size_t(count));
    return RGB2YUV_OK;
}

uint32_t BlendRGBAAlpha(uint8_t* picture, uint16_t width, uint16_t height) {
    if (!picture) return RGB2YUV_ERR_NULL_PICTURE;
    blendRun(picture, size_t(width) * height);
    return RGB2YUV_OK;
}

uint32_t BlendRGBAAlpha_ASM(uint8_t* picture, uint16_t width, uint16_t height) {
    if (!picture || width == 0 || height == 0) return RGB2YUV_ERR_PARAM;
    blendRun(picture, size_t(width) * height);
    return RGB2YUV_OK;
}
