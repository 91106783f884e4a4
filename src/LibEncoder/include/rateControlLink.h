// The rate control used by the encoder: the frame plug-in CEncRCBase
// (RcBase.h) and the rate-control state TEncRateControl.  The latter is
// taken from encRateControl.h when that is part of the build; until then a
// fixed-QP stand-in takes its place, with which every CTB keeps the QP its
// picture started with.
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "encParam.h"
#include "inputPicManager.h"

#include "RcBase.h"

#if __has_include("encRateControl.h")
#include "encRateControl.h"
#define H265_RATE_CONTROL_FIXED 0
#else
#define H265_RATE_CONTROL_FIXED 1

namespace h265_codec {

struct TAddr;
struct YUV;

class TEncRateControl {
public:
    void create(int, int, int, int, int, int, int, int, int, int) {}
    void rc_calc_adaptive_quant_frame(TInputPic*) {}
    void rc_frame_start(TInputPic*, int) {}
    void rc_frame_start(TInputPic*, int, YUV*) {}
    void setPRec(YUV*) {}
    void rc_frame_end(TInputPic*, int, int) {}
    int rc_slice_cu_estimate_qscale(TInputPic*, int) { return m_CtbQP; }
    int rc_calc_qp_for_cu(TAddr*, double baseQp) {
        const int qp = static_cast<int>(baseQp + 0.5);
        return qp < 0 ? 0 : (qp > 51 ? 51 : qp);
    }
    int rc_slice_cu_end(TInputPic*, int, int, int) { return 0; }

    int32_t m_AppType = 0;
    int m_FrameQP = 0;
    int m_PrevQP = 0;
    uint8_t m_ReEncFrameFlag = 0;
    int m_ReEncFrameDetaQP = 0;
    int m_ReEncFrameType = 0;
    double m_BitRate = 0;
    double m_BitsPerFrame = 0;
    double m_IFrameRatio = 1.0;
    double m_PFrameRatio = 1.0;
    double m_BitOverflow = 0;
    double m_OverflowRatio = 1.0;
    int m_CtbQP = 0;  // the picture's QP, set by the pipeline at picture start
};

}  // namespace h265_codec
#endif
