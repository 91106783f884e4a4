// Rate controller: construction, set-up from the configuration, and the
// booking of every coded frame with the APP_TYPE_REENCODE buffer model.
#include "encRateControl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "InterME_DIAMOND.h"
#include "h265Result.h"
#include "inputPicManager.h"
#include "intraCostEstimate.h"
#include "logError.h"
#include "picBuffer.h"

namespace h265_codec {

double RcQp2Qscale(double qp) { return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0); }

double RcQscale2QpReal(double qscale) { return std::log(qscale / 0.85) * 6.0 / std::log(2.0) + 12.0; }

int32_t RcQscale2Qp(double qscale) {
    const double qp = RcQscale2QpReal(qscale);
    if (!(qp >= -1000.0))
        return -1000;  // NaN too
    if (qp > 1000.0)
        return 1000;
    return static_cast<int32_t>(qp);
}

TEncRateControl::TEncRateControl() {
    m_NeedInit = 0;
    m_Width = m_Height = 0;
    m_FrameCount = 0;
    m_SliceCount = 0;
    m_PrevQP = 0;
    m_FrameQP = 0;
    m_FrameRate = 0;
    m_MinQP = 5;
    m_MaxQP = 51;
    m_BitRate = 0;
    m_BitsPerFrame = 0;
    m_IFrameRatio = m_PFrameRatio = 0;
    m_BitOverflow = 0;
    m_RateFactor = 0;
    m_CplxEq = 0;
    m_LastAvgQP = 0;
    m_BlockCount = 0;
    m_TargetBits = 0;
    m_RemainBits = 0;
    m_OverflowRatio = 1.0;
    m_BitsPerCostLeft = 0;
    m_BitsPerCost = 0;
    m_CostLeft = 0;
    m_FrameBudget = 0;
    m_FrameCost = 0;
    m_Qscale = 0;
    m_SliceQP = 0;
    m_CtbBits = 0;
    m_CtbMaxQP = m_CtbMinQP = 0;
    m_CtbCount = 0;
    m_CtbWanted = 0;
    m_SliceShare = 0;
    m_CtbQpSum = 0;
    m_CtbQP = 0;
    m_LastCtbQP = 0;
    m_CplxrSum = 0;
    m_WantedBits = 0;
    m_TotalBits = 0;
    m_CplxSum = m_CplxCount = 0;
    m_BlurredCplx = 0;
    m_AppType = APP_TYPE_DEFAULT;
    m_IFrameExcess = 0;
    m_HeaderBits[0] = m_HeaderBits[1] = 0;
    m_BlockCost = nullptr;
    m_pAqActivity = nullptr;
    m_pAqOffset = nullptr;
    m_ReEncFrameFlag = 0;
    m_ReEncRaised = 0;
    m_ReEncFrameDetaQP = 0;
    m_VbvLevel = 0;
    m_ReEncFrameType = 0;
    m_DropCount = 0;
    m_pPrevRecYuv = nullptr;
    m_BlockCostCap = 0;
    m_AqCap = 0;
    m_FrameOpen = 0;
    m_pfIntraCost = DecideBestIntraModeRC;
    m_pfInterCost = InterMeDiaRC;
    m_pfArrayAlloc = calloc;
}

TEncRateControl::~TEncRateControl() {
    free(m_BlockCost);
    free(m_pAqActivity);
    free(m_pAqOffset);
}

