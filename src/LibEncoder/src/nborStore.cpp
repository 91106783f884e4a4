// Neighbour stores (see nborStore.h).  The grid rows are kNborCols records
// apart; the CU's own top-left record is apNbor[0].
#include "nborStore.h"

namespace h265_codec {

const int8_t g_iPuIdx[12] = {0, 0, 0, 0,   // 2Nx2N
                             0, 0, 1, 1,   // 2NxN: upper, lower
                             0, 1, 0, 1};  // Nx2N: left, right

namespace {

// The fields every record of the CU shares.
uint32_t commonWord(const TCodingUnit* cu) {
    const TMdResult* best = cu->pBestMdRt;
    return (uint32_t(cu->ucDepth) << kNborDepthShift & kNborDepthMask) |
           (uint32_t(best->ucPartMode) << kNborPartModeShift & kNborPartModeMask) |
           (best->bMergeFlag ? kNborMergeBit : 0u) |
           (uint32_t(best->ucTuLog2Size) << kNborTuLog2Shift & kNborTuLog2Mask) |
           (uint32_t(uint8_t(cu->cCuQp)) << kNborQpShift & kNborQpMask) | kNborCodedBit;
}

// Calls f(unit, i, j) for the units (s - 1, j) of the right column and
// (i, s - 1) of the bottom row, s = CU size / 4, the corner once.
template <int Log2Size, typename F>
inline void forEdgeUnits(TCodingUnit* cu, F f) {
    constexpr int s = (1 << Log2Size) >> 2;
    TNborInfo* own = cu->apNbor[0];
    for (int j = 0; j < s - 1; j++) f(own + j * kNborCols + s - 1, s - 1, j);
    for (int i = 0; i < s; i++) f(own + (s - 1) * kNborCols + i, i, s - 1);
}

template <int Log2Size>
void storeIntra2Nx2N(TCodingUnit* cu) {
    const TMdResult* best = cu->pBestMdRt;
    const uint32_t word =
        commonWord(cu) |
        (uint32_t(cu->pPu2Nx2N->cLumaMode) << kNborIntraModeShift & kNborIntraModeMask) |
        (best->pTuByDepth[0][0].usNumNonZeroY != 0 ? kNborCbfYBit : 0u);
    forEdgeUnits<Log2Size>(cu, [word](TNborInfo* n, int, int) { n->uiInfo = word; });
}

// Inter CU of a P slice: per written unit, the covering PU's vector and
// reference index, and the luma cbf of the covering TU at depth TuDepth.
template <int Log2Size, int TuDepth>
void storeInterP(TCodingUnit* cu) {
    constexpr int s = (1 << Log2Size) >> 2;  // units per CU side
    const TMdResult* best = cu->pBestMdRt;
    const int partMode = best->ucPartMode;
    const uint32_t cbfY = best->cbf.cbfY;
    const uint32_t common = commonWord(cu) | kNborInterBit |
                            (uint32_t(kNborDcMode) << kNborIntraModeShift);
    // Values per quadrant (PU fields).
    uint32_t quadWord[4];
    MVType quadMv[4];
    for (int q = 0; q < 4; q++) {
        const int puIdx = g_iPuIdx[(4 * partMode + q) % 12];
        const TPredUnit* pu = partMode == 0 ? cu->pPu2Nx2N : &cu->apPuSplit[partMode - 1][puIdx];
        quadWord[q] = common | (uint32_t(uint8_t(pu->cRefIdx)) << kNborRefIdxShift & kNborRefIdxMask);
        quadMv[q] = pu->mv;
    }
    const TTransUnit* tus = best->pTuByDepth[TuDepth];
    forEdgeUnits<Log2Size>(cu, [&](TNborInfo* n, int i, int j) {
        const int q = (i >= s / 2 ? 1 : 0) + (j >= s / 2 ? 2 : 0);
        int tuIdx = 0;
        if (TuDepth == 1) {
            tuIdx = q;
        } else if (TuDepth == 2) {
            const int tc = i / (s / 4), tr = j / (s / 4);  // column / row of depth-2 TUs
            tuIdx = 4 * q + (tc & 1) + 2 * (tr & 1);
        }
        const TTransUnit& tu = tus[tuIdx];
        const bool coded = (cbfY & (uint32_t(tu.usCbfMask) << tu.ucCbfShift)) != 0;
        n->uiInfo = quadWord[q] | (coded ? kNborCbfYBit : 0u);
        n->mv = quadMv[q];
    });
}

}  // namespace

void StoreNborIntra_8x8_2Nx2N(TCodingUnit* cu) { storeIntra2Nx2N<3>(cu); }
void StoreNborIntra_16x16_2Nx2N(TCodingUnit* cu) { storeIntra2Nx2N<4>(cu); }
void StoreNborIntra_32x32_2Nx2N(TCodingUnit* cu) { storeIntra2Nx2N<5>(cu); }
void StoreNborIntra_64x64_2Nx2N(TCodingUnit* cu) { storeIntra2Nx2N<6>(cu); }

// 8x8 CU with four 4x4 PUs: unit (0, 0) is interior; (1, 0), (0, 1), (1, 1)
// take PU 1, 2, 3 and the depth-1 TU of the same index.
void StoreNborIntra_8x8_NxN(TCodingUnit* cu) {
    const TMdResult* best = cu->pBestMdRt;
    const uint32_t common = commonWord(cu);
    TNborInfo* own = cu->apNbor[0];
    TNborInfo* const units[4] = {own, own + 1, own + kNborCols, own + kNborCols + 1};
    for (int k = 1; k < 4; k++)
        units[k]->uiInfo =
            common |
            (uint32_t(cu->atPuNxN[k].cLumaMode) << kNborIntraModeShift & kNborIntraModeMask) |
            (best->pTuByDepth[1][k].usNumNonZeroY != 0 ? kNborCbfYBit : 0u);
}

template <int TuDepth> void StoreNborInterP_8x8(TCodingUnit* cu) { storeInterP<3, TuDepth>(cu); }
template <int TuDepth> void StoreNborInterP_16x16(TCodingUnit* cu) { storeInterP<4, TuDepth>(cu); }
template <int TuDepth> void StoreNborInterP_32x32(TCodingUnit* cu) { storeInterP<5, TuDepth>(cu); }
template <int TuDepth> void StoreNborInterP_64x64(TCodingUnit* cu) { storeInterP<6, TuDepth>(cu); }

template void StoreNborInterP_8x8<0>(TCodingUnit*);
template void StoreNborInterP_8x8<1>(TCodingUnit*);
template void StoreNborInterP_16x16<0>(TCodingUnit*);
template void StoreNborInterP_16x16<1>(TCodingUnit*);
template void StoreNborInterP_16x16<2>(TCodingUnit*);
template void StoreNborInterP_32x32<0>(TCodingUnit*);
template void StoreNborInterP_32x32<1>(TCodingUnit*);
template void StoreNborInterP_32x32<2>(TCodingUnit*);
template void StoreNborInterP_64x64<1>(TCodingUnit*);
template void StoreNborInterP_64x64<2>(TCodingUnit*);

const StoreNborFunc g_encStoreNborFuncsIntra[5] = {
    StoreNborIntra_8x8_2Nx2N, StoreNborIntra_16x16_2Nx2N, StoreNborIntra_32x32_2Nx2N,
    StoreNborIntra_64x64_2Nx2N, StoreNborIntra_8x8_NxN};

const StoreNborFunc g_encStoreNborFuncsInter[32] = {
    StoreNborInterP_8x8<0>,   StoreNborInterP_8x8<1>,   nullptr,                  nullptr,
    StoreNborInterP_16x16<0>, StoreNborInterP_16x16<1>, StoreNborInterP_16x16<2>, nullptr,
    StoreNborInterP_32x32<0>, StoreNborInterP_32x32<1>, StoreNborInterP_32x32<2>, nullptr,
    nullptr,                  StoreNborInterP_64x64<1>, StoreNborInterP_64x64<2>, nullptr,
    // B slices: never coded by this encoder.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace h265_codec
