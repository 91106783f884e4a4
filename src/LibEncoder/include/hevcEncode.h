// The encoder library's object interface IHevcEncode and its one
// implementation CHevcEncode: building the encoder from a configuration,
// adapting it to a new one, and the pipeline of one picture (input copy,
// frame QP, reference picture set and lists, slice header, CTB tasks, slice
// NAL unit, decoded-picture buffer, reconstruction dump).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "ZU265EncDef.h"
#include "encParam.h"
#include "RcBase.h"
#include "encRateControl.h"
#include "refPicSet.h"

namespace h265_codec {

class GopStructure;
class CInputPicManageP;
class IEncTaskManage;
class CComRefManagerBase;
class CH265_Output_bs;
struct TInputPic;
struct YUV;

class IHevcEncode {
public:
    virtual ~IHevcEncode() {}
    virtual void onKeyFrameRequest() = 0;
    virtual int delayedFrames() = 0;
    // The picture's slice NAL size without its start code; 1 for a dropped
    // picture; 0 when no NAL unit could be built; or an error code.
    virtual int encodeFrame(ZU265Nal** nals, int* count, ZU265Picture* in, ZU265Picture* out) = 0;
    // A new configuration.  When it changes what the parameter sets carry,
    // they are rewritten and the caller sends them before the next picture:
    // a change of the VPS or SPS (the picture size) makes the next picture a
    // key picture, sent after all three units of encodeHeaders; a change of
    // the PPS alone (the QP mode: a fixed QP codes no cu_qp_delta, a QP
    // range does) keeps the sequence going, and only the PPS (the third
    // unit) goes before the next picture.  (Some decoders restart on a VPS
    // or SPS in the middle of a sequence even when it is unchanged.)
    virtual uint32_t setConfig(ZU265EncConfig* cfg) = 0;
    // VPS, SPS and PPS; the total bytes of the three units.
    virtual int encodeHeaders(ZU265Nal** nals, int* count) = 0;
    virtual uint32_t init(TEncConfigExt* cfg) = 0;
    virtual uint32_t SetPeriod(int a, int b, int c) = 0;
    virtual uint32_t SetGOPSize(int n) = 0;
    virtual uint32_t SetQualityFactor(int q) = 0;
    virtual uint32_t SetAlphaRefStruct() = 0;
    virtual void ResetRCOverflow() = 0;
    virtual float get_avg_qp() = 0;
    virtual uint32_t SetOutPutYuvFileName(char* path) = 0;
};

// Statistics and the order of the reconstruction dump.
struct TEncStats {
    int64_t iCodedPics;
    int64_t iDroppedPics;
    int64_t iCodingTimeMs;
    int64_t iTotalBytes;
    int32_t iLastPicBytes;
    YUV** apReorder;       // reconstructions held back for the dump's order
    int32_t iNextDumpPoc;  // POC the dump writes next
    int32_t iReorderBase;  // slot of iNextDumpPoc
    int32_t iNumParked;
    int32_t iReorderSize;  // slots of apReorder (the GOP size when it was made)
    int32_t iLastFrameQp;  // QP of the last picture, as handed out
    ShortTermRefPicSet tRpsSlot;  // the current picture's reference picture set
};

class CHevcEncode : public IHevcEncode {
public:
    CHevcEncode();
    ~CHevcEncode() override;
    CHevcEncode(const CHevcEncode&) = delete;
    CHevcEncode& operator=(const CHevcEncode&) = delete;

    void onKeyFrameRequest() override;
    int delayedFrames() override;
    int encodeFrame(ZU265Nal** nals, int* count, ZU265Picture* in, ZU265Picture* out) override;
    uint32_t setConfig(ZU265EncConfig* cfg) override;
    int encodeHeaders(ZU265Nal** nals, int* count) override;
    uint32_t init(TEncConfigExt* cfg) override;
    uint32_t SetPeriod(int a, int b, int c) override;
    uint32_t SetGOPSize(int n) override;
    uint32_t SetQualityFactor(int q) override;
    uint32_t SetAlphaRefStruct() override;
    void ResetRCOverflow() override;
    float get_avg_qp() override;
    uint32_t SetOutPutYuvFileName(char* path) override;

    // The quality line of a coded picture: PSNR of pic (the input picture,
    // param()->pCurInputPic after encodeFrame) against the reconstruction
    // just made, into psnr[0..2] (Y, U, V) when psnr is not null; at log
    // level 2 it prints "poc = P; ET: Tms; bits psnr : B Y U V, frame_qp: Q".
    // The pipeline itself does not call it.
    void calcPSNR(TInputPic* pic, int64_t elapsedMs, int bytes, double* psnr = nullptr);
    // Appends the reconstruction `yuv` of picture `poc` to the dump file,
    // keeping the file in display order.  A key picture restarts the order at
    // POC 0.  A picture that arrives before the ones preceding it is held
    // back, by pointer (yuv must outlive the wait), and written as soon as the
    // gap in front of it closes.  Pictures are coded in display order, so in
    // practice each one is written as it arrives.
    void dumpReconstruction(YUV* yuv, int poc);

    // Access for tests and tools.
    const TEncParam* param() const { return m_pParam; }
    const TEncStats* stats() const { return m_pStats; }
    IEncTaskManage* taskManager() const { return m_pTaskMgr; }
    TEncRateControl& rateControl() { return m_rc; }

private:
    uint32_t createModules();
    void destrotyModules();
    uint32_t reconfigModules(ZU265EncConfig* cfg);
    void uninit();
    int encodeOneFrame(ZU265Nal** nals, int* count, ZU265Picture* in, ZU265Picture* out);
    void initOnFrameStart(TInputPic* pic);
    void fillOutputPic(ZU265Picture* out, TInputPic* pic);
    void skipOneFrame();
    void updateDebugInfo(int64_t elapsedMs);
    void dumpYUVWithCrop();
    void dumpYUVWithCrop(YUV* yuv);
    void flushParkedPictures();
    uint32_t createStats();
    void destroyStats();

    TEncParam* m_pParam;
    pthread_mutex_t m_mutex;
    int32_t m_eAppType;
    GopStructure* m_pGop;
    CInputPicManageP* m_pInputMgr;
    IEncTaskManage* m_pTaskMgr;
    CComRefManagerBase* m_pRefMgr;
    CH265_Output_bs* m_pOutputBs;
    FILE* m_pReconFile;
    int32_t m_iLogLevel;
    int32_t m_iLogOption;
    TEncStats* m_pStats;
    int32_t m_iAllocWidth;
    int32_t m_iAllocHeight;
    TEncRateControl m_rc;
    bool m_bPicTaken;
};

// Picture sizes the encoder accepts: 1 to 16384 (8 to 16384 once rounded up
// to a multiple of 8).
bool isValidPictureSize(int32_t width, int32_t height);

// A new encoder initialised with cfg; null when it cannot be made or
// initialised (nothing is then left allocated).
IHevcEncode* createHevcEncoder(TEncConfigExt* cfg);
// Deletes the encoder (null allowed), then the process-wide memory pool.
void destroyHevcEncoder(IHevcEncode* enc);

}  // namespace h265_codec
