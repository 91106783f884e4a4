// The picture geometry of an encoder parameter block for test pictures of
// 64x64 CTBs.
#pragma once

#include "encParam.h"

// Size, CTB columns and rows, their count, and the size of the last CTB
// column and row of a w x h picture.
inline void setPictureGeometry(h265_codec::TEncParam& param, int w, int h) {
    param.iPicWidth = w;
    param.iPicHeight = h;
    param.iPicWidthbyCtb = (w + 63) / 64;
    param.iPicHeightbyCtb = (h + 63) / 64;
    param.iNumCtbInPic = param.iPicWidthbyCtb * param.iPicHeightbyCtb;
    param.iLastCtbWidth = w - (param.iPicWidthbyCtb - 1) * 64;
    param.iLastCtbHeight = h - (param.iPicHeightbyCtb - 1) * 64;
}
