// The fixed-QP frame plug-in that stands in until the rate-control plug-ins
// are part of the build (see rateControlLink.h).
#include "rateControlLink.h"

#if H265_RC_PLUGIN_OWN

#include <new>

namespace h265_codec {

CEncRCBase* CEncRCBase::createRC(TEncParam* param) { return new (std::nothrow) CEncRCDisable(param); }

void CEncRCBase::destroyRC(CEncRCBase* rc) { delete rc; }

void CEncRCDisable::RCInitFrame() {
    const TInputPic* pic = m_pParam->pCurInputPic;
    const int qp = (pic ? pic->iQpOffset : 0) + m_pParam->iBaseQp;
    m_pParam->iQp = qp < 51 ? qp : 51;
}

}  // namespace h265_codec

#endif
