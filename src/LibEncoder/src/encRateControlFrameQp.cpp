// Rate controller, frame QP: the complexity of the picture measured on
// 64x64 luma blocks (the smaller of an intra and, for P pictures, an inter
// estimate, each over four 32x32 quarters), the quantiser scale it and the
// bit budget give, and the frame QP limited around the previous one.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "encRateControl.h"
#include "inputPicManager.h"
#include "logError.h"
#include "memAlloc.h"
#include "picBuffer.h"

namespace h265_codec {

namespace {

constexpr int kBlockCopyBytes = 64 * 64;
constexpr int kPredBytes = 32 * 32;
// Intra neighbourhood of a quarter: rows y - 1 .. y + 63, columns x - 1 .. x + 63.
constexpr int kIntraPatchStride = 80;
constexpr int kIntraPatchBytes = kIntraPatchStride * 65;
// The diamond search moves a 32x32 quarter at most 64 samples and reads one
// neighbour further: 65 samples on every side.
constexpr int kMeReach = 65;
constexpr int kRefPatchSize = 32 + 2 * kMeReach;
constexpr int kRefPatchStride = 176;
constexpr int kRefPatchBytes = kRefPatchStride * kRefPatchSize;
constexpr int kScratchBytes = kBlockCopyBytes + kPredBytes + kIntraPatchBytes + kRefPatchBytes;

inline uint8_t clampedSample(const TRcPlane& p, int x, int y) {
    x = x < 0 ? 0 : (x >= p.iWidth ? p.iWidth - 1 : x);
    y = y < 0 ? 0 : (y >= p.iHeight ? p.iHeight - 1 : y);
    return p.pOrg[static_cast<intptr_t>(y) * p.iStride + x];
}

// True when columns x0..x1 and rows y0..y1 may be read from the plane.
inline bool readable(const TRcPlane& p, int x0, int y0, int x1, int y1) {
    return x0 >= -p.iPadX && y0 >= -p.iPadY && x1 < p.iWidth + p.iPadX && y1 < p.iHeight + p.iPadY;
}

// Copies w x h samples at (x, y) into dst; outside the readable area the
// nearest picture sample stands in (the planes' borders replicate the edge
// samples too, so both ways give the same values).
void copyArea(const TRcPlane& p, int x, int y, int w, int h, uint8_t* dst, int dstStride) {
    if (readable(p, x, y, x + w - 1, y + h - 1)) {
        for (int r = 0; r < h; ++r)
            memcpy(dst + r * dstStride, p.pOrg + static_cast<intptr_t>(y + r) * p.iStride + x, static_cast<size_t>(w));
        return;
    }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) dst[r * dstStride + c] = clampedSample(p, x + c, y + r);
}

TRcPlane lumaPlane(const YUV* yuv) {
    TRcPlane p;
    p.pOrg = yuv->pOrgY;
    p.iStride = yuv->iStrideY;
    p.iWidth = yuv->iWidth;
    p.iHeight = yuv->iHeight;
    p.iPadX = yuv->iPadX;
    p.iPadY = yuv->iPadY;
    return p;
}

// Band around base: base up to 21, up to 40, above.
int32_t limitAround(int32_t qp, int32_t base, int32_t lo21, int32_t hi21) {
    return std::max(base + lo21, std::min(qp, base + hi21));
}

}  // namespace

