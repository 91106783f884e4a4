// Picture buffer creation, copy, raw read and dump.
#include "picBuffer.h"

#include <cstring>

#include "h265Result.h"
#include "logError.h"

namespace h265_codec {

namespace {

// Builds planar pictures with a full-size luma plane followed by two half-width, half-height
// chroma planes, all in one buffer taken from a memory pool, and copies, reads or writes their
// visible area row by row. layoutGeometry checks the sizes and fills the stride and size fields;
// layoutPlanes then derives plane starts and origins from pBufY, so pBufY must be set before
// layoutPlanes runs. CreateYUV, CreateYUVLike and CopyYUV all go through these two steps in that
// order. roundUp rounds v up to a multiple of a power of two a, e.g. roundUp(70, 32) gives 96.
int64_t roundUp(int64_t v, int64_t a) { return (v + a - 1) & ~(a - 1); }

// Geometry of a picture: fills the size, border, stride and buffer-size
// fields of yuv.  False when the geometry cannot be represented.
bool layoutGeometry(YUV* yuv, int width, int height, int align, int padX, int padXC, int padY) {
    // A width or height below 1, or any negative border, is refused before any arithmetic.
    if (width < 1 || height < 1 || padX < 0 || padXC < 0 || padY < 0) return false;
    // The alignment must be a power of two from 1 to 32, because roundUp masks with ~(a - 1).
    if (align < 1 || align > 32 || (align & (align - 1)) != 0) return false;
    // Example: width 64, padX 32, align 32 gives strideY 128; with padXC 32 the chroma stride is
    // 32 + 64 = 96.
    const int64_t strideY = roundUp(width + 2 * int64_t(padX), align);
    const int64_t strideC = roundUp(width / 2 + 2 * int64_t(padXC), align);
    const int64_t rows = height + 2 * int64_t(padY);
    // The two chroma planes each hold rows / 2 rows of strideC bytes, so together they fit in rows
    // * strideC.
    const int64_t size = rows * strideY + rows * strideC;
    // The fields are int16_t and the size is int32_t, so anything outside those ranges fails here
    // instead of being truncated by the casts below.
    if (strideY > INT16_MAX || strideC > INT16_MAX || rows > INT16_MAX || size > INT32_MAX) {
        return false;
    }
    yuv->iWidth = static_cast<int16_t>(width);
    yuv->iHeight = static_cast<int16_t>(height);
    yuv->iPadX = static_cast<int16_t>(padX);
    yuv->iPadXC = static_cast<int16_t>(padXC);
    yuv->iPadY = static_cast<int16_t>(padY);
    yuv->iStrideY = static_cast<int16_t>(strideY);
    yuv->iStrideC = static_cast<int16_t>(strideC);
    yuv->iStrideCr = static_cast<int16_t>(strideC);
    yuv->iAlign = static_cast<int16_t>(align);
    yuv->iBufSize = static_cast<int32_t>(size);
    return true;
}

// Plane starts and origins inside the buffer at pBufY.
void layoutPlanes(YUV* yuv) {
    const int rows = yuv->iHeight + 2 * yuv->iPadY;
    yuv->pBufU = yuv->pBufY + static_cast<size_t>(rows) * yuv->iStrideY;
    yuv->pBufV = yuv->pBufU + static_cast<size_t>(rows / 2) * yuv->iStrideC;
    // Each origin skips padY border rows and padX border columns; chroma skips padY / 2 rows and
    // padXC columns.
    yuv->pOrgY = yuv->pBufY + static_cast<size_t>(yuv->iPadY) * yuv->iStrideY + yuv->iPadX;
    const size_t chromaOffset = static_cast<size_t>(yuv->iPadY / 2) * yuv->iStrideC + yuv->iPadXC;
    yuv->pOrgU = yuv->pBufU + chromaOffset;
    yuv->pOrgV = yuv->pBufV + chromaOffset;
}

void copyPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
               int height) {
    for (int y = 0; y < height; y++) {
        memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride,
               src + static_cast<ptrdiff_t>(y) * srcStride, static_cast<size_t>(width));
    }
}

}  // namespace

namespace {

// The record and buffer of a picture with the given exact geometry.
YUV* createWithGeometry(int width, int height, TMemPool* pool, int align, int padX, int padXC,
                        int padY) {
    YUV* yuv = static_cast<YUV*>(getMemBlock(sizeof(YUV), pool, MEM_ARGS));
    if (!yuv) {
        LogError("bad pointer");
        return nullptr;
    }
    // Zeroing leaves pBufY null when the geometry is refused, so the single check below covers
    // both that case and a failed buffer allocation.
    memset(yuv, 0, sizeof(YUV));
    if (layoutGeometry(yuv, width, height, align, padX, padXC, padY)) {
        yuv->pBufY = static_cast<uint8_t*>(
            getMemBlock(static_cast<unsigned>(yuv->iBufSize), pool, MEM_ARGS));
    }
    if (!yuv->pBufY) {
        LogError("InitYUV failed!");
        // The record is released on either failure, so callers only see nullptr.
        releaseMemBlock(yuv, MEM_ARGS);
        return nullptr;
    }
    layoutPlanes(yuv);
    return yuv;
}

}  // namespace

