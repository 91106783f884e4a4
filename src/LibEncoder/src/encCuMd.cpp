// The CU decider base: factory, empty default trials, and the store of a
// chosen CU.
#include "encCuMd.h"

#include <new>

#include "InterMD.h"
#include "IntraMD.h"
#include "nborStore.h"
#include "pixel.h"
#include "sliceType.h"

namespace h265_codec {

// The CTB cache is taken from ctbInfo, and it stays null when ctbInfo is null.
CEncCuMd::CEncCuMd(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter)
    : m_pParam(param),
      m_pCtbInfo(ctbInfo),
      m_pCtbCache(ctbInfo ? ctbInfo->pCtbCache : nullptr),
      m_pBitCounter(bitCounter) {}

CEncCuMd::~CEncCuMd() {}

CEncCuMd* CEncCuMd::createCuMd(TEncParam* param, TCtbInfo* ctbInfo, CBitCounterRough* bitCounter,
                               int sliceType) {
    if (sliceType == I_SLICE) return CIntraMDFullSearch::createIntraMd(param, ctbInfo, bitCounter, true);
    return new (std::nothrow) CInterMD(param, ctbInfo, bitCounter);
}

void CEncCuMd::destroyCuMd(CEncCuMd* md) { delete md; }

void CEncCuMd::initOnTaskStart() {}

// The default trial clears the merge flag of the temporary result and reports 0.
int32_t CEncCuMd::earlySkipDecision(TCodingUnit* cu) {
    cu->pTmpMdRt->bMergeFlag = 0;
    return 0;
}

uint32_t CEncCuMd::processCuMd(TCodingUnit*) { return 0; }

// First stores the neighbour information through a table entry chosen by the block sizes. Then it
// copies the reconstruction, and the coefficients of planes whose cbf is set, from the chosen
// ping-pong set into the CU's own buffers.
void CEncCuMd::storeCodingParam(TCodingUnit* cu) {
    const TMdResult* best = cu->pBestMdRt;
    const int log2N = cu->ucLog2Size;
    const int lumaSet = best->pingpangIdx;
    // An inter result uses one buffer set for all three planes; an intra result keeps a separate
    // set index for chroma.
    const int chromaSet = best->bInterFlag ? best->pingpangIdx : best->pingpangChromaIdx;

    // Inter index: (log2N - tuLog2) + 4 * (log2N - 3). A 32x32 CU with 8x8 transforms gives 2 + 8
    // = 10. Intra index: (log2N - 3) + 4 * (partMode & 1), so an 8x8 NxN CU (mode 3) gives 4.
    if (best->bInterFlag)
        g_encStoreNborFuncsInter[(log2N - best->ucTuLog2Size) + 4 * (log2N - 3)](cu);
    else
        g_encStoreNborFuncsIntra[(log2N - 3) + 4 * (best->ucPartMode & 1)](cu);

    // A set index of -1 means no buffer holds this CU's samples, so nothing is copied.
    if (lumaSet != -1) {
        getPingpangBufToUse(cu, lumaSet);
        // The copy tables start at 4x4 (index 0), so luma uses log2N - 2 and the half-size chroma
        // uses log2N - 3.
        g_blkcpy_u8_align_funcs[log2N - 2](cu->apRec[0], cu->pPredBufToUse[0], kCtbSize, kCtbSize);
        if (best->cbf.cbfY) g_blkcpy_i16_funcs[log2N - 2](cu->apCoef[0], cu->pResiBufToUse[0]);
    }
    if (chromaSet != -1) {
        getPingpangBufChromaToUse(cu, chromaSet);
        g_blkcpy_u8_align_funcs[log2N - 3](cu->apRec[1], cu->pPredBufChromaToUse[1], kCtbSizeC, kCtbSizeC);
        g_blkcpy_u8_align_funcs[log2N - 3](cu->apRec[2], cu->pPredBufChromaToUse[2], kCtbSizeC, kCtbSizeC);
        if (best->cbf.cbfU) g_blkcpy_i16_funcs[log2N - 3](cu->apCoef[1], cu->pResiBufChromaToUse[1]);
        if (best->cbf.cbfV) g_blkcpy_i16_funcs[log2N - 3](cu->apCoef[2], cu->pResiBufChromaToUse[2]);
    }
}

}  // namespace h265_codec
