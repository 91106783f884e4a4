// Deblocking sample filters.  One template per filter serves both edge
// directions: `across` is the step between samples of a line (1 for a
// vertical edge, the stride for a horizontal one) and `along` the step from
// one line to the next.  Loops have fixed counts and unroll to straight-line
// code; each line loads all its samples before storing any.
#include "deblockFilter.h"

#include <algorithm>
#include <cstdlib>

namespace h265_codec {

namespace {

// Note the argument order, bounds first: returns v limited to [lo, hi].
inline int clip3(int lo, int hi, int v) { return std::min(std::max(v, lo), hi); }
inline uint8_t clipPixel(int v) { return static_cast<uint8_t>(clip3(0, 255, v)); }

// The samples p3..q3 of one line, read through `q0` with step `across`.
struct Line {
    // p[k] and q[k] are the samples k + 1 and k steps from the edge, on the P and Q sides
    // respectively.
    int p[4], q[4];
    Line(const uint8_t* q0, int across) {
        for (int k = 0; k < 4; ++k) {
            p[k] = q0[-(k + 1) * across];
            q[k] = q0[k * across];
        }
    }
};

// Rewrites three samples per side on four lines. Bit 2 of sides enables the P side and bit 1 the Q
// side. Each output is held within 2 * tc of its input, and all eight samples are read before any
// write, so Q-side outputs use the unfiltered P values.
void strongFilter(uint8_t* q0, int across, int along, int tc, int sides) {
    const int tc2 = 2 * tc;
#pragma GCC unroll 4
    for (int line = 0; line < 4; ++line, q0 += along) {
        const Line s(q0, across);
        const int p0 = s.p[0], p1 = s.p[1], p2 = s.p[2], p3 = s.p[3];
        const int q0v = s.q[0], q1 = s.q[1], q2 = s.q[2], q3 = s.q[3];
        if (sides & 2) {
            q0[-1 * across] = uint8_t(clip3(p0 - tc2, p0 + tc2, (p2 + 2 * p1 + 2 * p0 + 2 * q0v + q1 + 4) >> 3));
            q0[-2 * across] = uint8_t(clip3(p1 - tc2, p1 + tc2, (p2 + p1 + p0 + q0v + 2) >> 2));
            q0[-3 * across] = uint8_t(clip3(p2 - tc2, p2 + tc2, (2 * p3 + 3 * p2 + p1 + p0 + q0v + 4) >> 3));
        }
        if (sides & 1) {
            q0[0] = uint8_t(clip3(q0v - tc2, q0v + tc2, (p1 + 2 * p0 + 2 * q0v + 2 * q1 + q2 + 4) >> 3));
            q0[1 * across] = uint8_t(clip3(q1 - tc2, q1 + tc2, (p0 + q0v + q1 + q2 + 2) >> 2));
            q0[2 * across] = uint8_t(clip3(q2 - tc2, q2 + tc2, (p0 + q0v + q1 + 3 * q2 + 2 * q3 + 4) >> 3));
        }
    }
}

// Example: p0 = 100, p1 = 100, q0 = 110, q1 = 110 gives delta = (90 - 30 + 8) >> 4 = 4. With tc =
// 2, 4 is below 20, so delta clips to 2 and the edge becomes 102 | 108. Flag bits 2 and 1 also
// adjust p1 and q1, by up to tc / 2.
void weakFilter(uint8_t* q0, int across, int along, int tc, int sides, int flags) {
    const int tcHalf = tc >> 1;
#pragma GCC unroll 4
    for (int line = 0; line < 4; ++line, q0 += along) {
        const int p0 = q0[-across], p1 = q0[-2 * across], p2 = q0[-3 * across];
        const int q0v = q0[0], q1 = q0[across], q2 = q0[2 * across];
        int delta = (9 * (q0v - p0) - 3 * (q1 - p1) + 8) >> 4;
        // A step of 10 * tc or more is taken to be a real edge, and that line is left unchanged.
        if (std::abs(delta) >= 10 * tc) continue;
        delta = clip3(-tc, tc, delta);
        if (sides & 2) {
            q0[-across] = clipPixel(p0 + delta);
            if (flags & 2) {
                const int deltaP = clip3(-tcHalf, tcHalf, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1);
                q0[-2 * across] = clipPixel(p1 + deltaP);
            }
        }
        if (sides & 1) {
            q0[0] = clipPixel(q0v - delta);
            if (flags & 1) {
                const int deltaQ = clip3(-tcHalf, tcHalf, (((q2 + q0v + 1) >> 1) - q1 - delta) >> 1);
                q0[across] = clipPixel(q1 + deltaQ);
            }
        }
    }
}

// Filters two lines per call and changes only p0 and q0, by the same clipped delta in opposite
// directions.
void chromaFilter(uint8_t* q0, int across, int along, int tc, int sides) {
#pragma GCC unroll 2
    for (int line = 0; line < 2; ++line, q0 += along) {
        const int p0 = q0[-across], p1 = q0[-2 * across];
        const int q0v = q0[0], q1 = q0[across];
        const int delta = clip3(-tc, tc, ((((q0v - p0) * 4) + p1 - q1 + 4) >> 3));
        if (sides & 2) q0[-across] = clipPixel(p0 + delta);
        if (sides & 1) q0[0] = clipPixel(q0v - delta);
    }
}

// Second differences of one line on the P and Q side.
inline int sideActivity(const uint8_t* x0, int step) { return std::abs(x0[2 * step] - 2 * x0[step] + x0[0]); }

// The strong-filter test of one line (dpq is dp + dq of that line).
inline bool strongLine(const uint8_t* q0, int across, int dpq, int beta, int tc) {
    // A line qualifies only if it has low activity, flat outer samples and a step at the edge
    // below 2.5 * tc.
    if (2 * dpq >= (beta >> 2)) return false;
    const int p0 = q0[-across], p3 = q0[-4 * across], q0v = q0[0], q3 = q0[3 * across];
    if (std::abs(p3 - p0) + std::abs(q0v - q3) >= (beta >> 3)) return false;
    return std::abs(p0 - q0v) < ((5 * tc + 1) >> 1);
}

void edgeFilterLuma(uint8_t* q0, int across, int along, int beta, int tc, int sides) {
    uint8_t* q3line = q0 + 3 * along;
    // Taking step -across from p0 gives |p2 - 2p1 + p0|; taking step across from q0 gives |q2 -
    // 2q1 + q0|.
    const int dp0 = sideActivity(q0 - across, -across), dq0 = sideActivity(q0, across);
    const int dp3 = sideActivity(q3line - across, -across), dq3 = sideActivity(q3line, across);
    const int d = dp0 + dq0 + dp3 + dq3;
    if (d >= beta) return;
    if (strongLine(q0, across, dp0 + dq0, beta, tc) && strongLine(q3line, across, dp3 + dq3, beta, tc)) {
        strongFilter(q0, across, along, tc, sides);
        return;
    }
    // 1.5 * beta / 8. For example, beta 64 gives (64 + 32) >> 3 = 12. A side whose activity is
    // below this also gets its second sample filtered.
    const int sideThreshold = (beta + (beta >> 1)) >> 3;
    const int flags = (dp0 + dp3 < sideThreshold ? 2 : 0) | (dq0 + dq3 < sideThreshold ? 1 : 0);
    weakFilter(q0, across, along, tc, sides, flags);
}

}  // namespace

// For a vertical edge the samples of a line are neighbours in memory and the lines are a stride
// apart; the Hor variants swap the two steps.
void EdgeFilterLumaVer(uint8_t* q0, int stride, int beta, int tc, int sides) {
    edgeFilterLuma(q0, 1, stride, beta, tc, sides);
}
void EdgeFilterLumaHor(uint8_t* q0, int stride, int beta, int tc, int sides) {
    edgeFilterLuma(q0, stride, 1, beta, tc, sides);
}
void PixelFilterLumaVerStrong(uint8_t* q0, int stride, int tc, int sides) { strongFilter(q0, 1, stride, tc, sides); }
void PixelFilterLumaHorStrong(uint8_t* q0, int stride, int tc, int sides) { strongFilter(q0, stride, 1, tc, sides); }
void PixelFilterLumaVerWeak(uint8_t* q0, int stride, int tc, int sides, int flags) {
    weakFilter(q0, 1, stride, tc, sides, flags);
}
void PixelFilterLumaHorWeak(uint8_t* q0, int stride, int tc, int sides, int flags) {
    weakFilter(q0, stride, 1, tc, sides, flags);
}
void PixelFilterChromaVer(uint8_t* q0, int stride, int tc, int sides) { chromaFilter(q0, 1, stride, tc, sides); }
void PixelFilterChromaHor(uint8_t* q0, int stride, int tc, int sides) { chromaFilter(q0, stride, 1, tc, sides); }

}  // namespace h265_codec