int32_t TEncRateControl::hm_cu_cost(const TRcPlane& src, SLICE_TYPE type, int block, unsigned cols, const TRcPlane* ref,
                                    uint8_t* scratch) {
    uint8_t* copy = scratch;
    uint8_t* pred = copy + kBlockCopyBytes;
    uint8_t* intraPatch = pred + kPredBytes;
    uint8_t* refPatch = intraPatch + kIntraPatchBytes;
    const unsigned row = static_cast<unsigned>(block) / cols, col = static_cast<unsigned>(block) % cols;
    const int x = static_cast<int>(64 * col), y = static_cast<int>(64 * row);
    static const int kQx[4] = {0, 32, 0, 32}, kQy[4] = {0, 0, 32, 32};

    uint32_t inter = 0xFFFFFFFFu;
    if (type != I_SLICE && ref) {
        inter = 0;
        for (int q = 0; q < 4; ++q) {
            const int qx = x + kQx[q], qy = y + kQy[q];
            uint8_t* quarter = copy + kQy[q] * 64 + kQx[q];
            int32_t mvX = 0, mvY = 0;
            int32_t sad;
            if (readable(*ref, qx - kMeReach, qy - kMeReach, qx + 31 + kMeReach, qy + 31 + kMeReach)) {
                sad = m_pfInterCost(ref->pOrg, ref->iStride, quarter, 64, 32, qx, qy, mvX, mvY);
            } else {
                // The search could leave the reference's border: search a
                // copy of the quarter's surroundings instead.
                copyArea(*ref, qx - kMeReach, qy - kMeReach, kRefPatchSize, kRefPatchSize, refPatch, kRefPatchStride);
                sad = m_pfInterCost(refPatch + kMeReach * kRefPatchStride + kMeReach, kRefPatchStride, quarter, 64, 32,
                                    0, 0, mvX, mvY);
            }
            inter += static_cast<uint32_t>(sad);
        }
    }

    uint32_t intra = 0;
    for (int q = 0; q < 4; ++q) {
        const int qx = x + kQx[q], qy = y + kQy[q];
        uint8_t* quarter = copy + kQy[q] * 64 + kQx[q];
        uint8_t* pic;
        int32_t stride;
        // The estimate reads the column left of the quarter only when it has
        // a left neighbour (qx > 0), the row above only when qy > 0.
        if (readable(src, qx > 0 ? qx - 1 : qx, qy > 0 ? qy - 1 : qy, qx + 63, qy + 63)) {
            pic = src.pOrg + static_cast<intptr_t>(qy) * src.iStride + qx;
            stride = src.iStride;
        } else {
            copyArea(src, qx - 1, qy - 1, 65, 65, intraPatch, kIntraPatchStride);
            pic = intraPatch + kIntraPatchStride + 1;
            stride = kIntraPatchStride;
        }
        intra += m_pfIntraCost(pic, stride, quarter, 64, pred, 32, qx, qy);
    }
    const uint32_t cost = std::min(inter, intra);
    return cost < 4 ? 4 : static_cast<int32_t>(std::min<uint32_t>(cost, INT32_MAX));
}

double TEncRateControl::hm_rc_analyse_slice(TInputPic* pic, SLICE_TYPE type, YUV* ref) {
    const int32_t cols = (m_Width + 63) / 64, rows = (m_Height + 63) / 64;
    int32_t n = cols > 0 && rows > 0 ? cols * rows : 0;
    if (!ensureBlockCostCap(n))
        n = std::min(n, m_BlockCostCap);
    if (n <= 0 || !pic || !pic->pYuv)
        return 0;

    uint8_t* scratch = static_cast<uint8_t*>(mallocBase(kScratchBytes, "encRateControl", __LINE__));
    if (!scratch)
        LogError("bad pointer");
    // The input copy has no border: every sample is read inside its buffer.
    TRcPlane src = lumaPlane(pic->pYuv);
    src.iPadX = src.iPadY = 0;
    TRcPlane refPlane;
    if (ref)
        refPlane = lumaPlane(ref);

    double measured = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t row = i / cols, col = i % cols;
        int32_t cost;
        // Beyond three blocks the last row copies the row above and the last
        // column the block to its left; a picture one block wide or high has
        // no such neighbour and measures those blocks.
        if (n > 3 && row == rows - 1 && rows > 1) {
            cost = m_BlockCost[i - cols];
        } else if (n > 3 && col == cols - 1 && cols > 1) {
            cost = m_BlockCost[i - 1];
        } else {
            if (scratch) {
                copyArea(src, 64 * col, 64 * row, 64, 64, scratch, 64);
                cost = hm_cu_cost(src, type, i, static_cast<unsigned>(cols), ref ? &refPlane : nullptr, scratch);
            } else {
                cost = 4;  // no scratch: every block counts as flat
            }
            measured += cost;
        }
        m_BlockCost[i] = cost;
        m_FrameCost += cost;
    }
    freeBase(scratch, "encRateControl", __LINE__);
    assert(measured >= 0 && "cost >= 0");  // every cost is at least 4
    return measured;
}

