// CSbacSink: the residual coder that the shared syntax walk (sbacCommon.h)
// calls for every coded transform block.  The CTB syntax writer codes the
// block; the bit estimator adds a rough estimate of its bits.
#pragma once

#include <cstdint>

namespace h265_codec {

struct TTransUnit;

class CSbacSink {
public:
    virtual ~CSbacSink() = default;
    // One transform block: levels in raster order with the block's width as
    // stride, the TU that holds it, scan index (0 diagonal, 1 horizontal,
    // 2 vertical), log2 block size and component (0 Y, 1 Cb, 2 Cr).
    virtual uint32_t EncodeCoeffNxN(int16_t* pCoef, TTransUnit* pTu, int iScanIdx, int iLog2Size,
                                    int iComp) = 0;
};

}  // namespace h265_codec
