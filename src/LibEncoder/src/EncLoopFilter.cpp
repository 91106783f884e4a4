// Per-CTB loop-filter driver (see EncLoopFilter.h).
#include "EncLoopFilter.h"

#include <new>

#include "CtbDefine.h"
#include "encDeblockFilter.h"
#include "encParam.h"
#include "frameInfo.h"
#include "logError.h"
#include "picBufferRefPicture.h"

namespace h265_codec {

CLoopFilterCtb::CLoopFilterCtb(TEncParam* param, TCtbInfo* ctbInfo)
    : m_pEncParam(param), m_pCtbInfo(ctbInfo), m_pEncSao(nullptr), m_pSaoApply(nullptr), m_bValid(true) {
    if (!param->bSao) return;
    TFrameInfo* frame = param->pFrameInfo;
    m_pEncSao = new (std::nothrow) CEncSao(param, ctbInfo, frame->pSaoParam);
    m_pSaoApply = new (std::nothrow) CSaoApplyOffset(param->iPicWidth, param->iPicHeight, frame->pSaoParam,
                                                     frame->pCtbAddr, frame->pSaoRowBuf, 6, param->pMemPool);
    if (m_pEncSao == nullptr || m_pSaoApply == nullptr || !m_pSaoApply->isValid()) {
        // Without both objects the driver cannot filter a picture with SAO:
        // keep neither, so that the owner sees the failure in isValid().
        LogError("bad pointer");
        delete m_pEncSao;
        m_pEncSao = nullptr;
        delete m_pSaoApply;
        m_pSaoApply = nullptr;
        m_bValid = false;
    }
}

CLoopFilterCtb::~CLoopFilterCtb() {
    delete m_pEncSao;
    m_pEncSao = nullptr;
    delete m_pSaoApply;
    m_pSaoApply = nullptr;
}

void CLoopFilterCtb::reconfig() {
    if (m_pSaoApply == nullptr) return;
    m_pEncSao->reconfig();
    m_pSaoApply->m_iLog2CtbSize = 6;
    m_pSaoApply->m_iLastCtbWidth = m_pEncParam->iLastCtbWidth;
    m_pSaoApply->m_iLastCtbHeight = m_pEncParam->iLastCtbHeight;
    m_pSaoApply->m_iPicWidthbyCtb = m_pEncParam->iPicWidthbyCtb;
}

void CLoopFilterCtb::InitOnTaskStart() {
    if (m_pSaoApply != nullptr) m_pSaoApply->m_pRecYuv = m_pEncParam->pCurRecPic->pYuv;
}

int CLoopFilterCtb::Execute() {
    if (m_pEncParam->bDeblock) {
        CtbDeblockFilterVer(m_pEncParam, m_pCtbInfo);
        CtbDeblockFilterHor(m_pEncParam, m_pCtbInfo);
    }
    if (m_pEncParam->bSao && m_pEncSao != nullptr) {
        m_pEncSao->modeDecisionCtb();
        applySaoOffset();
    }
    return 0;
}

void CLoopFilterCtb::applySaoOffset() {
    const TAddr* addr = m_pCtbInfo->pCurAddr;
    const TAddr* all = m_pEncParam->pFrameInfo->pCtbAddr;
    const int x = addr->ctbX, y = addr->ctbY, w = m_pEncParam->iPicWidthbyCtb;
    // CTB (x - 1, y - 1) is final once this CTB is deblocked.
    if (x > 0 && y > 0) m_pSaoApply->ApplyOffset(&all[(y - 1) * w + x - 1]);
    if (addr->isLastCtbCol) {
        // The last CTB of the row above, and at the end the whole last row.
        if (y > 0) m_pSaoApply->ApplyOffset(&all[(y - 1) * w + x]);
        if (addr->isLastCtbRow)
            for (int i = 0; i <= x; i++) m_pSaoApply->ApplyOffset(&all[y * w + i]);
    }
}

}  // namespace h265_codec