void TEncRateControl::hm_frame_estimate_qscale(TInputPic* pic, YUV* ref) {
    const bool reEncode = m_AppType == APP_TYPE_REENCODE;
    const SLICE_TYPE type = pic->eSliceType;
    const bool intra = type == I_SLICE;
    const int32_t t = pic->iFrameType;
    const bool heavy = t == FRAME_TYPE_KEY || t == FRAME_TYPE_P_T0 || (reEncode && t == FRAME_TYPE_P_T1);
    const double w = heavy ? m_IFrameRatio : m_PFrameRatio;
    if (reEncode && intra)
        ref = nullptr;

    const double s = hm_rc_analyse_slice(pic, type, ref);
    m_SliceShare = 1.0;  // one slice per picture
    m_FrameBudget = m_BitsPerFrame * m_SliceShare;

    if (m_FrameCount > 0) {
        const double lo = reEncode ? 0.8 : 0.9;
        double r = m_BitRate > 0 ? 1.0 + m_BitOverflow / m_BitRate : 1.0;
        r = !(r >= lo) ? lo : (r > 4.0 ? 4.0 : r);
        m_OverflowRatio = r;
    } else {
        const double sd = s > 0 ? s : 4;
        m_CplxrSum = RcQp2Qscale(m_FrameQP) * m_FrameBudget / (reEncode ? sd : std::sqrt(sd));
    }
    if (!reEncode)
        m_WantedBits = RcTruncInt32(m_WantedBits + m_FrameBudget);

    if (intra) {
        m_TargetBits = (reEncode ? 2 * w : w) * m_FrameBudget;
    } else {
        m_TargetBits = m_FrameBudget / m_OverflowRatio * w;
        if (m_TargetBits < 0)
            m_TargetBits = 100 * m_SliceShare;
    }
    if (reEncode)
        m_WantedBits = RcTruncInt32(m_WantedBits + m_TargetBits);
    m_RemainBits = m_TargetBits;

    const double cost = m_FrameCost > 0 ? m_FrameCost : 4;
    m_BitsPerCost = m_BitsPerCostLeft = m_TargetBits / cost;
    m_CostLeft = m_FrameCost;

    m_CplxCount = 0.2 * m_CplxCount + 1;
    m_CplxSum = 0.2 * m_CplxSum + m_FrameCost;
    m_RateFactor = m_WantedBits / m_CplxrSum;
    m_BlurredCplx = m_CplxSum / m_CplxCount;
    m_CplxEq = reEncode ? m_BlurredCplx : std::sqrt(m_BlurredCplx);

    m_Qscale = m_CplxEq / m_RateFactor;
    if (m_FrameCount > 0) {
        if (reEncode && intra && m_OverflowRatio <= 1.0)
            m_Qscale *= std::sqrt(m_OverflowRatio);
        else
            m_Qscale *= m_OverflowRatio;
    }
}

