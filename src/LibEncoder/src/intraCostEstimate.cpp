// Intra cost estimate of a 32x32 quarter for the rate control.
#include "intraCostEstimate.h"

#include <cstring>

#include "encGlobeVar.h"

namespace h265_codec {

void CalcModeCost(int8_t mode, uint8_t* block, int32_t, uint8_t* pred, int32_t, uint8_t* centre,
                  IntraPredFunc predictor, SadFunc sad, uint32_t& best, int32_t& bestMode) {
    predictor(pred, 32, centre, mode, 5, true);
    const uint32_t s = sad(block, pred, 64, 32, 32);
    if (s < best) {
        best = s;
        bestMode = mode;
    }
}

uint32_t DecideBestIntraModeRC(uint8_t* pic, int32_t picStride, uint8_t* block, int32_t blockStride, uint8_t* pred,
                               int32_t predStride, int32_t left, int32_t top) {
    // 129 reference samples, corner at index 64, with slack on both sides for
    // predictors that load whole vectors.
    alignas(16) uint8_t area[64 + 129 + 63];
    uint8_t* const line = area + 64;
    uint8_t* const centre = line + 64;
    if (top) {
        memcpy(centre, pic - picStride - 1, 65);
    } else {
        memset(centre, 128, 65);
    }
    if (left) {
        for (int r = 0; r < 64; ++r) line[63 - r] = pic[r * picStride - 1];
    } else {
        memset(line, 128, 64);
    }
    uint32_t best = 0xFFFFFFF;
    int32_t bestMode = 0;
    static const int8_t kModes[7] = {0, 1, 2, 10, 18, 26, 34};
    for (int8_t mode : kModes)
        CalcModeCost(mode, block, blockStride, pred, predStride, centre, g_IntraPredFunction[0][3][mode],
                     g_sad_Function_A[3], best, bestMode);
    return best;
}

}  // namespace h265_codec
