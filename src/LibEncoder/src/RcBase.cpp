// The frame-QP plug-in: the base's configuration copy and the fixed-QP
// implementation.
#include "RcBase.h"

#include <new>

#include "inputPicManager.h"
#include "logError.h"

namespace h265_codec {

// Only bit rate, frame rate and the first period entry are copied; a null config or a missing
// parameter block leaves everything unchanged.
void CEncRCBase::RCReconfig(ZU265EncConfig* cfg) {
    if (!cfg || !m_pEncParam)
        return;
    m_pEncParam->iBitRate = cfg->iBitRate;
    m_pEncParam->dFrameRate = cfg->dFrameRate;
    m_pEncParam->aiPeriod[0] = cfg->aiPeriod[0];
}

// Always builds the fixed-QP CEncRCDisable. On allocation failure it logs and returns null;
// destroyRC releases the result.
CEncRCBase* CEncRCBase::createRC(TEncParam* param) {
    CEncRCBase* rc = new (std::nothrow) CEncRCDisable(param);
    if (!rc)
        LogError("bad pointer");
    return rc;
}

void CEncRCBase::destroyRC(CEncRCBase* rc) { delete rc; }

// Overrides the base so reconfiguration has no effect in fixed-QP mode.
void CEncRCDisable::RCReconfig(ZU265EncConfig*) {}

void CEncRCDisable::RCInitFrame() {
    TEncParam* p = m_pEncParam;
    if (!p)
        return;
    const int32_t offset = p->pCurInputPic ? p->pCurInputPic->iQpOffset : 0;
    const int32_t qp = p->iBaseQp + offset;
    // Frame QP is base QP plus the picture's offset, capped above at 51 with no lower clamp: 50 +
    // 4 gives 51.
    p->iQp = qp < 51 ? qp : 51;
}

void CEncRCDisable::RCUpdateFrame(int) {}

void CEncRCDisable::RCUpdateCTU() {}

}  // namespace h265_codec
