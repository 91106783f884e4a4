// Rate controller inside a picture: the QP estimate of each CTB from the bits
// left and the complexity still to code, the booking of each coded CTB, and
// adaptive quantisation (a QP offset per 16x16 block from its AC energy).
#include <algorithm>
#include <cmath>

#include "encRateControl.h"
#include "frameInfo.h"
#include "inputPicManager.h"
#include "picBuffer.h"

namespace h265_codec {

int TEncRateControl::rc_slice_cu_estimate_qscale(TInputPic* pic, int, int ctbAddr) {
    if (!m_FrameOpen) {
        // No frame start chose this picture's QP: the fixed-QP types code it
        // at their minimum QP.
        m_CtbQP = m_MinQP;
        return m_CtbQP;
    }
    const int32_t q = m_SliceQP;
    const int32_t c = m_CtbCount;
    if (m_FrameCount <= 1) {
        m_CtbQP = q;
        return m_CtbQP;
    }
    int32_t e = q;
    // The first CTB of the picture starts from the slice QP. It sets the wanted bits to what was
    // wanted minus what remains, and charges this slice's share of the last header bits of the
    // same slice type against the remaining bits.
    if (c == 0) {
        m_LastCtbQP = q;
        m_CtbWanted = m_WantedBits - m_RemainBits;
        const bool intra = pic && pic->eSliceType == I_SLICE;
        m_RemainBits -= m_SliceShare * m_HeaderBits[intra ? 0 : 1];
    } else {
        // Each later CTB adds an even share of the remaining bits, spread over the blocks left (at
        // least 1), to its wanted bits. It then turns the rate ratio into a QP with the inverse of
        // RcQp2Qscale, with the 0.85 already divided in. A NaN result falls back to the slice QP;
        // other results are kept within ±1000.
        const int32_t left = std::max(m_BlockCount - c, 1);
        if (m_RemainBits >= 0) {
            m_CtbWanted += m_RemainBits / left;
            const double x = RcQp2Qscale(q) * m_RateFactor / (m_CtbWanted / m_CplxrSum) / 0.85;
            const double qp = std::log(x) * 6.0 / std::log(2.0) + 12.0;
            e = !(qp == qp) ? q : static_cast<int32_t>(std::max(-1000.0, std::min(qp, 1000.0)));
        } else {
            // Over budget: blocks of at most average cost go one QP up.
            const double average = m_FrameCost / std::max(m_BlockCount - 1, 1);
            const int32_t block = ctbAddr >= 0 ? ctbAddr : c;
            const bool cheap = block < m_BlockCostCap && m_BlockCost[block] <= average;
            e = cheap ? q + 1 : q;
        }
    }

    // A second target moves the last CTB QP by the ratio of bits per cost left to bits per cost. A
    // ratio of 0.7 raises it by 2, and a ratio of 1.3 lowers it by 2.
    const int32_t last = m_LastCtbQP;
    const double b = m_BitsPerCostLeft, p = m_BitsPerCost;
    int32_t target;
    if (b < 0.6 * p)
        target = last + 4;
    else if (b < 0.8 * p)
        target = last + 2;
    else if (b < 0.9 * p)
        target = last + 1;
    else if (b <= 1.1 * p)
        target = last;
    else if (b <= 1.2 * p)
        target = last - 1;
    else if (b <= 1.4 * p)
        target = last - 2;
    else
        target = last - 4;

    // Blends 40/64 of the target with 24/64 of the estimate: target 30 and estimate 34 give (1200
    // + 816 + 31) / 64 = 31. The result then moves at most 4 from the last CTB QP and stays within
    // the CTB bounds.
    int32_t v = (40 * target + 24 * e + 31) / 64;
    v = std::max(last - 4, std::min(v, last + 4));
    if (v < m_CtbMinQP)
        v = m_CtbMinQP;
    else if (v > m_CtbMaxQP)
        v = m_CtbMaxQP;
    m_CtbQP = v;
    return m_CtbQP;
}

// Books one coded CTB. The counts and bit sums are kept even for pictures without an open frame,
// and rc_frame_end clears them for those. Only an open frame updates the cost left and the
// complexity sum.
int TEncRateControl::rc_slice_cu_end(TInputPic*, int bits, int, int qp, int ctbAddr) {
    m_LastCtbQP = qp;
    m_CtbCount += 1;
    m_RemainBits -= bits;
    m_CtbBits = RcTruncInt32(static_cast<double>(m_CtbBits) + bits);
    m_CtbQpSum += qp;
    if (!m_FrameOpen)
        return 0;
    // The block index defaults to the CTB's place in coding order. Booking the last CTB does not
    // reduce the cost left.
    const int32_t block = ctbAddr >= 0 ? ctbAddr : m_CtbCount - 1;
    if (m_CtbCount < m_BlockCount && block < m_BlockCostCap) {
        m_CostLeft -= m_BlockCost[block];
        if (m_CostLeft != 0)
            m_BitsPerCostLeft = m_RemainBits / m_CostLeft;
    }
    if (m_FrameCount > 1 && m_CplxEq > 0)
        m_CplxrSum += RcQp2Qscale(qp) * bits / m_CplxEq;
    return 0;
}

// Packs the sum of the n×n pixels into the low 32 bits and the sum of their squares into the high
// 32 bits.
uint64_t pixel_var(const uint8_t* block, long stride, int n) {
    if (n <= 0)
        return 0;
    uint32_t sum = 0, sqr = 0;
    for (int r = 0; r < n; ++r, block += stride)
        for (int c = 0; c < n; ++c) {
            sum += block[c];
            sqr += static_cast<uint32_t>(block[c]) * block[c];
        }
    return sum | (static_cast<uint64_t>(sqr) << 32);
}

// Sum of squares minus the squared sum divided by the pixel count (256 for a 16x16 luma block, 64
// for an 8x8 chroma block). This equals the pixel count times the variance.
uint32_t acEnergyPlane(const uint8_t* block, long stride, int plane) {
    const int n = plane == 0 ? 16 : 8;
    const int shift = plane == 0 ? 8 : 6;
    const uint64_t v = pixel_var(block, stride, n);
    const uint64_t sum = v & 0xFFFFFFFFu, sqr = v >> 32;
    return static_cast<uint32_t>(sqr - ((sum * sum) >> shift));
}

// Chroma blocks start at half the luma coordinates, as in 4:2:0.
uint32_t acEnergyCu(const TInputPic* pic, unsigned x, unsigned y) {
    const YUV* yuv = pic->pYuv;
    const long strideY = yuv->iStrideY, strideC = yuv->iStrideC;
    uint32_t e = acEnergyPlane(yuv->pOrgY + y * strideY + x, strideY, 0);
    e += acEnergyPlane(yuv->pOrgU + (y / 2) * strideC + x / 2, strideC, 1);
    e += acEnergyPlane(yuv->pOrgV + (y / 2) * strideC + x / 2, strideC, 2);
    return e;
}

// Gives each interior 16x16 block an activity of (energy + 1)^0.1 and an offset of (activity −
// centre) · 1.2 · m1. Both means divide by all blocks, with edge blocks adding 0, and centre is m1
// − (m2 − 11) / (2 · m1).
void TEncRateControl::rc_calc_adaptive_quant_frame(TInputPic* pic) {
    if (!pic || !pic->pYuv)
        return;
    const YUV* yuv = pic->pYuv;
    if (m_Width <= 0 || m_Height <= 0) {
        // Not set up (no rate control): work on the picture's own size.
        m_Width = yuv->iWidth;
        m_Height = yuv->iHeight;
    }
    const int32_t w16 = (m_Width + 15) / 16, h16 = (m_Height + 15) / 16;
    if (w16 <= 0 || h16 <= 0 || !ensureAqCap(w16 * h16))
        return;

    // A block is interior when it ends before the right and bottom edges
    // (and inside the picture's buffer); edge blocks keep offset 0.
    auto interior = [&](int32_t col, int32_t row) {
        const int32_t x = 16 * col, y = 16 * row;
        return x + 16 < m_Width && y + 16 < m_Height && x + 16 <= yuv->iWidth && y + 16 <= yuv->iHeight;
    };
    double s1 = 0, s2 = 0;
    for (int32_t row = 0; row < h16; ++row)
        for (int32_t col = 0; col < w16; ++col) {
            if (!interior(col, row))
                continue;
            const uint32_t energy = acEnergyCu(pic, static_cast<unsigned>(16 * col), static_cast<unsigned>(16 * row));
            const double a = std::pow(static_cast<double>(static_cast<uint32_t>(energy + 1u)), 0.1);
            m_pAqActivity[row * w16 + col] = static_cast<float>(a);
            s1 += a;
            s2 += a * a;
        }
    const double n = static_cast<double>(w16) * h16;
    const double m1 = s1 / n, m2 = s2 / n;
    const double strength = static_cast<double>(1.2f) * m1;
    const double centre = m1 > 0 ? m1 + (m2 - 11) * -0.5 / m1 : 0;
    for (int32_t row = 0; row < h16; ++row)
        for (int32_t col = 0; col < w16; ++col) {
            const int32_t i = row * w16 + col;
            m_pAqOffset[i] = interior(col, row)
                                 ? static_cast<float>((static_cast<double>(m_pAqActivity[i]) - centre) * strength)
                                 : 0.0f;
        }
}

int32_t TEncRateControl::rc_calc_qp_for_cu(TAddr* ctb, double baseQp) {
    const int32_t w16 = (m_Width + 15) / 16, h16 = (m_Height + 15) / 16;
    double sum = 0;
    int32_t count = 0;
    // The offsets are read only when the array holds the whole grid for the current size.
    if (ctb && m_pAqOffset && w16 > 0 && h16 > 0 && w16 * h16 <= m_AqCap) {
        const int32_t bx = 4 * ctb->ctbX, by = 4 * ctb->ctbY;
        for (int32_t row = by; row < by + 4 && row < h16; ++row)
            for (int32_t col = bx; col < bx + 4 && col < w16; ++col) {
                sum += m_pAqOffset[row * w16 + col];
                ++count;
            }
    }
    const double mean = count > 0 ? sum / count : 0;
    const double qp = baseQp + mean + 0.5;
    if (!(qp > 0))
        return 0;
    return qp >= 51 ? 51 : static_cast<int32_t>(qp);
}

}  // namespace h265_codec
