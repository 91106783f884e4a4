// Intra reference loaders.  Each loader handles one pattern of available
// sides; a missing run at the far end of a side repeats the last sample
// copied on that side, a missing left side takes top sample 0 (corner
// included) and a missing top side takes left sample 0.
#include "intraRef.h"

#include <cstring>

namespace h265_codec {

namespace {

// Top row and above-right: N + nTR samples copied, the rest repeat the last.
inline void copyTop(const uint8_t* top, uint8_t* c, int N, int nTR) {
    const int n = N + nTR;
    std::memcpy(c + 1, top, size_t(n));
    std::memset(c + 1 + n, top[n - 1], size_t(2 * N - n));
}

// Left column and below-left (c[-1 - k] = left[k * stride]).
inline void copyLeft(const uint8_t* left, int stride, uint8_t* c, int N, int nLB) {
    const int n = N + nLB;
    for (int k = 0; k < n; ++k) c[-1 - k] = left[k * stride];
    const uint8_t last = c[-n];
    for (int k = n; k < 2 * N; ++k) c[-1 - k] = last;
}

}  // namespace

void IntraPredLoadRefNoneAvaible(uint8_t*, uint8_t*, int32_t, uint8_t*, uint8_t* c, int32_t N, int32_t, int32_t) {
    std::memset(c - 2 * N, 128, size_t(4 * N + 1));
}

void IntraPredLoadRefLeftAvaible(uint8_t*, uint8_t* left, int32_t stride, uint8_t*, uint8_t* c, int32_t N, int32_t,
                                 int32_t) {
    copyLeft(left, stride, c, N, 0);
    std::memset(c, left[0], size_t(2 * N + 1));
}

void IntraPredLoadRefLeftLBAvaible(uint8_t*, uint8_t* left, int32_t stride, uint8_t*, uint8_t* c, int32_t N,
                                   int32_t nLB, int32_t) {
    copyLeft(left, stride, c, N, nLB);
    std::memset(c, left[0], size_t(2 * N + 1));
}

void IntraPredLoadRefTopAvaible(uint8_t* top, uint8_t*, int32_t, uint8_t*, uint8_t* c, int32_t N, int32_t, int32_t) {
    copyTop(top, c, N, 0);
    std::memset(c - 2 * N, top[0], size_t(2 * N + 1));
}

void IntraPredLoadRefTopTRAvaible(uint8_t* top, uint8_t*, int32_t, uint8_t*, uint8_t* c, int32_t N, int32_t,
                                  int32_t nTR) {
    copyTop(top, c, N, nTR);
    std::memset(c - 2 * N, top[0], size_t(2 * N + 1));
}

void IntraPredLoadRefLeftTopAvaible(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* topLeft, uint8_t* c,
                                    int32_t N, int32_t, int32_t) {
    copyTop(top, c, N, 0);
    copyLeft(left, stride, c, N, 0);
    c[0] = *topLeft;
}

void IntraPredLoadRefLeftLBTopAvaible(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* topLeft, uint8_t* c,
                                      int32_t N, int32_t nLB, int32_t) {
    copyTop(top, c, N, 0);
    copyLeft(left, stride, c, N, nLB);
    c[0] = *topLeft;
}

void IntraPredLoadRefLeftTopTRAvaible(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* topLeft, uint8_t* c,
                                      int32_t N, int32_t, int32_t nTR) {
    copyTop(top, c, N, nTR);
    copyLeft(left, stride, c, N, 0);
    c[0] = *topLeft;
}

void IntraPredLoadRefAllAvaible(uint8_t* top, uint8_t* left, int32_t stride, uint8_t* topLeft, uint8_t* c, int32_t N,
                                int32_t nLB, int32_t nTR) {
    copyTop(top, c, N, nTR);
    copyLeft(left, stride, c, N, nLB);
    c[0] = *topLeft;
}

const IntraPredLoadRefFunc g_IntraPredLoadRefFunction[16] = {
    IntraPredLoadRefNoneAvaible,      // 0
    nullptr,                          // 1 below-left only
    IntraPredLoadRefLeftAvaible,      // 2
    IntraPredLoadRefLeftLBAvaible,    // 3
    IntraPredLoadRefTopAvaible,       // 4
    nullptr,                          // 5
    IntraPredLoadRefLeftTopAvaible,   // 6
    IntraPredLoadRefLeftLBTopAvaible, // 7
    nullptr,                          // 8
    nullptr,                          // 9
    nullptr,                          // 10
    nullptr,                          // 11
    IntraPredLoadRefTopTRAvaible,     // 12
    nullptr,                          // 13
    IntraPredLoadRefLeftTopTRAvaible, // 14
    IntraPredLoadRefAllAvaible,       // 15
};

}  // namespace h265_codec
