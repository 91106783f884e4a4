// The frame-QP plug-in of the encoder: the interface CEncRCBase, made with
// the encoder's modules, and its one implementation CEncRCDisable, which
// takes the frame QP from the configured base QP.  The rate controller that
// chooses frame and CTB QPs from a bit budget is TEncRateControl
// (encRateControl.h).
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "encParam.h"

namespace h265_codec {

class CEncRCBase {
public:
    explicit CEncRCBase(TEncParam* param) : m_pEncParam(param) {}
    virtual ~CEncRCBase() {}

    CEncRCBase(const CEncRCBase&) = delete;
    CEncRCBase& operator=(const CEncRCBase&) = delete;

    // Copies the configuration's bit rate, frame rate and first period value
    // into the parameters.
    virtual void RCReconfig(ZU265EncConfig* cfg);
    // First thing for each picture: sets the parameters' frame QP.
    virtual void RCInitFrame() = 0;
    // After each picture, with its coded size in bytes.
    virtual void RCUpdateFrame(int bytes) = 0;
    virtual void RCUpdateCTU() = 0;

    // A new CEncRCDisable over param, from the ordinary allocator; null (after
    // "ERROR: bad pointer") when it cannot be made.
    static CEncRCBase* createRC(TEncParam* param);
    // Deletes rc; null is allowed.
    static void destroyRC(CEncRCBase* rc);

    TEncParam* m_pEncParam;  // not owned
};

// Fixed QP: iQp = min(51, iBaseQp + the current input picture's iQpOffset).
class CEncRCDisable : public CEncRCBase {
public:
    explicit CEncRCDisable(TEncParam* param) : CEncRCBase(param) {}
    void RCReconfig(ZU265EncConfig* cfg) override;
    void RCInitFrame() override;
    void RCUpdateFrame(int bytes) override;
    void RCUpdateCTU() override;
};

}  // namespace h265_codec