YUV* CreateYUV(short width, short height, TMemPool* pool, short align, short padX, short padY) {
    // An unusable alignment or border is passed through unrounded and
    // refused by the geometry check.
    const bool alignOk = align >= 1 && (align & (align - 1)) == 0;
    // The luma border is rounded up to the alignment, and the chroma border is half of padX
    // rounded the same way, e.g. padX 40 with align 32 gives 64 and 32.
    const int padXL = alignOk && padX >= 0 ? static_cast<int>(roundUp(padX, align)) : padX;
    const int padXC = alignOk && padX >= 0 ? static_cast<int>(roundUp(padX / 2, align)) : padX;
    return createWithGeometry(width, height, pool, align, padXL, padXC, padY);
}

YUV* CreateYUVLike(const YUV* model, TMemPool* pool) {
    if (!model) {
        LogError("bad pointer");
        return nullptr;
    }
    // The model's stored borders are already rounded, so they are passed through unchanged.
    return createWithGeometry(model->iWidth, model->iHeight, pool, model->iAlign, model->iPadX,
                              model->iPadXC, model->iPadY);
}

void DestoryYUV(YUV* yuv) {
    if (!yuv) return;
    // The buffer is released before the record, because the record holds its pointer.
    releaseMemBlock(yuv->pBufY, MEM_ARGS);
    releaseMemBlock(yuv, MEM_ARGS);
}

int CopyYUV(YUV* dst, YUV* src) {
    if (!dst || !src || !dst->pBufY || !src->pBufY) return 0;
    // Only capacity is compared, so a dst of a different shape is accepted when its buffer is
    // large enough.
    if (dst->iBufSize < src->iBufSize) {
        printLogLine("CopyYUV failed, src YUV is bigger than dst YUV! \n");
        return 0;
    }
    // dst keeps its buffer and capacity; it takes src's geometry.
    const int32_t capacity = dst->iBufSize;
    layoutGeometry(dst, src->iWidth, src->iHeight, src->iAlign, src->iPadX, src->iPadXC,
                   src->iPadY);
    dst->iBufSize = capacity;
    dst->iValidWidth = src->iValidWidth;
    dst->iValidHeight = src->iValidHeight;
    // Plane origins are recomputed from dst's own pBufY, because the strides and borders have just
    // changed.
    layoutPlanes(dst);
    // Only the visible width by height area is copied; the borders of dst keep their old contents.
    copyPlane(dst->pOrgY, dst->iStrideY, src->pOrgY, src->iStrideY, src->iWidth, src->iHeight);
    copyPlane(dst->pOrgU, dst->iStrideC, src->pOrgU, src->iStrideC, src->iWidth / 2,
              src->iHeight / 2);
    copyPlane(dst->pOrgV, dst->iStrideCr, src->pOrgV, src->iStrideCr, src->iWidth / 2,
              src->iHeight / 2);
    return 1;
}

// Reads luma rows, then Cb rows, then Cr rows, each row one plane width wide, into the origins and
// skips the borders; a short read stops at once and leaves the planes partly filled.
uint32_t ReadYUVFromFile(YUV* yuv, FILE* file) {
    if (!yuv || !file || !yuv->pBufY) return H265_ERR_FAIL;
    const size_t width = static_cast<size_t>(yuv->iWidth);
    for (int y = 0; y < yuv->iHeight; y++) {
        if (fread(yuv->pOrgY + static_cast<ptrdiff_t>(y) * yuv->iStrideY, 1, width, file) != width) {
            return H265_ERR_FAIL;
        }
    }
    // A one-row picture has no chroma rows (iHeight / 2 is 0), so it returns right after luma.
    if (yuv->iHeight == 1) return H265_OK;
    const size_t widthC = width / 2;
    uint8_t* const planes[2] = {yuv->pOrgU, yuv->pOrgV};
    const int strides[2] = {yuv->iStrideC, yuv->iStrideCr};
    for (int c = 0; c < 2; c++) {
        for (int y = 0; y < yuv->iHeight / 2; y++) {
            if (fread(planes[c] + static_cast<ptrdiff_t>(y) * strides[c], 1, widthC, file) != widthC) {
                return H265_ERR_FAIL;
            }
        }
    }
    return H265_OK;
}

// Writes in the same order and layout that ReadYUVFromFile reads, returning 0 on any short write.
int DumpYUV(const YUV* yuv, FILE* file) {
    if (!yuv || !file || !yuv->pBufY) return 0;
    const size_t width = static_cast<size_t>(yuv->iWidth);
    for (int y = 0; y < yuv->iHeight; y++) {
        if (fwrite(yuv->pOrgY + static_cast<ptrdiff_t>(y) * yuv->iStrideY, 1, width, file) != width) {
            return 0;
        }
    }
    if (yuv->iHeight == 1) return 1;
    const size_t widthC = width / 2;
    const uint8_t* const planes[2] = {yuv->pOrgU, yuv->pOrgV};
    const int strides[2] = {yuv->iStrideC, yuv->iStrideCr};
    for (int c = 0; c < 2; c++) {
        for (int y = 0; y < yuv->iHeight / 2; y++) {
            if (fwrite(planes[c] + static_cast<ptrdiff_t>(y) * strides[c], 1, widthC, file) != widthC) {
                return 0;
            }
        }
    }
    return 1;
}

}  // namespace h265_codec
