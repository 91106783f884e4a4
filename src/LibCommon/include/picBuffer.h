// YUV: the codec's 8-bit 4:2:0 picture buffer.  The three planes live in one
// pool block, each surrounded by a border so that motion compensation may
// read outside the picture without clipping coordinates.
//
// Geometry (a = iAlign, a power of two):
//   iPadX   = padX rounded up to a          (luma columns left and right)
//   iPadXC  = padX / 2 rounded up to a      (chroma columns left and right)
//   iPadY   = padY                          (luma rows above and below; chroma iPadY / 2)
//   iStrideY = (iWidth + 2 iPadX) rounded up to a
//   iStrideC = iStrideCr = (iWidth / 2 + 2 iPadXC) rounded up to a
//   R = iHeight + 2 iPadY; iBufSize = R iStrideY + R iStrideC
// The luma plane (R rows) comes first, then Cb and Cr (R / 2 rows each).
// Chroma sizes are integer halves of the luma sizes.
//
// Two kinds are used: the input copy (alignment 32, no border) and the
// reconstructed / reference pictures (alignment 16, luma border 80 columns
// and 72 rows, chroma 48 and 36).
#pragma once

#include <cstdint>
#include <cstdio>

#include "memAlloc.h"

namespace h265_codec {

struct YUV {
    uint8_t* pBufY;  // start of each plane's area; pBufY is the block itself
    uint8_t* pBufU;
    uint8_t* pBufV;
    uint8_t* pOrgY;  // first visible sample of each plane
    uint8_t* pOrgU;
    uint8_t* pOrgV;
    int16_t iWidth;        // luma size of the picture held
    int16_t iHeight;
    int16_t iValidWidth;   // size of the source area copied in (PSNR runs over it)
    int16_t iValidHeight;
    int16_t iPadX;
    int16_t iPadXC;
    int16_t iPadY;
    int16_t iStrideY;
    int16_t iStrideC;
    int16_t iStrideCr;
    int16_t iAlign;
    int32_t iBufSize;
};

// Luma border of reconstructed and reference pictures, and their alignment.
constexpr int16_t kRefPicPadX = 80;
constexpr int16_t kRefPicPadY = 72;
constexpr int16_t kRefPicAlign = 16;
// Alignment of the input copy (no border).
constexpr int16_t kInputPicAlign = 32;

// A new picture of width x height from pool (null: the process-wide pool).
// The record is cleared, the buffer content is not.  Null after
// "ERROR: bad pointer" when the record cannot be allocated, or after
// "ERROR: InitYUV failed!" when the buffer cannot be allocated or the
// geometry is unusable (sizes below 1, negative borders, an alignment that is
// not a power of two up to 32, strides beyond 16 bits).
YUV* CreateYUV(short width, short height, TMemPool* pool, short align, short padX, short padY);

// A new picture with exactly the geometry of model (sizes, alignment,
// borders, strides); valid sizes are cleared.  Null as CreateYUV.
YUV* CreateYUVLike(const YUV* model, TMemPool* pool);

// Releases the buffer and the record; null does nothing.
void DestoryYUV(YUV* yuv);

// Copies src into dst, whose buffer must be at least as large: dst takes
// src's geometry (sizes, valid sizes, alignment, borders, strides), lays out
// its own buffer with it and receives the visible samples.  1 on success;
// 0 for a null argument, or after the line
// "CopyYUV failed, src YUV is bigger than dst YUV! " when dst is smaller.
int CopyYUV(YUV* dst, YUV* src);

// Reads one raw planar 4:2:0 picture (iWidth x iHeight luma, then Cb and Cr
// of iWidth / 2 x iHeight / 2; no chroma when iHeight is 1) into the visible
// area.  0 on success, 0x80000001 for a null argument or a short read.
uint32_t ReadYUVFromFile(YUV* yuv, FILE* file);

// Writes the visible area in the same layout.  1 on success; 0 for a null
// argument or a failed write.  The reconstruction dump sets iWidth and
// iHeight to the cropped size first, so exactly the cropped picture is
// written.
int DumpYUV(const YUV* yuv, FILE* file);

}  // namespace h265_codec
