// Colour conversion of packed 8-bit pictures for the encoders, which take
// planar YCbCr 4:2:0 (I420).
//
// Packed input: rows follow each other without padding (stride = width x 3
// for RGB/BGR, width x 4 for RGBA/BGRA).  Byte order within a pixel:
// RGB = R,G,B; BGR = B,G,R; RGBA = R,G,B,A; BGRA = B,G,R,A.  Alpha 0 is fully
// transparent, 255 opaque.
//
// I420 output, one buffer: the Y plane (width x height, stride width), then
// the Cb plane ((width/2) x (height/2), stride width/2), then the Cr plane
// (same size).  The writer passes even sizes only; with an odd width or
// height the last column or row contributes luma only, so nothing is ever
// written past width x height + 2 x (width/2) x (height/2) bytes.
//
// Two families:
//  - studio range BT.601 (names ending YCbCr): Y, Cb, Cr of every pixel go to
//    full-resolution planes, then libyuv's I444ToI420 reduces the chroma to
//    4:2:0.  Used by the container writer.
//  - full range (names containing YUV): each chroma sample is the chroma of
//    the bottom-right pixel of its 2x2 block (point sampling).
// Each picture converter has a portable form and an _ASM form, which runs the
// SSE2 row kernel over the first multiple of eight pixels of every row and
// the portable row kernel over the rest; both give identical pictures.
//
// Every function is stateless and may run on any thread.
#pragma once

#include <cstdint>

// Result codes of the converters, extractors and blenders.
constexpr uint32_t RGB2YUV_OK = 0x80000001u;
// A null pointer, a zero width or height, an unsupported chroma layout, a
// temporary plane that could not be allocated or a failed chroma reduction.
constexpr uint32_t RGB2YUV_ERR_PARAM = 0x80000002u;
// A null picture given to BlendRGBAAlpha or BlendRGBAAlpha_OPT.
constexpr uint32_t RGB2YUV_ERR_NULL_PICTURE = 0x80000005u;

// Chroma layout of the five-argument converters; 4:2:0 is the only layout
// they produce, any other value is refused with RGB2YUV_ERR_PARAM.
enum tagDataFormat : int32_t {
    DATA_FORMAT_YUV420 = 1,
};

// Signatures the container writer stores as function pointers.
typedef uint32_t (*PFN_ConvertToYCbCr)(const uint8_t* src, uint8_t* dst,
                                        uint16_t width, uint16_t height);
typedef uint32_t (*PFN_ConvertToAlpha)(const uint8_t* src, uint8_t* dst,
                                        uint16_t width, uint16_t height);
typedef uint32_t (*PFN_BlendAlpha)(uint8_t* picture, uint16_t width, uint16_t height);

// ---- Studio range BT.601 picture converters (source, destination, size) ----
// Y  = ((66 R + 129 G + 25 B + 128) >> 8) + 16
// Cb = ((112 B - 74 G - 38 R + 128) >> 8) + 128
// Cr = ((112 R - 94 G - 18 B + 128) >> 8) + 128
uint32_t ConvertRGB2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGR2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertRGBA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGRA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertRGB2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                          tagDataFormat format);
uint32_t ConvertBGR2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                          tagDataFormat format);
uint32_t ConvertRGBA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                           tagDataFormat format);
uint32_t ConvertBGRA2YCbCr(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                           tagDataFormat format);

uint32_t ConvertRGB2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGR2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertRGBA2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGRA2YCbCr_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);

// ---- Full range picture converters ----
// Y  = (76 R + 150 G + 29 B) >> 8
// Cb = ((128 B - 85 G - 43 R) >> 8) + 128
// Cr = ((128 R - 107 G - 21 B) >> 8) + 128
uint32_t ConvertRGB2YUV420(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGR2YUV420(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertRGBA2YUV420(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGRA2YUV420(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertRGB2YUV(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                        tagDataFormat format);
uint32_t ConvertBGR2YUV(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                        tagDataFormat format);
uint32_t ConvertRGBA2YUV(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                         tagDataFormat format);
uint32_t ConvertBGRA2YUV(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height,
                         tagDataFormat format);

uint32_t ConvertRGB2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGR2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertRGBA2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGRA2YUV420_ASM(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);

// ---- Row kernels (source, Y, Cb, Cr, pixel count) ----
// Studio kernels write one Y, Cb and Cr byte per pixel.  The portable ones
// return RGB2YUV_ERR_PARAM for a null pointer, else RGB2YUV_OK.
uint32_t ConvertRGB2YCbCrcol_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);
uint32_t ConvertBGR2YCbCrcol_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);
uint32_t ConvertRGBA2YCbCrcol_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);
uint32_t ConvertBGRA2YCbCrcol_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);
// Full range kernels write one Y byte per pixel and one Cb and Cr byte per
// pixel pair (the odd pixel's chroma); an unpaired last pixel gets luma only.
uint32_t ConvertRGB2YUV420col_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);
uint32_t ConvertBGR2YUV420col_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);
uint32_t ConvertRGBA2YUV420col_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);
uint32_t ConvertBGRA2YUV420col_opt(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int count);

// SSE2 twins of the row kernels: count must be a positive multiple of 8; no
// source byte past the last pixel is read.  Same output bytes as the
// portable kernels.
void ConvertRGB2YCbCrcol_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
void ConvertBGR2YCbCrcol_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
void ConvertRGBA2YCbCrcol_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
void ConvertBGRA2YCbCrcol_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
void ConvertRGB2YUV420col_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
void ConvertBGR2YUV420col_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
void ConvertRGBA2YUV420col_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
void ConvertBGRA2YUV420col_SSE2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);

// ---- Alpha extraction (source RGBA/BGRA, destination I420, size) ----
// The fourth byte of every pixel becomes the Y plane; Cb and Cr are 128.
uint32_t ConvertRGBA2ALPHA(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);
uint32_t ConvertBGRA2ALPHA(const uint8_t* src, uint8_t* dst, uint16_t width, uint16_t height);

// ---- Composite a 32-bit picture onto white, in place ----
// Alpha 255 keeps the pixel, alpha 0 makes it 0xFFFFFFFF, otherwise every
// colour byte C becomes (((255 - a) x 255 + C x a) x 257) >> 16 and alpha 255.
// Serves RGBA and BGRA alike.
// Null picture: RGB2YUV_ERR_NULL_PICTURE; zero size: nothing changes, RGB2YUV_OK.
uint32_t BlendRGBAAlpha(uint8_t* picture, uint16_t width, uint16_t height);
// One run of `count` pixels; null: RGB2YUV_ERR_NULL_PICTURE.
uint32_t BlendRGBAAlpha_OPT(uint8_t* pixels, int count);
// Same effect as BlendRGBAAlpha; null picture or zero size: RGB2YUV_ERR_PARAM.
uint32_t BlendRGBAAlpha_ASM(uint8_t* picture, uint16_t width, uint16_t height);
