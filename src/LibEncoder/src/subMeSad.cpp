// Portable eight-neighbour half-sample and quarter-sample SAD kernels: one
// pass over the rows per position.
#include <cstdlib>
#include <utility>

#include "subMeSad.h"
#include "subSampleRule.h"

namespace h265_codec {

namespace {

struct ScalarOps {
    using V = int;
    static V load(const uint8_t* p) { return *p; }
    static V avgUp(V a, V b) { return (a + b + 1) >> 1; }
    static V avgDown(V a, V b) { return (a + b) >> 1; }
};

template <int W, int QX, int QY>
uint32_t sadAt(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows) {
    uint32_t sum = 0;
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

template <int W, int CX, int CY, int Step>
void eightSads(const uint8_t* ref, int32_t refStride, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<W, CX, CY, Step>(ref, refStride, src, rows, out, std::make_index_sequence<8>());
}

}  // namespace

void SubMeHpel_8Sad_w8_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<8, 0, 0, 2>(ref, rs, src, rows, out);
}
void SubMeHpel_8Sad_w16_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows, uint32_t* out) {
    eightSads<16, 0, 0, 2>(ref, rs, src, rows, out);
}

#define SUBME_QPEL_C(W, P, CY, CX)                                                                           \
    void SubMeQpel_8Sad_w##W##_##P##_c(const uint8_t* ref, int32_t rs, const uint8_t* src, int32_t rows,    \
                                       uint32_t* out) {                                                    \
        eightSads<W, CX, CY, 1>(ref, rs, src, rows, out);                                                  \
    }
SUBME_QPEL_C(8, 00, 0, 0)
SUBME_QPEL_C(8, 02, 0, 2)
SUBME_QPEL_C(8, 20, 2, 0)
SUBME_QPEL_C(8, 22, 2, 2)
SUBME_QPEL_C(16, 00, 0, 0)
SUBME_QPEL_C(16, 02, 0, 2)
SUBME_QPEL_C(16, 20, 2, 0)
SUBME_QPEL_C(16, 22, 2, 2)
#undef SUBME_QPEL_C

}  // namespace h265_codec
