// Starting, saving and restoring the context array of a CABAC engine.
#include <cassert>
#include <cstring>

#include "cabacContexts.h"

namespace h265_codec {

CComCabacEngine::CComCabacEngine()
    : m_uiRange(510), m_uiLow(0), m_iBitsLeft(23), m_pCur(nullptr), m_pCtx(m_aucCtx),
      m_pBufStart(nullptr), m_pBufEnd(nullptr) {
    std::memset(m_aucCtx, 0, sizeof(m_aucCtx));
}

CComCabacEngine::~CComCabacEngine() = default;

void CComCabacEngine::initSlice(int iSliceType, int iQp, uint8_t* pOut, uint8_t* pOutEnd) {
    assert(iSliceType >= kSliceTypeB && iSliceType <= kSliceTypeI);
    // The table has 52 QP rows; a QP outside them would read past it.
    iQp = iQp < 0 ? 0 : (iQp > kNumCabacQp - 1 ? kNumCabacQp - 1 : iQp);
    m_pCur = m_pBufStart = pOut;
    m_pBufEnd = pOutEnd;
    const int count = iSliceType == kSliceTypeI ? kNumCabacContextsI : kNumCabacContexts;
    std::memcpy(m_pCtx, globeCabacContexts[iSliceType][iQp], count);
    resetEngine();
}

void CComCabacEngine::initSliceWPP(const uint8_t* pSavedCtx, uint8_t* pOut, uint8_t* pOutEnd) {
    m_pCur = m_pBufStart = pOut;
    m_pBufEnd = pOutEnd;
    loadContext(pSavedCtx);
}

void CComCabacEngine::loadContext(const uint8_t* pSavedCtx) {
    std::memcpy(m_pCtx, pSavedCtx, kNumCabacContexts);
    resetEngine();
}

void CComCabacEngine::saveContext(uint8_t* pDstCtx) const {
    std::memcpy(pDstCtx, m_pCtx, kNumCabacContexts);
}

}  // namespace h265_codec
