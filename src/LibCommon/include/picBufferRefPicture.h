// SRefPicture: a reconstructed picture that may serve as a reference, and
// the border padding that makes its borders copies of the edge samples.
//
// Pictures are items of the reference manager's object pool: the pool copies
// a prototype, so the copy constructor builds an independent picture of the
// same geometry.  isValid() tells whether the picture got its buffer.
#pragma once

#include <cstdint>

#include "memAlloc.h"
#include "picBuffer.h"

namespace h265_codec {

constexpr int32_t kNoSliceType = 255;

struct SRefPicture {
    // Stores the pool, clears bWaitOutput, then init().
    SRefPicture(short width, short height, TMemPool* pool, short align, short padX, short padY);
    // Copies pool, POC, temporal id, slice type, bUsedForRef and iRefListIdx,
    // clears bWaitOutput, and makes its own buffer with the source's
    // geometry (size, alignment, borders).
    SRefPicture(const SRefPicture& other);
    SRefPicture& operator=(const SRefPicture&) = delete;
    // Releases its picture buffer.
    ~SRefPicture();

    // Resets the picture state (POC 0, temporal id 0, no slice type, not
    // kept, list 0) and makes a new buffer (the old one is released).
    // 0, or 0x80000003 after "ERROR: bad pointer" when the buffer cannot be
    // made; pYuv is then null.
    uint32_t init(short width, short height, short align, short padX, short padY);

    bool isValid() const { return pYuv != nullptr; }

    TMemPool* pPool;       // where the buffer comes from
    YUV* pYuv;
    int32_t iPoc;
    uint8_t iTemporalId;
    int32_t eSliceType;    // slice type of the reconstruction, kNoSliceType when none
    uint8_t bWaitOutput;   // waits for output after leaving the reference lists
    uint8_t bUsedForRef;   // kept in the decoded-picture buffer
    uint8_t iRefListIdx;   // list of the reference manager it joins (always 0)
};

// Border padding.  Left/right padding of rows must run before the top and
// bottom padding that copies them, since those copy whole padded rows.
//
// Luma rows y0 .. y0 + rows - 1 and chroma rows y0 / 2 .. y0 / 2 + rows / 2 - 1
// (both clipped to the picture): the iPadX (chroma iPadXC) samples left of
// each row take the row's first sample, those right of it its last sample.
void paddingLeftRightOfPic(SRefPicture* pic, int y0, int rows);
// Every row of the top border becomes a copy of the first visible row with
// its side borders (luma iPadY rows, chroma iPadY / 2 rows per plane).
void paddingTopOfPic(SRefPicture* pic);
// Every row of the bottom border becomes a copy of the last visible row
// with its side borders.
void paddingBottomOfPic(SRefPicture* pic);

}  // namespace h265_codec
