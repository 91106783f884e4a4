// Portable sub-sample SAD kernels (eight-neighbour half-sample and
// quarter-sample, four-neighbour quarter-sample, single-phase): one pass over
// the rows per position.
#include <cstdlib>
#include <utility>

#include "subMeSad.h"
#include "subSampleRule.h"

namespace h265_codec {

namespace {

// Scalar operations for subsample::value. avgUp(3, 4) is 4 and avgDown(3, 4) is 3.
struct ScalarOps {
    using V = int;
    static V load(const uint8_t* p) { return *p; }
    static V avgUp(V a, V b) { return (a + b + 1) >> 1; }
    static V avgDown(V a, V b) { return (a + b) >> 1; }
};

// SAD of one block against the reference at quarter-sample phase (QX, QY). The source rows are 64
// bytes apart, and rows gives the height.
template <int W, int QX, int QY>
uint32_t sadAt(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows) {
    uint32_t sum = 0;
    // Each row's width-W absolute differences are summed into one unsigned total.
    for (int r = 0; r < rows; ++r, ref += refStride, src += 64)
        for (int c = 0; c < W; ++c)
            sum += static_cast<uint32_t>(std::abs(int(src[c]) - subsample::value<ScalarOps, QX, QY>(ref + c, refStride)));
    return sum;
}

// Eight SADs around the centre (CX, CY), neighbours Step quarter samples away.
template <int W, int CX, int CY, int Step, size_t... I>
void eightSads(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out,
               std::index_sequence<I...>) {
    ((out[I] = sadAt<W, CX + Step * subsample::kNeighbourDx[I], CY + Step * subsample::kNeighbourDy[I]>(
          ref, refStride, src, rows)),
     ...);
}

// Builds the index sequence 0..7 that selects each neighbour offset at compile time.
template <int W, int CX, int CY, int Step>
void eightSads(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<W, CX, CY, Step>(ref, refStride, src, rows, out, std::make_index_sequence<8>());
}

// Four SADs at the cross neighbours kCrossDx and kCrossDy, one quarter step from the centre.
template <int W, int CX, int CY, size_t... I>
void fourSads(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out,
              std::index_sequence<I...>) {
    ((out[I] = sadAt<W, CX + subsample::kCrossDx[I], CY + subsample::kCrossDy[I]>(ref, refStride, src, rows)), ...);
}

}  // namespace

// Half-sample search uses a step of 2 quarter units around the integer centre (0, 0).
void SubMeHpel_8Sad_w8_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<8, 0, 0, 2>(ref, rs, src, rows, out);
}
void SubMeHpel_8Sad_w16_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<16, 0, 0, 2>(ref, rs, src, rows, out);
}

// The centre list passes (width, name part, CY, CX), and the macro reorders these into the
// template's (CX, CY) order.
#define SUBME_QPEL_C(W, P, CY, CX)                                                                           \
    void SubMeQpel_8Sad_w##W##_##P##_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows,    \
                                       uint32_t* out) {                                                    \
        eightSads<W, CX, CY, 1>(ref, rs, src, rows, out);                                                  \
    }
SUBME_QPEL_CENTRES(SUBME_QPEL_C)
#undef SUBME_QPEL_C

#define SUBME_QPEL4_C(W, P, CY, CX)                                                                          \
    void SubMeQpel_4Sad_w##W##_##P##_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows,    \
                                       uint32_t* out) {                                                    \
        fourSads<W, CX, CY>(ref, rs, src, rows, out, std::make_index_sequence<4>());                       \
    }
SUBME_QPEL_CENTRES(SUBME_QPEL4_C)
#undef SUBME_QPEL4_C

template <int W, int K>
uint32_t SubMeSad_01_03_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {
    // K = 0 selects horizontal phase 1 and K = 1 selects phase 3, both with vertical phase 0.
    return sadAt<W, K ? 3 : 1, 0>(ref, rs, src, rows);
}
template <int W>
uint32_t SubMeSad02_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {
    return sadAt<W, 2, 0>(ref, rs, src, rows);
}
template <int W, int K>
uint32_t SubMeSad_10_30_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {
    return sadAt<W, 0, K ? 3 : 1>(ref, rs, src, rows);
}
template <int W>
uint32_t SubMeSad20_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {
    return sadAt<W, 0, 2>(ref, rs, src, rows);
}
template <int W>
uint32_t SubMeSad22_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {
    return sadAt<W, 2, 2>(ref, rs, src, rows);
}
template <int W, int K>
uint32_t SubMeSad11_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {
    // The corner number K maps to a diagonal phase through cornerPhaseX and cornerPhaseY.
    return sadAt<W, subsample::cornerPhaseX(K), subsample::cornerPhaseY(K)>(ref, rs, src, rows);
}
template <int W, int A, int B>
uint32_t SubMeSad12_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows) {
    // The pair (A, B) maps to a single phase through sidePhaseX and sidePhaseY.
    return sadAt<W, subsample::sidePhaseX(A, B), subsample::sidePhaseY(A, B)>(ref, rs, src, rows);
}

#define SUBME_SAD_ARGS const uint8_t*, int32_t, const uint8_t*, int32_t
// Explicit instantiations for widths 8 and 16, one per template and parameter choice.
#define SUBME_SAD_INSTANTIATE(W)                          \
    template uint32_t SubMeSad_01_03_c<W, 0>(SUBME_SAD_ARGS); \
    template uint32_t SubMeSad_01_03_c<W, 1>(SUBME_SAD_ARGS); \
    template uint32_t SubMeSad02_c<W>(SUBME_SAD_ARGS);        \
    template uint32_t SubMeSad_10_30_c<W, 0>(SUBME_SAD_ARGS); \
    template uint32_t SubMeSad_10_30_c<W, 1>(SUBME_SAD_ARGS); \
    template uint32_t SubMeSad20_c<W>(SUBME_SAD_ARGS);        \
    template uint32_t SubMeSad22_c<W>(SUBME_SAD_ARGS);        \
    template uint32_t SubMeSad11_c<W, 0>(SUBME_SAD_ARGS);     \
    template uint32_t SubMeSad11_c<W, 1>(SUBME_SAD_ARGS);     \
    template uint32_t SubMeSad11_c<W, 2>(SUBME_SAD_ARGS);     \
    template uint32_t SubMeSad11_c<W, 3>(SUBME_SAD_ARGS);     \
    template uint32_t SubMeSad12_c<W, 0, 1>(SUBME_SAD_ARGS);  \
    template uint32_t SubMeSad12_c<W, 0, 2>(SUBME_SAD_ARGS);  \
    template uint32_t SubMeSad12_c<W, 1, 3>(SUBME_SAD_ARGS);  \
    template uint32_t SubMeSad12_c<W, 2, 3>(SUBME_SAD_ARGS);
SUBME_SAD_INSTANTIATE(8)
SUBME_SAD_INSTANTIATE(16)
#undef SUBME_SAD_INSTANTIATE
#undef SUBME_SAD_ARGS

}  // namespace h265_codec
