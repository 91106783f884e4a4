// The fixed-QP rate control that stands in for the rate control until it is
// part of the build (see rateControlLink.h).
#include "rateControlLink.h"

#if H265_RATE_CONTROL_FIXED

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