void TEncRateControl::rc_frame_start(TInputPic* pic, int, YUV* ref) {
    if (!pic)
        return;
    const bool intra = pic->eSliceType == I_SLICE;
    if (m_NeedInit || intra)
        hm_ratecontrol_init(pic, 0);
    m_CtbQpSum = m_CtbCount = m_CtbBits = 0;
    m_FrameCost = 0;
    hm_frame_estimate_qscale(pic, ref);

    int32_t base = m_LastAvgQP;
    int32_t qp;
    bool band = true;
    if (m_FrameCount == 0) {
        qp = m_FrameQP;
        if (intra)
            band = false;
        else
            base = m_FrameQP;
    } else {
        const int32_t e = RcQscale2Qp(m_Qscale);
        const double r = m_OverflowRatio;
        if (intra) {
            if (r > 1.05)
                qp = (base + 7 * e + 4) / 8;
            else if (r > 0.95)
                qp = (base + 3 * e + 2) / 4;
            else
                qp = (base + e) / 2 - 1;
            qp = std::max(qp, 26);
            band = false;
        } else {
            qp = RcTruncInt32(e + (r * r * r * r - 1) * 20);
            qp = std::max(-1000, std::min(qp, 1000));
            if (qp < base && m_FrameCount > 1)
                qp = (qp + base) / 2 + 1;
        }
    }
    if (band) {
        if (base <= 21)
            qp = limitAround(qp, base, -2, 5);
        else if (base <= 40)
            qp = limitAround(qp, base, -4, 4);
        else
            qp = limitAround(qp, base, -6, 2);
    }
    qp = qp < m_MinQP ? m_MinQP : std::min(qp, m_MaxQP);
    m_SliceQP = m_LastCtbQP = m_FrameQP = qp;
    m_FrameOpen = 1;
}

void TEncRateControl::rc_frame_start(TInputPic* pic, int) {
    if (!pic)
        return;
    const int32_t t = pic->iFrameType;
    m_ReEncFrameType = t;
    if (m_NeedInit || t == FRAME_TYPE_KEY)
        hm_ratecontrol_init(pic, 0);
    m_CtbQpSum = m_CtbCount = m_CtbBits = 0;
    m_FrameCost = 0;
    hm_frame_estimate_qscale(pic, m_pPrevRecYuv);

    int32_t base = m_LastAvgQP;
    int32_t qp;
    bool band = t != FRAME_TYPE_KEY;
    if (m_FrameCount == 0) {
        base = qp = m_FrameQP;
    } else {
        const int32_t e = RcQscale2Qp(m_Qscale);
        const double r = m_OverflowRatio;
        if (t == FRAME_TYPE_KEY) {
            if (r > 1.05)
                qp = (base + 7 * e + 4) / 8;
            else if (r > 0.95)
                qp = (base + 3 * e + 2) / 4;
            else
                qp = (base + e) / 2 + 1;
            qp = std::max(qp, 26);
        } else {
            qp = RcTruncInt32(e + (r * r - 1) * 5);
            qp = std::max(-1000, std::min(qp, 1000));
            if (qp < base && m_FrameCount > 1)
                qp = (qp + base) / 2 + 1;
        }
    }
    if (band) {
        if (base <= 30)
            qp = limitAround(qp, base, -5, 6);
        else if (base <= 32)
            qp = limitAround(qp, base, -4, 6);
        else if (base <= 40)
            qp = limitAround(qp, base, -4, 10);
        else
            qp = limitAround(qp, base, -5, 2);
        if (t >= FRAME_TYPE_P_T2)
            qp = limitAround(qp, base, -1, 8);
    }

    // A raised re-encode adds its QP step to the base, 2..10.
    auto raisedStep = [this]() {
        m_ReEncFrameDetaQP = std::max(2, std::min(m_ReEncFrameDetaQP, 10));
        return m_ReEncFrameDetaQP;
    };
    if (t == FRAME_TYPE_KEY) {
        if (m_ReEncRaised)
            qp = std::min(base + raisedStep(), 45);
        qp = std::max(m_MinQP, std::min(qp, m_MaxQP));
    } else if ((t == FRAME_TYPE_P_T0 || t == FRAME_TYPE_P_T1) && m_ReEncRaised) {
        const int32_t q = base + raisedStep();
        if (q < m_MinQP) {
            qp = std::min(m_MinQP, 40);
        } else {
            const int32_t v = std::min(q, 40);
            qp = v < m_MinQP ? m_MinQP : v;
        }
    } else {
        qp = qp < m_MinQP ? m_MinQP : std::min(qp, 40);
    }
    m_SliceQP = m_LastCtbQP = m_FrameQP = qp;
    m_FrameOpen = 1;
}

}  // namespace h265_codec
