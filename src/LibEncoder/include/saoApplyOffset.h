// CSaoApplyOffset: applies the SAO parameters of a CTB to the reconstructed
// picture, in place, one CTB at a time in raster order, once the CTB's
// deblocked samples are final.  Edge offsets compare with unfiltered
// neighbours, so before filtering a CTB saves the samples its right and lower
// neighbours will read (its last column and last row) when those neighbours
// need them; the neighbours then read the saved copies instead of the
// already filtered picture.
//
// Saved columns: two sets by CTB-column parity in one 256-byte pool block
// (set 0: Y +0, Cb +128, Cr +192; set 1: Y +64, Cb +160, Cr +224).  CTB
// column x saves into set (x & 1) ^ 1, which CTB x + 1 reads.
// Saved rows: two sets by CTB-row parity in the frame's SAO row buffer of
// 4 b bytes, b = picture width rounded up to 64 (set 0: Y +0, Cb +2b,
// Cr +3b; set 1: Y +b, Cb +2b + b/2, Cr +3b + b/2), at byte ctbX << L of
// the component's line.  CTB row y saves into set (y & 1) ^ 1.
// saoApplyStatus of each TSaoParam records, for luma [0] and chroma [1],
// whether the right column (bit 0) and bottom row (bit 1) were saved.
//
// The picture's first and last sample columns stay unfiltered under edge
// class 0, its first and last rows under class 1.  Types 2 and 3 (diagonal
// classes, never chosen by the encoder) leave the samples unchanged.
//
// The kernels need 16-byte aligned CTB rows, strides and row buffer, and
// read one sample beyond each side of a CTB row (the picture's border).
#pragma once

#include <cstdint>

#include "memAlloc.h"
#include "picBuffer.h"
#include "saoParam.h"

namespace h265_codec {

struct TAddr;

class CSaoApplyOffset {
public:
    // log2CtbSize is 6 in the encoder.  The saved-column block is taken
    // from pool; isValid() tells whether that worked.
    CSaoApplyOffset(int picWidth, int picHeight, TSaoParam* saoParam, TAddr* ctbAddr, uint8_t* rowBuffer,
                    int log2CtbSize, TMemPool* pool);
    virtual ~CSaoApplyOffset();

    // Releases any block, takes a new 256-byte block and carves the saved
    // column and row pointers.  0, or 0x80000003 when the block cannot be had
    // (the pointers are then null and ApplyOffset filters nothing).
    uint32_t Init(int picWidth, uint8_t* rowBuffer);
    void Uninit();
    bool isValid() const { return m_apSavedCol[0][0] != nullptr; }

    // Filters one CTB (all components whose type is not off).
    void ApplyOffset(const TAddr* addr);

    // The two steps per component (0 Y, 1 Cb, 2 Cr); log2Size is the
    // component's CTB size, rows the CTB's rows in the component.
    void SaveRightAndBtm(const TAddr* addr, TSaoParam* record, uint8_t* pixels, int stride, int log2Size, int rows,
                         int component);
    void SaoApplyComponent(const TAddr* addr, TSaoParam* record, int log2Size, uint8_t* pixels, int stride, int rows,
                           int component);

    // Set by the loop-filter driver: the geometry on reconfiguration, the
    // picture at every task start.
    TMemPool* m_pMemPool;
    uint8_t* m_apSavedCol[2][3];
    uint8_t* m_apSavedRow[2][3];
    int32_t m_iLog2CtbSize;
    int32_t m_iLastCtbWidth;   // 1..64
    int32_t m_iLastCtbHeight;  // 1..64
    int32_t m_iPicWidthbyCtb;
    TAddr* m_pCtbAddr;
    YUV* m_pRecYuv;
    TSaoParam* m_pSaoParam;

    CSaoApplyOffset(const CSaoApplyOffset&) = delete;
    CSaoApplyOffset& operator=(const CSaoApplyOffset&) = delete;
};

}  // namespace h265_codec
