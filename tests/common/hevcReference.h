// Straightforward models of the decoding processes of ITU-T H.265 that the
// encoder's kernels must reproduce, written for clarity rather than speed:
// scaling (8.6.3), transformation (8.6.4), residual reconstruction for 8-bit
// video, intra reference substitution (8.4.4.2.2), the reference filter
// decision (8.4.4.2.3) and intra sample prediction (8.4.4.2.4 to 8.4.4.2.6).
//
// Neighbour samples use the standard's p[x][y] addressing through
// Neighbours: left[y] = p[-1][y], top[x] = p[x][-1], corner = p[-1][-1].
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace hevc_ref {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline int log2i(int n) { int k = 0; while ((1 << k) < n) ++k; return k; }

// ---------------------------------------------------------------- matrices

// transMatrix of nTbS points, [basis k][sample n].  The 4-, 8- and 16-point
// rows are typed as the standard lists them; the 32-point odd rows use the
// sixteen odd-row magnitudes with the sign and position of the cosine they
// approximate.
inline std::vector<std::vector<int>> transMatrix(int nTbS) {
    static const int m4[4][4] = {{64, 64, 64, 64}, {83, 36, -36, -83}, {64, -64, -64, 64}, {36, -83, 83, -36}};
    static const int odd8[4][4] = {{89, 75, 50, 18}, {75, -18, -89, -50}, {50, -89, 18, 75}, {18, -50, 75, -89}};
    static const int odd16[8][8] = {{90, 87, 80, 70, 57, 43, 25, 9},     {87, 57, 9, -43, -80, -90, -70, -25},
                                    {80, 9, -70, -87, -25, 57, 90, 43},  {70, -43, -87, 9, 90, 25, -80, -57},
                                    {57, -80, -25, 90, -9, -87, 43, 70}, {43, -90, 57, 25, -87, 70, 9, -80},
                                    {25, -70, 90, -80, 43, 9, -57, 87},  {9, -25, 43, -57, 70, -80, 87, -90}};
    static const int odd32Mag[16] = {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4};
    std::vector<std::vector<int>> m(nTbS, std::vector<int>(nTbS));
    if (nTbS == 4) {
        for (int k = 0; k < 4; ++k)
            for (int n = 0; n < 4; ++n) m[k][n] = m4[k][n];
        return m;
    }
    // Even rows are the half-size matrix, mirrored; odd rows antisymmetric.
    auto half = transMatrix(nTbS / 2);
    for (int k = 0; k < nTbS; ++k)
        for (int n = 0; n < nTbS / 2; ++n) {
            int v;
            if (k % 2 == 0) v = half[k / 2][n];
            else if (nTbS == 8) v = odd8[k / 2][n];
            else if (nTbS == 16) v = odd16[k / 2][n];
            else {
                // cos((2n + 1) k pi / 64): the magnitude index is the odd
                // multiple of pi/64 it reduces to in the first quadrant.
                int a = ((2 * n + 1) * k) % 128;
                double c = std::cos(a * M_PI / 64.0);
                int folded = a > 64 ? 128 - a : a;
                if (folded > 32) folded = 64 - folded;
                v = (c < 0 ? -1 : 1) * odd32Mag[(folded - 1) / 2];
            }
            m[k][n] = v;
            m[k][nTbS - 1 - n] = (k % 2 == 0) ? v : -v;
        }
    return m;
}

inline std::vector<std::vector<int>> dstMatrix() {
    return {{29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};
}

// ---------------------------------------------------------------- residual

// 8.6.3 with flat scaling (m = 16), 8-bit: d = Clip3(-32768, 32767,
// (level * 16 * levelScale[qP % 6] << (qP / 6) + (1 << (bdShift - 1))) >> bdShift),
// bdShift = BitDepth + Log2(nTbS) - 5.  Block row-major [y][x].
inline std::vector<int> scaleCoefficients(const std::vector<int>& level, int nTbS, int qP) {
    static const int levelScale[6] = {40, 45, 51, 57, 64, 72};
    const int bdShift = 8 + log2i(nTbS) - 5;
    std::vector<int> d(level.size());
    for (size_t i = 0; i < level.size(); ++i) {
        const int64_t v = int64_t(level[i]) * 16 * levelScale[qP % 6] * (int64_t(1) << (qP / 6));
        d[i] = clip3(-32768, 32767, int((v + (int64_t(1) << (bdShift - 1))) >> bdShift));
    }
    return d;
}

// 8.6.4.2: one-dimensional transformation of a list x of scaled coefficients
// into samples y[i] = sum_j transMatrix[j][i] * x[j].
inline std::vector<int64_t> transform1d(const std::vector<int64_t>& x, const std::vector<std::vector<int>>& m) {
    const int n = int(x.size());
    std::vector<int64_t> y(n, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) y[i] += int64_t(m[j][i]) * x[j];
    return y;
}

// 8.6.4.1 for 8-bit video: columns first, intermediate (e + 64) >> 7 clipped
// to 16 bits, then rows, (g + 2048) >> 12.  Returns the residual r[y][x].
inline std::vector<int> transformBlock(const std::vector<int>& d, int nTbS, bool dst) {
    const auto m = dst ? dstMatrix() : transMatrix(nTbS);
    std::vector<int> g(nTbS * nTbS), r(nTbS * nTbS);
    for (int x = 0; x < nTbS; ++x) {
        std::vector<int64_t> col(nTbS);
        for (int y = 0; y < nTbS; ++y) col[y] = d[y * nTbS + x];
        auto e = transform1d(col, m);
        for (int y = 0; y < nTbS; ++y) g[y * nTbS + x] = clip3(-32768, 32767, int((e[y] + 64) >> 7));
    }
    for (int y = 0; y < nTbS; ++y) {
        std::vector<int64_t> row(nTbS);
        for (int x = 0; x < nTbS; ++x) row[x] = g[y * nTbS + x];
        auto f = transform1d(row, m);
        for (int x = 0; x < nTbS; ++x) r[y * nTbS + x] = int((f[x] + 2048) >> 12);
    }
    return r;
}

// Residual of a 4x4 transform-skip block: (d << 7 + 2048) >> 12.
inline std::vector<int> transformSkipResidual(const std::vector<int>& d) {
    std::vector<int> r(d.size());
    for (size_t i = 0; i < d.size(); ++i) r[i] = int((int64_t(d[i]) * 128 + 2048) >> 12);
    return r;
}

// Picture construction: Clip1(pred + residual).
inline std::vector<uint8_t> reconstruct(const std::vector<uint8_t>& pred, const std::vector<int>& res) {
    std::vector<uint8_t> out(pred.size());
    for (size_t i = 0; i < pred.size(); ++i) out[i] = uint8_t(clip3(0, 255, pred[i] + res[i]));
    return out;
}

// ---------------------------------------------------------------- intra

struct Neighbours {
    int nTbS = 4;
    int corner = 0;
    std::vector<int> left;  // p[-1][y], y = 0..2N-1
    std::vector<int> top;   // p[x][-1], x = 0..2N-1
    int p(int x, int y) const { return x == -1 ? (y == -1 ? corner : left[y]) : top[x]; }
};

// 8.4.4.2.2: substitution of the samples whose availability flag is false.
// availLeft[y], availTop[x] and availCorner give the marking.
inline Neighbours substitute(const Neighbours& in, const std::vector<bool>& availLeft,
                             const std::vector<bool>& availTop, bool availCorner) {
    const int n2 = 2 * in.nTbS;
    // The scan order: p[-1][2N-1] up to p[-1][-1], then p[0][-1] to p[2N-1][-1].
    std::vector<int> val;
    std::vector<bool> av;
    for (int y = n2 - 1; y >= 0; --y) { val.push_back(in.left[y]); av.push_back(availLeft[y]); }
    val.push_back(in.corner);
    av.push_back(availCorner);
    for (int x = 0; x < n2; ++x) { val.push_back(in.top[x]); av.push_back(availTop[x]); }
    bool any = std::find(av.begin(), av.end(), true) != av.end();
    if (!any) {
        std::fill(val.begin(), val.end(), 128);
    } else {
        if (!av[0]) {
            for (size_t i = 1; i < av.size(); ++i)
                if (av[i]) { val[0] = val[i]; break; }
        }
        for (size_t i = 1; i < val.size(); ++i)
            if (!av[i]) val[i] = val[i - 1];
    }
    Neighbours out = in;
    size_t i = 0;
    for (int y = n2 - 1; y >= 0; --y) out.left[y] = val[i++];
    out.corner = val[i++];
    for (int x = 0; x < n2; ++x) out.top[x] = val[i++];
    return out;
}

// 8.4.4.2.3 filterFlag (strong intra smoothing off).
inline bool filterFlag(int mode, int nTbS) {
    if (mode == 1 || nTbS == 4) return false;
    int minDist = std::min(std::abs(mode - 26), std::abs(mode - 10));
    int thres = nTbS == 8 ? 7 : nTbS == 16 ? 1 : 0;
    return minDist > thres;
}

// 8.4.4.2.3 filtering with the [1 2 1] filter (end samples kept).
inline Neighbours filtered(const Neighbours& p) {
    const int n2 = 2 * p.nTbS;
    Neighbours f = p;
    f.corner = (p.p(-1, 0) + 2 * p.corner + p.p(0, -1) + 2) >> 2;
    for (int y = 0; y < n2 - 1; ++y) f.left[y] = (p.p(-1, y + 1) + 2 * p.p(-1, y) + p.p(-1, y - 1) + 2) >> 2;
    for (int x = 0; x < n2 - 1; ++x) f.top[x] = (p.p(x - 1, -1) + 2 * p.p(x, -1) + p.p(x + 1, -1) + 2) >> 2;
    return f;
}

inline int intraPredAngle(int mode) {
    static const int t[35] = {0,   0,   32,  26,  21,  17,  13,  9,   5,  2,  0,  -2, -5, -9, -13, -17, -21, -26,
                              -32, -26, -21, -17, -13, -9,  -5,  -2,  0,  2,  5,  9,  13, 17, 21,  26,  32};
    return t[mode];
}
inline int invAngle(int mode) {
    static const int t[15] = {-4096, -1638, -910, -630, -482, -390, -315, -256,
                              -315,  -390,  -482, -630, -910, -1638, -4096};
    return t[mode - 11];
}

// 8.4.4.2.4 to 8.4.4.2.6: predSamples of an nTbS block, returned [y][x];
// cIdx 0 enables the boundary filters (disableIntraBoundaryFilter = 0).
inline std::vector<uint8_t> predict(const Neighbours& p, int mode, int cIdx) {
    const int n = p.nTbS, k = log2i(n);
    std::vector<uint8_t> pred(n * n);
    auto at = [&](int x, int y) -> uint8_t& { return pred[y * n + x]; };
    if (mode == 0) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                at(x, y) = uint8_t(((n - 1 - x) * p.p(-1, y) + (x + 1) * p.p(n, -1) + (n - 1 - y) * p.p(x, -1) +
                                    (y + 1) * p.p(-1, n) + n) >> (k + 1));
        return pred;
    }
    if (mode == 1) {
        int sum = n;
        for (int i = 0; i < n; ++i) sum += p.p(i, -1) + p.p(-1, i);
        const int dcVal = sum >> (k + 1);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) at(x, y) = uint8_t(dcVal);
        if (cIdx == 0 && n < 32) {
            at(0, 0) = uint8_t((p.p(-1, 0) + 2 * dcVal + p.p(0, -1) + 2) >> 2);
            for (int x = 1; x < n; ++x) at(x, 0) = uint8_t((p.p(x, -1) + 3 * dcVal + 2) >> 2);
            for (int y = 1; y < n; ++y) at(0, y) = uint8_t((p.p(-1, y) + 3 * dcVal + 2) >> 2);
        }
        return pred;
    }
    const int angle = intraPredAngle(mode);
    std::vector<int> refStore(4 * n + 1);
    int* ref = refStore.data() + 2 * n;  // ref[-2N .. 2N]
    if (mode >= 18) {
        for (int x = 0; x <= n; ++x) ref[x] = p.p(-1 + x, -1);
        if (angle < 0) {
            if (((n * angle) >> 5) < -1)
                for (int x = (n * angle) >> 5; x <= -1; ++x)
                    ref[x] = p.p(-1, -1 + ((x * invAngle(mode) + 128) >> 8));
        } else {
            for (int x = n + 1; x <= 2 * n; ++x) ref[x] = p.p(-1 + x, -1);
        }
        for (int y = 0; y < n; ++y) {
            const int iIdx = ((y + 1) * angle) >> 5, iFact = ((y + 1) * angle) & 31;
            for (int x = 0; x < n; ++x)
                at(x, y) = uint8_t(iFact ? ((32 - iFact) * ref[x + iIdx + 1] + iFact * ref[x + iIdx + 2] + 16) >> 5
                                         : ref[x + iIdx + 1]);
        }
        if (mode == 26 && cIdx == 0 && n < 32)
            for (int y = 0; y < n; ++y) at(0, y) = uint8_t(clip3(0, 255, p.p(0, -1) + ((p.p(-1, y) - p.p(-1, -1)) >> 1)));
    } else {
        for (int x = 0; x <= n; ++x) ref[x] = p.p(-1, -1 + x);
        if (angle < 0) {
            if (((n * angle) >> 5) < -1)
                for (int x = (n * angle) >> 5; x <= -1; ++x)
                    ref[x] = p.p(-1 + ((x * invAngle(mode) + 128) >> 8), -1);
        } else {
            for (int x = n + 1; x <= 2 * n; ++x) ref[x] = p.p(-1, -1 + x);
        }
        for (int x = 0; x < n; ++x) {
            const int iIdx = ((x + 1) * angle) >> 5, iFact = ((x + 1) * angle) & 31;
            for (int y = 0; y < n; ++y)
                at(x, y) = uint8_t(iFact ? ((32 - iFact) * ref[y + iIdx + 1] + iFact * ref[y + iIdx + 2] + 16) >> 5
                                         : ref[y + iIdx + 1]);
        }
        if (mode == 10 && cIdx == 0 && n < 32)
            for (int x = 0; x < n; ++x) at(x, 0) = uint8_t(clip3(0, 255, p.p(-1, 0) + ((p.p(x, -1) - p.p(-1, -1)) >> 1)));
    }
    return pred;
}

}  // namespace hevc_ref
