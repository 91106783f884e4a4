// The MVD cost table: bit lengths and sqrt-lambda weighted costs of motion
// vector difference components, built once per encoder.
#include <cstring>

#include "MotionEstimate.h"
#include "encParam.h"
#include "logError.h"
#include "memAlloc.h"

namespace h265_codec {

namespace {
constexpr int kQpCount = 52;
constexpr int kMaxCostSets = 4;
constexpr int kMaxMeRange = 1 << 12;  // keeps the block size far inside 32 bits
}  // namespace

TMvdCostTable* CreateMvdCostTable(TEncParam* param) {
    const int range = param->iMeRange;
    const int sets = param->iNumMvdCostSets;
    if (range < 0 || range > kMaxMeRange || sets < 1 || sets > kMaxCostSets || !param->pLambdaTabP) {
        LogError("bad pointer");
        return nullptr;
    }
    const int n = 8 * range + 17;
    const int h = (n - 1) / 2;
    // The bit-length row is padded to an even length so that the 16-bit cost
    // rows behind it are 2-byte aligned.
    const size_t bitsBytes = size_t(n) + 1;
    const size_t size = sizeof(TMvdCostTable) + bitsBytes + size_t(sets) * kQpCount * size_t(n) * sizeof(uint16_t);
    TMvdCostTable* table = static_cast<TMvdCostTable*>(getMemBlock(unsigned(size), param->pMemPool, MEM_ARGS));
    if (!table) {
        LogError("bad pointer");
        return nullptr;
    }
    uint8_t* const start = reinterpret_cast<uint8_t*>(table);
    memset(table, 0, sizeof(*table));
    table->iNumEntries = n;
    table->pBitsRow = start + sizeof(TMvdCostTable);
    table->pBitsRow[n] = 0;
    uint16_t* const costs = reinterpret_cast<uint16_t*>(table->pBitsRow + bitsBytes);
    for (int s = 0; s < sets; ++s) table->apCostSet[s] = costs + size_t(kQpCount) * n * s;
    uint8_t* const end = reinterpret_cast<uint8_t*>(costs + size_t(kQpCount) * n * sets);
    if (end != start + size) {
        LogError("pEnd == ((uint8_t*)pMvdTable + iSize)");
        releaseMemBlock(table, MEM_ARGS);
        return nullptr;
    }
    for (int d = -h; d <= h; ++d) table->pBitsRow[h + d] = uint8_t(MvdBitLength(d));
    for (int s = 0; s < sets; ++s) {
        for (int q = 0; q < kQpCount; ++q) {
            const uint32_t sqrtLambda = uint16_t(param->pLambdaTabP[kLambdaTabSize * s + q]);
            uint16_t* row = table->apCostSet[s] + size_t(n) * q;
            for (int i = 0; i < n; ++i) row[i] = uint16_t(sqrtLambda * table->pBitsRow[i]);
        }
    }
    return table;
}

void DestroyMvdCostTable(TMvdCostTable*& table) {
    if (!table) return;
    releaseMemBlock(table, MEM_ARGS);
    table = nullptr;
}

}  // namespace h265_codec
