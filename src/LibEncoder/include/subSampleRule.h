// The sub-sample value rule shared by every sub-sample SAD kernel, written
// once over an arithmetic policy so the portable kernels (one sample at a
// time) and the SIMD kernels (8 or 16 samples at a time) form identical
// values.
//
// Positions are (x + fx/4, y + fy/4) around integer samples P(x, y):
//  - half grid: P itself; the horizontal half-sample avgUp(P(x,y), P(x+1,y));
//    the vertical half-sample avgUp(P(x,y), P(x,y+1)); the diagonal
//    half-sample avgDown of the horizontal half-samples of rows y and y+1
//    (never of the vertical ones, never the four-sample mean);
//  - exactly one of fx, fy odd: avgDown of the two half-grid values a
//    quarter sample away on either side along the odd coordinate;
//  - both odd: avgUp of the one integer sample and the one diagonal
//    half-sample among its four diagonal neighbours.
// avgUp(a, b) = (a + b + 1) >> 1, avgDown(a, b) = (a + b) >> 1.
#pragma once

#include <cstdint>

namespace h265_codec {
namespace subsample {

// Floor division and remainder by 4 of a quarter-sample offset.
constexpr int intPart(int q) { return (q - ((q % 4 + 4) % 4)) / 4; }
constexpr int fracPart(int q) { return (q % 4 + 4) % 4; }

// Value at the quarter-sample offset (QX, QY) from the sample under `p`.
// Ops provides V, load(const uint8_t*), avgUp(V, V) and avgDown(V, V).
template <class Ops, int QX, int QY>
inline typename Ops::V value(const uint8_t* p, intptr_t stride) {
    constexpr int fx = fracPart(QX), fy = fracPart(QY);
    const uint8_t* b = p + intPart(QY) * stride + intPart(QX);
    auto at = [&](int dx, int dy) { return Ops::load(b + dy * stride + dx); };
    if constexpr (fx == 0 && fy == 0) {
        return at(0, 0);
    } else if constexpr (fy == 0 && fx == 2) {
        return Ops::avgUp(at(0, 0), at(1, 0));
    } else if constexpr (fx == 0 && fy == 2) {
        return Ops::avgUp(at(0, 0), at(0, 1));
    } else if constexpr (fy == 0) {  // (1, 0) or (3, 0)
        const auto h = Ops::avgUp(at(0, 0), at(1, 0));
        return fx == 1 ? Ops::avgDown(at(0, 0), h) : Ops::avgDown(h, at(1, 0));
    } else if constexpr (fx == 0) {  // (0, 1) or (0, 3)
        const auto v = Ops::avgUp(at(0, 0), at(0, 1));
        return fy == 1 ? Ops::avgDown(at(0, 0), v) : Ops::avgDown(v, at(0, 1));
    } else {
        const auto h0 = Ops::avgUp(at(0, 0), at(1, 0));
        const auto h1 = Ops::avgUp(at(0, 1), at(1, 1));
        const auto d = Ops::avgDown(h0, h1);
        if constexpr (fx == 2 && fy == 2) {
            return d;
        } else if constexpr (fx == 2) {  // (2, 1) or (2, 3)
            return fy == 1 ? Ops::avgDown(h0, d) : Ops::avgDown(d, h1);
        } else if constexpr (fy == 2) {  // (1, 2) or (3, 2)
            return fx == 1 ? Ops::avgDown(Ops::avgUp(at(0, 0), at(0, 1)), d)
                           : Ops::avgDown(d, Ops::avgUp(at(1, 0), at(1, 1)));
        } else {  // both odd: the integer sample at the near corner
            return Ops::avgUp(at(fx == 1 ? 0 : 1, fy == 1 ? 0 : 1), d);
        }
    }
}

// Offsets of the eight neighbours in result order.
constexpr int kNeighbourDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kNeighbourDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
// Offsets of the four cross neighbours in result order: left, right, up, down.
constexpr int kCrossDx[4] = {-1, 1, 0, 0};
constexpr int kCrossDy[4] = {0, 0, -1, 1};

// Quarter-sample phase of a corner k of a 2x2 square seen from the centre of
// the square: corner 0 -> (1, 1), 1 -> (3, 1), 2 -> (1, 3), 3 -> (3, 3).
constexpr int cornerPhaseX(int k) { return k & 1 ? 3 : 1; }
constexpr int cornerPhaseY(int k) { return k & 2 ? 3 : 1; }
// Phase of the quarter position between the diagonal half-sample and the
// half-sample between corners a and b (which share a side of the square).
constexpr int sidePhaseX(int a, int b) { return (a & 1) == (b & 1) ? ((a & 1) ? 3 : 1) : 2; }
constexpr int sidePhaseY(int a, int b) { return (a & 2) == (b & 2) ? ((a & 2) ? 3 : 1) : 2; }

}  // namespace subsample
}  // namespace h265_codec

// The quarter-sample neighbourhoods the eight- and four-neighbour kernels
// serve: X(width, phase name, centre row phase, centre column phase), phases
// in quarter samples.  Each kernel file expands it with its own definition.
#define SUBME_QPEL_CENTRES(X) \
    X(8, 00, 0, 0)            \
    X(8, 02, 0, 2)            \
    X(8, 20, 2, 0)            \
    X(8, 22, 2, 2)            \
    X(16, 00, 0, 0)           \
    X(16, 02, 0, 2)           \
    X(16, 20, 2, 0)           \
    X(16, 22, 2, 2)
