// CTB encoders: turn one 64x64 CTB after the other into reconstructed
// samples and CABAC bins.  A CTB encoder owns the CTB state (TCtbInfo with
// its cache), the four coding-unit trees, a decider per slice type, the
// loop-filter driver, the syntax writer and the bit estimator.  A task starts
// it at the beginning of a run of CTBs (onTaskStart), calls processOneCtb per
// CTB in raster order and finishes it at the end (onTaskFinish), which closes
// the run's substream.
//
// CCtbEncWpp adds the wavefront rules: before CTB (x, y) reads anything the
// row above produced it waits until that row has published at least x + 2
// CTBs; it publishes each CTB once its bottom lines are stored (the second
// CTB of a row only after its contexts are in the frame's snapshot), and the
// rows below the first start from that snapshot.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "EncLoopFilter.h"
#include "ctbMd.h"
#include "ctbSyntaxWriter.h"
#include "encParam.h"
#include "frameInfo.h"

namespace h265_codec {

class CCtbEnc {
public:
    explicit CCtbEnc(TEncParam* param);
    virtual ~CCtbEnc();
    CCtbEnc(const CCtbEnc&) = delete;
    CCtbEnc& operator=(const CCtbEnc&) = delete;

    // False when a part could not be made in init (it was reported with
    // "bad pointer"); such an encoder must not be used.
    bool isValid() const { return m_bValid; }

    // Codes the CTB at addr.  qp is the CTB's QP under adaptive
    // quantisation (iQualityFactor > 0) where the stream carries cu_qp_delta,
    // else not read.  The single-thread encoder tells the rate-control
    // plug-in after each CTB (RCUpdateCTU).  H265_OK, or the syntax writer's
    // error (the substream could not grow).
    virtual uint32_t processOneCtb(TAddr* addr, int qp);
    virtual void onTaskStart(TAddr* first);
    // Ends the run's substream: end_of_subset_one_bit unless last is the
    // slice's last CTB, the flush, and the substream's size.
    void onTaskFinish(TAddr* last);
    // Rebuilds the coding-unit trees for the current picture size.
    virtual void reconfig();

    // Binds the syntax writer to a substream buffer.
    void prefetch(TCabacBsBuf* buf);
    TCabacBsBuf* boundBuffer() const { return m_pSbac ? m_pSbac->GetBsBuf() : nullptr; }
    // Write position of the CABAC engine in the bound substream.
    uint8_t* writePos() const;
    TCtbInfo* ctbInfo() const { return m_pCtbInfo; }

    // A QP >= 0 that the next CTBs take instead of the parameters' iQp
    // (wavefront rows under rate control, whose CTB QPs come from the
    // serialised estimate); -1 reads iQp.
    void setCtbQp(int qp) { m_iCtbQp = qp; }

    void initCtb(int qp);
    void calcRefIdxCost(int list);

protected:
    void init();
    void onTaskStartCommon(TAddr* first, int sliceQp);
    CEncCtbMD* decider() const;
    // Syntax of the CTB, then the QP predictor of the next CTB.
    uint32_t codeCtbSyntax();

    TCtbInfo* m_pCtbInfo = nullptr;
    TEncParam* m_param = nullptr;
    CEncCtbMD* m_apCtbMd[3] = {nullptr, nullptr, nullptr};
    CBitCounterRough* m_pBitCounter = nullptr;
    CCtbSbac* m_pSbac = nullptr;
    CLoopFilterCtb* m_pLoopFilter = nullptr;
    TCodingUnit* m_apRootCu[4] = {nullptr, nullptr, nullptr, nullptr};
    bool m_bValid = false;
    int32_t m_iCtbQp = -1;
};

class CCtbEncWpp : public CCtbEnc {
public:
    explicit CCtbEncWpp(TEncParam* param);
    // A fresh encoder for other's parameters; no state is copied.
    CCtbEncWpp(const CCtbEncWpp& other);

    uint32_t processOneCtb(TAddr* addr, int qp) override;
    void onTaskStart(TAddr* first) override;
    // Returns once the row above CTB addr has published more than
    // ctbX + 1 CTBs.
    void waitForTopRightCtb(const TAddr* addr);

    // The slice QP of the current picture, the QP predictor at each row start.
    int32_t frameQP = 0;

private:
    TFrameInfo* m_pFrameInfo;
};

}  // namespace h265_codec