bool TEncRateControl::ensureBlockCostCap(int32_t n) {
    if (n < kRcMinBlockCostCap)
        n = kRcMinBlockCostCap;
    if (m_BlockCost && n <= m_BlockCostCap)
        return true;
    int32_t* grown = static_cast<int32_t*>(m_pfArrayAlloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (!grown)
        return false;
    if (m_BlockCost)
        memcpy(grown, m_BlockCost, static_cast<size_t>(m_BlockCostCap) * sizeof(int32_t));
    free(m_BlockCost);
    m_BlockCost = grown;
    m_BlockCostCap = n;
    return true;
}

bool TEncRateControl::ensureAqCap(int32_t n) {
    if (n < 1)
        n = 1;
    if (m_pAqActivity && m_pAqOffset && n <= m_AqCap)
        return true;
    // Both arrays grow together; the old contents are not needed again (a
    // larger picture rewrites them before they are read).
    float* activity = static_cast<float*>(m_pfArrayAlloc(static_cast<size_t>(n), sizeof(float)));
    float* offset = static_cast<float*>(m_pfArrayAlloc(static_cast<size_t>(n), sizeof(float)));
    if (!activity || !offset) {
        free(activity);
        free(offset);
        return false;
    }
    free(m_pAqActivity);
    free(m_pAqOffset);
    m_pAqActivity = activity;
    m_pAqOffset = offset;
    m_AqCap = n;
    return true;
}

namespace {

// Initial QP by bits per pixel: the first threshold that b exceeds wins.
struct TInitQpStep {
    double bpp;
    int32_t qp;
    int32_t qpReEncode;
};
const TInitQpStep kInitQpSteps[] = {
    {0.21, 26, 26}, {0.17, 28, 28},   {0.165, 30, 30},  {0.16, 34, 34},   {0.15, 30, 30},   {0.145, 35, 35},
    {0.14, 41, 41}, {0.13, 40, 40},   {0.122, 30, 30},  {0.1, 34, 34},    {0.092, 35, 35},  {0.09, 44, 44},
    {0.05, 35, 35}, {0.0469, 36, 36}, {0.0213, 38, 38}, {0.0102, 40, 45}, {0.0049, 41, 45}, {0.0024, 44, 45},
};
constexpr int32_t kInitQpFloor = 46;

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

uint32_t TEncRateControl::create(int frameRate, int /*frameQp*/, int minQp, int maxQp, int width, int height,
                                 int /*period*/, int gopSize, int bitRateKbps, int sliceCount) {
    // A frame rate below 1 would make the per-frame budget infinite and every
    // later integer step meaningless: budget as for one frame per second.
    const int32_t fps = frameRate < 1 ? 1 : frameRate;
    m_FrameRate = fps;
    m_Width = width;
    m_Height = height;
    m_SliceCount = sliceCount;
    m_NeedInit = 1;

    m_MinQP = clampInt(minQp, 0, 51);
    m_MaxQP = maxQp < m_MinQP ? m_MinQP : (maxQp < 51 ? maxQp : 51);

    m_BitRate = static_cast<double>(bitRateKbps) * 1000.0;
    m_BitsPerFrame = m_BitRate / fps;
    m_VbvLevel = RcTruncInt32(0.9 * m_BitRate * fps);

    if (gopSize < 4) {
        m_IFrameRatio = 1.0;
        m_PFrameRatio = 1.0;
    } else {
        const int32_t m = fps < gopSize ? fps : gopSize;
        double r = 0.2 * m;
        r = r < 1.1 ? 1.1 : (r > 2.0 ? 2.0 : r);
        m_IFrameRatio = r;
        // The P weight spreads the rest of m pictures' budget over the m - 1
        // P pictures; with one frame per second there is no such picture and
        // the GOP's own P pictures take it.
        m_PFrameRatio = m > 1 ? (gopSize - r) / (m - 1) : (gopSize - r) / (gopSize - 1);
    }

    const int64_t area = static_cast<int64_t>(width) * height;
    const double bpp = m_BitsPerFrame / static_cast<double>(area > 0 ? area : 1);
    m_FrameQP = kInitQpFloor;
    for (const TInitQpStep& s : kInitQpSteps) {
        if (bpp > s.bpp) {
            m_FrameQP = m_AppType == APP_TYPE_REENCODE ? s.qpReEncode : s.qp;
            break;
        }
    }

    const int32_t w64 = (width + 63) / 64, h64 = (height + 63) / 64;
    const int32_t w16 = (width + 15) / 16, h16 = (height + 15) / 16;
    const bool ok =
        ensureBlockCostCap(w64 > 0 && h64 > 0 ? w64 * h64 : 0) && ensureAqCap(w16 > 0 && h16 > 0 ? w16 * h16 : 0);
    if (!ok) {
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    return H265_OK;
}

void TEncRateControl::hm_ratecontrol_init(TInputPic* pic, int) {
    const YUV* yuv = pic ? pic->pYuv : nullptr;
    if (yuv) {
        const int32_t n = ((yuv->iHeight + 63) / 64) * ((yuv->iWidth + 63) / 64);
        // Without room for every block the counts stay within what is kept.
        m_BlockCount = ensureBlockCostCap(n) ? n : m_BlockCostCap;
    }
    m_CtbMaxQP = m_MaxQP;
    m_CtbMinQP = m_MinQP;
    m_NeedInit = 0;
}

void TEncRateControl::rc_frame_end(TInputPic* pic, int bits, int headerBits) {
    const bool intra = pic && pic->eSliceType == I_SLICE;
    const bool reEncode = m_AppType == APP_TYPE_REENCODE;
    const double F = m_FrameRate < 1 ? 1 : m_FrameRate;
    const double P = m_BitsPerFrame;
    const int32_t n = m_FrameCount;
    m_HeaderBits[intra ? 0 : 1] = headerBits;

    if (intra) {
        m_IFrameExcess = RcTruncInt32(bits - P);
        m_BitOverflow += reEncode ? m_IFrameExcess / (5 * F) : m_IFrameExcess * 0.5 / (6 * F);
    } else {
        // The extra bits of the last I picture are spread over the next
        // pictures, more of them the later the picture.
        const double X = m_IFrameExcess;
        m_BitOverflow += bits - P;
        if (reEncode) {
            if (n < 5 * F)
                m_BitOverflow += X / (5 * F);
        } else if (n < 2 * F) {
            m_BitOverflow += 0.5 * X / (6 * F);
        } else if (n < 4 * F) {
            m_BitOverflow += X / (6 * F);
        } else if (n < 6 * F) {
            m_BitOverflow += 1.5 * X / (6 * F);
        }
    }
    if (m_BitOverflow < -0.2 * m_BitRate)
        m_BitOverflow = -0.2 * m_BitRate;

    const int32_t meanCtbQp =
        m_CtbCount > 0 ? static_cast<int32_t>((static_cast<int64_t>(m_CtbQpSum) + m_CtbCount / 2) / m_CtbCount)
                       : m_SliceQP;
    m_PrevQP = meanCtbQp;

    m_TotalBits += bits;
    const double kept = (reEncode ? 0.8 : 0.9) * m_WantedBits;
    if (kept > m_TotalBits)
        m_WantedBits = RcTruncInt32(kept);

    m_LastAvgQP = n <= 1 ? m_SliceQP : meanCtbQp;

    if (reEncode && m_CplxEq > 0)
        m_CplxrSum += RcQp2Qscale(m_SliceQP) * bits / m_CplxEq;

    if (n > 1 && n + 1 >= 1024 * F) {
        m_FrameCount /= 2;
        m_WantedBits /= 2;
        m_CplxrSum *= 0.5;
        m_TotalBits *= 0.5;
    }
    m_FrameCount += 1;

    if (!m_FrameOpen) {
        // The picture's QP was not chosen here (fixed-QP types): forget the
        // CTBs booked for it so that the counts do not run on.
        m_CtbCount = 0;
        m_CtbQpSum = 0;
        m_CtbBits = 0;
    }
    m_FrameOpen = 0;

    if (reEncode)
        update_vbv(bits);
}

void TEncRateControl::update_vbv(int bits) {
    const int32_t t = m_ReEncFrameType;
    const int64_t F = m_FrameRate < 1 ? 1 : m_FrameRate;
    const double R = m_BitRate;
    const double P = m_BitsPerFrame;
    const int64_t X = m_IFrameExcess;
    const int32_t n = m_FrameCount;
    // The level counts every spent bit 2F times; sums are formed in 64 bits
    // and kept to the int32 range.
    int64_t L = m_VbvLevel;
    const int64_t spent = 2 * F * static_cast<int64_t>(bits);

    if (t == FRAME_TYPE_KEY) {
        L = RcTruncInt32(L + (-2.0 * F * (X + P)) / (5.0 * F));
    } else {
        L -= spent;
        if (n < 2 * F) {
            const int64_t excess = (X + bits) * 2 * F;
            L = RcTruncInt32(L + static_cast<double>(excess) / (-5.0 * F));
        } else if (n < 5 * F) {
            L = RcTruncInt32(L + (X + P) / (-5.0 * F));
        }
    }

    const bool nonRefKind = t == FRAME_TYPE_P_T2 || t == FRAME_TYPE_P_T1B;
    if ((L < 0 || bits > 0.6 * R) && m_DropCount <= 1 && nonRefKind) {
        // Drop the picture: its bits go back to the buffer.
        m_ReEncFrameFlag = 1;
        m_ReEncRaised = 0;
        m_ReEncFrameDetaQP = 0;
        m_DropCount += 1;
        m_VbvLevel = RcTruncInt32(static_cast<double>(L + spent) + 2 * R);
        m_BitOverflow -= bits;
        return;
    }

    const bool raiseP =
        (t == FRAME_TYPE_P_T0 || t == FRAME_TYPE_P_T1) && !m_ReEncRaised && m_FrameQP <= 37 && m_FrameQP < m_MaxQP - 2;
    const bool raiseI = t == FRAME_TYPE_KEY && !m_ReEncRaised && m_FrameQP < m_MaxQP - 2;
    if (bits > 3 * R && (raiseP || raiseI)) {
        // Code the picture again with a higher QP.
        m_VbvLevel = RcTruncInt32(static_cast<double>(L + spent) + 2 * R);
        m_BitOverflow -= bits;
        if (R > 0)
            m_ReEncFrameDetaQP = RcTruncInt32((bits / (3 * R) - 1) / 0.08);
        printf(
            "m_ReEncFrameType: %d, m_ReEncFrameDetaQP: %d\xA3\xAC"
            "bits\xA3\xBA %d,maxbits: %f ",
            t, m_ReEncFrameDetaQP, bits, 3 * R);
        m_ReEncFrameFlag = 1;
        m_ReEncRaised = 1;
        return;
    }

    m_ReEncFrameFlag = 0;
    m_ReEncRaised = 0;
    m_ReEncFrameDetaQP = 0;
    m_DropCount = 0;
    const int32_t raised = RcTruncInt32(static_cast<double>(L) + 2 * R);
    const int32_t cap = RcTruncInt32(static_cast<double>(F) * 2 * R);
    m_VbvLevel = raised < cap ? raised : cap;
}

}  // namespace h265_codec
