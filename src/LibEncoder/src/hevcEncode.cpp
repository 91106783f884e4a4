// CHevcEncode: building, reconfiguring and tearing down the encoder, and the
// pipeline of one picture.
#include "hevcEncode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "cabacContexts.h"
#include "encGlobeVar.h"
#include "encParamDerive.h"
#include "frameInfo.h"
#include "gopStructure.h"
#include "h265Result.h"
#include "inputPicManager.h"
#include "logError.h"
#include "MotionEstimate.h"
#include "mvdCostTable.h"
#include "nalOutput.h"
#include "paramSets.h"
#include "osLayer.h"
#include "picBufferPsnr.h"
#include "picBufferRefPicture.h"
#include "refManager.h"
#include "sliceHeader.h"
#include "taskManager.h"

namespace h265_codec {

namespace {

// Drives the encoder from setup to teardown. init copies the configuration and builds the shared
// parameter record through InitEncParam with the callbacks in kModuleOps. createModules then adds
// rate control, the input, reference, task and output modules, and the statistics block, and
// uninit releases them. encodeFrame holds the instance mutex and runs encodeOneFrame: the input
// manager picks the picture and its GOP entry, the reference manager builds the reference set and
// lists, rate control sets the QP, the task manager codes the CTBs and the output module emits the
// NAL units. setConfig either rebuilds the modules or adjusts them in place, and reconstructions
// can be written to a file in POC order through a small reordering ring.
TFrameInfo* createFrameInfoOp(TEncParam* p) { return createFrameInfo(p); }
slice_segment_header* createSliceHeaderOp(TEncParam* p) { return create_enc_slice_segment_header(p); }

// The same table must reach InitEncParam, the reconfigure calls and destroyEncParam, since
// parameter code creates and frees these parts through it.
const TEncParamModuleOps kModuleOps = {
    createFrameInfoOp, reconfigFrameInfo, destroyFrameInfo,
    createSliceHeaderOp, reconfig_enc_slice_segment_header, destroy_slice_segment_header,
    CreateMvdCostTable, DestroyMvdCostTable,
};

// Logs a failed allocation and maps it to H265_ERR_NO_MEM.
uint32_t badPointer() {
    LogError("bad pointer");
    return H265_ERR_NO_MEM;
}

// Holds the mutex for its scope, so every early return in the locked methods unlocks it.
class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t* m) : m_m(m) { mutexLock(m_m); }
    ~MutexGuard() { mutexUnlock(m_m); }
    // Copying is deleted so one lock cannot be released twice.
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    pthread_mutex_t* m_m;
};

}  // namespace

// Both sides must lie in 1..16384 samples.
bool isValidPictureSize(int32_t width, int32_t height) {
    return width >= 1 && width <= 16384 && height >= 1 && height <= 16384;
}

CHevcEncode::CHevcEncode()
    : m_pParam(nullptr),
      m_eAppType(0),
      m_pGop(nullptr),
      m_pInputMgr(nullptr),
      m_pTaskMgr(nullptr),
      m_pRefMgr(nullptr),
      m_pOutputBs(nullptr),
      m_pReconFile(nullptr),
      m_iLogLevel(0),
      m_iLogOption(0),
      m_pStats(nullptr),
      m_iAllocWidth(0),
      m_iAllocHeight(0),
      m_bPicTaken(false) {
    mutexInit(&m_mutex);
}

// uninit runs under the lock so it cannot overlap a locked call still in progress. The inner scope
// releases the guard before the mutex is closed.
CHevcEncode::~CHevcEncode() {
    {
        MutexGuard lock(&m_mutex);
        uninit();
    }
    mutexClose(&m_mutex);
}

// A second init while m_pParam exists fails. When a later step fails, whatever was built stays;
// createHevcEncoder then deletes the object and the destructor's uninit releases it.
uint32_t CHevcEncode::init(TEncConfigExt* cfgIn) {
    MutexGuard lock(&m_mutex);
    if (!cfgIn || m_pParam) return H265_ERR_FAIL;
    if (!isValidPictureSize(cfgIn->iWidth, cfgIn->iHeight)) return H265_ERR_FAIL;
    // Works on a local copy, so the calls below that take it by pointer never touch the caller's
    // structure.
    TEncConfigExt cfg = *cfgIn;
    InitEncGlobeVar(&cfg);
    CComCabacEngine::H265_CabacGlobeInit();
    if (cfg.bReconDump && cfg.pReconPath) {
        m_pReconFile = fopen(cfg.pReconPath, "wb");
        if (!m_pReconFile) {
            LogError("failed to open output YUV file ", cfg.pReconPath);
            return H265_ERR_FAIL;
        }
    }
    m_iLogLevel = cfg.iLogLevel;
    m_iLogOption = cfg.iLogOption;
    m_eAppType = cfg.eAppType;
    // The allocated size lets setConfig tell whether a new size still fits without a rebuild.
    m_iAllocWidth = cfg.iWidth;
    m_iAllocHeight = cfg.iHeight;
    m_pParam = createEncParam();
    if (!m_pParam) return H265_ERR_NO_MEM;
    const uint32_t r = InitEncParam(m_pParam, &cfg, &kModuleOps);
    if (r != H265_OK) return r;
    const uint32_t m = createModules();
    if (m != H265_OK) return m;
    // The frame rate is truncated to a whole number for rate control.
    if (m_pParam->bRcEnable) {
        m_rc.m_AppType = cfg.eAppType;
        return m_rc.create(static_cast<int>(cfg.dFrameRate), cfg.iBaseQp, cfg.iMinQp, cfg.iMaxQp, cfg.iWidth,
                           cfg.iHeight, cfg.aiPeriod[0], cfg.iGopSize, cfg.iBitRate, 1);
    }
    return H265_OK;
}

// The reorder ring gets one slot per GOP picture, at least one. dumpReconstruction parks pictures
// at most size-1 ahead.
uint32_t CHevcEncode::createStats() {
    m_pStats = static_cast<TEncStats*>(getMemBlock(sizeof(TEncStats), m_pParam->pMemPool, MEM_ARGS));
    if (!m_pStats) return badPointer();
    memset(m_pStats, 0, sizeof(*m_pStats));
    const int slots = std::max(1, m_pParam->iGopSize);
    m_pStats->apReorder = static_cast<YUV**>(
        getMemBlock(static_cast<unsigned>(sizeof(YUV*) * static_cast<size_t>(slots)), m_pParam->pMemPool, MEM_ARGS));
    if (!m_pStats->apReorder) return badPointer();
    memset(m_pStats->apReorder, 0, sizeof(YUV*) * static_cast<size_t>(slots));
    m_pStats->iReorderSize = slots;
    return H265_OK;
}

void CHevcEncode::destroyStats() {
    if (!m_pStats) return;
    if (m_pStats->apReorder) releaseMemBlock(m_pStats->apReorder, MEM_ARGS);
    releaseMemBlock(m_pStats, MEM_ARGS);
    m_pStats = nullptr;
}

uint32_t CHevcEncode::createModules() {
    TEncParam* p = m_pParam;
    // Taken from the parameter record, so InitEncParam must have built the GOP structure first.
    m_pGop = p->pGopStructure;
    p->pRcPlugin = CEncRCBase::createRC(p);
    if (!p->pRcPlugin) return badPointer();
    m_pInputMgr = new (std::nothrow) CInputPicManageP(p, m_pGop);
    if (!m_pInputMgr) return badPointer();
    uint32_t r = m_pInputMgr->init(p, m_pGop);
    if (r != H265_OK) return r;
    m_pRefMgr = new (std::nothrow) CComRefManagerBase(p->pMemPool);
    if (!m_pRefMgr) return badPointer();
    r = m_pRefMgr->init(p->pMemPool);
    if (r != H265_OK) return r;
    r = m_pRefMgr->reallocBufferOnSizeChanged(static_cast<unsigned>(p->iPicWidth),
                                              static_cast<unsigned>(p->iPicHeight), 16, 80, 72, 1);
    if (r != H265_OK) return r;
    p->pRefPicList = m_pRefMgr->pRefLists;
    // The CTB encoders read the reference-list record, so the task manager
    // comes after the reference manager.
    m_pTaskMgr = IEncTaskManage::createTaskManage(p, &m_rc);
    if (!m_pTaskMgr) return H265_ERR_NO_MEM;
    m_pOutputBs = new (std::nothrow) CH265_Output_bs(p);
    if (!m_pOutputBs) return badPointer();
    r = m_pOutputBs->init();
    if (r != H265_OK) return r;
    return createStats();
}

// Each pointer is nulled after its module is released, so a later createModules or uninit finds
// nothing left to free. pRefPicList pointed into the reference manager, so it is cleared with it.
void CHevcEncode::destrotyModules() {
    if (m_pParam) {
        CEncRCBase::destroyRC(m_pParam->pRcPlugin);
        m_pParam->pRcPlugin = nullptr;
    }
    if (m_pInputMgr) {
        m_pInputMgr->uninit();
        delete m_pInputMgr;
        m_pInputMgr = nullptr;
    }
    IEncTaskManage::destroyTaskManage(m_pTaskMgr);
    if (m_pRefMgr) {
        m_pRefMgr->uninit();
        delete m_pRefMgr;
        m_pRefMgr = nullptr;
    }
    if (m_pParam) m_pParam->pRefPicList = nullptr;
    if (m_pOutputBs) {
        m_pOutputBs->uninit();
        delete m_pOutputBs;
        m_pOutputBs = nullptr;
    }
    destroyStats();
}

// Closing the reconstruction file comes first; destroyEncParam then needs the same kModuleOps
// table it was built with.
void CHevcEncode::uninit() {
    if (m_pReconFile) fclose(m_pReconFile);
    m_pReconFile = nullptr;
    destrotyModules();
    if (m_pParam) destroyEncParam(m_pParam, &kModuleOps);
    m_pParam = nullptr;
}

// A rebuild happens when the application type changes, a side grows past the allocated size, or
// the thread count differs. Otherwise parameters change in place. Example: allocated 1280x720 with
// the same type and threads, a new 640x360 takes the in-place path and, since the size changed,
// reconfigModules.
uint32_t CHevcEncode::setConfig(ZU265EncConfig* cfg) {
    MutexGuard lock(&m_mutex);
    if (!cfg || !m_pParam) return H265_ERR_FAIL;
    if (!isValidPictureSize(cfg->iWidth, cfg->iHeight)) return H265_ERR_FAIL;
    TEncParam* p = m_pParam;
    // A thread count of zero or less means one thread.
    const int threads = cfg->iThreadNum > 0 ? cfg->iThreadNum : 1;
    const bool rebuild = cfg->eAppType != m_eAppType || cfg->iWidth > m_iAllocWidth ||
                         cfg->iHeight > m_iAllocHeight || threads != p->iThreadNum;
    if (rebuild) {
        destrotyModules();
        uint32_t r;
        // Same type: only the base parameters are rebuilt. A new type: the caller's base fields
        // are copied into a zeroed extended config, then FillDefaultCfgs is applied for that type.
        if (cfg->eAppType == m_eAppType) {
            UnitEncParamBase(p, &kModuleOps);
            r = InitEncParamBase(p, cfg, &kModuleOps);
        } else {
            TEncConfigExt ext;
            memset(&ext, 0, sizeof(ext));
            static_cast<ZU265EncConfig&>(ext) = *cfg;
            FillDefaultCfgs(&ext, cfg->eAppType);
            m_eAppType = cfg->eAppType;
            UnitEncParam(p, &kModuleOps);
            r = InitEncParam(p, &ext, &kModuleOps);
        }
        if (r == H265_OK) {
            r = createModules();
            if (r == H265_OK) {
                m_iAllocWidth = cfg->iWidth;
                m_iAllocHeight = cfg->iHeight;
                // The rebuilt encoder has no reference pictures: its first
                // picture must be a key picture whatever its frame type.
                m_pInputMgr->onKeyFrameRequest();
            }
        }
        // A rebuild returns here, so RCReconfig and the m_rc set-up below run only on the in-place
        // path.
        return r;
    }
    // Saved before SetEncParamBase overwrites them, so the size change can still be detected.
    const int oldW = p->iSrcWidth, oldH = p->iSrcHeight;
    SetEncParamBase(p, cfg);
    if (cfg->iWidth != oldW || cfg->iHeight != oldH) {
        const uint32_t r = reconfigModules(cfg);
        if (r != H265_OK) return r;
    } else {
        // The same size may still change what the parameter sets carry (a
        // fixed QP or a QP range switches cu_qp_delta): the CTBs code what
        // the parameters say, so the sets must say it too.
        bool changed = false, newSequence = false;
        const uint32_t r = refreshParameterSets(p, &changed, &newSequence);
        if (r != H265_OK) return r;
        if (newSequence) m_pInputMgr->onKeyFrameRequest();
    }
    p->pRcPlugin->RCReconfig(cfg);
    if (p->bRcEnable) {
        m_rc.m_AppType = m_eAppType;
        return m_rc.create(static_cast<int>(p->dFrameRate), p->iQp, cfg->iMinQp, cfg->iMaxQp, p->iPicWidth,
                           p->iPicHeight, p->aiPeriod[0], p->iGopSize, p->iBitRate, 1);
    }
    return H265_OK;
}

// A key picture is requested before the reference buffers are reallocated for the new size. The
// statistics block is recreated so its reorder ring matches the current GOP size.
uint32_t CHevcEncode::reconfigModules(ZU265EncConfig* cfg) {
    TEncParam* p = m_pParam;
    uint32_t r = reconfigEncParam(p, cfg, &kModuleOps);
    if (r != H265_OK) return r;
    m_pInputMgr->onKeyFrameRequest();
    r = m_pRefMgr->reallocBufferOnSizeChanged(static_cast<unsigned>(p->iPicWidth),
                                              static_cast<unsigned>(p->iPicHeight), 16, 80, 72, 1);
    if (r != H265_OK) return r;
    m_pTaskMgr->reconfig();
    destroyStats();
    return createStats();
}

void CHevcEncode::onKeyFrameRequest() {
    MutexGuard lock(&m_mutex);
    if (m_pInputMgr) m_pInputMgr->onKeyFrameRequest();
}

int CHevcEncode::delayedFrames() {
    MutexGuard lock(&m_mutex);
    return m_pInputMgr ? m_pInputMgr->getDelayedFrames() : 0;
}

int CHevcEncode::encodeHeaders(ZU265Nal** nals, int* count) {
    if (!m_pOutputBs || !nals || !count) return 0;
    return m_pOutputBs->encodeHeaders(nals, count);
}

uint32_t CHevcEncode::SetPeriod(int a, int b, int c) {
    if (!m_pParam) return H265_ERR_FAIL;
    m_pParam->aiPeriod[0] = a;
    m_pParam->aiPeriod[1] = b;
    m_pParam->aiPeriod[2] = c;
    return H265_OK;
}

// The I-frame ratio r sets the I-frame budget as a multiple of an average frame. The P ratio (n -
// r)/(n - 1) keeps the GOP average at 1. Example: n = 30 at 30 fps (not re-encode): x = 6, so r =
// 6 and P = 24/29 ≈ 0.83, and 6 + 29 * 0.83 ≈ 30.
uint32_t CHevcEncode::SetGOPSize(int n) {
    if (!m_pParam) return H265_ERR_FAIL;
    m_pParam->iGopSize = n;
    const int f = static_cast<int>(m_pParam->dFrameRate);
    if (f > 0) m_rc.m_BitsPerFrame = m_rc.m_BitRate / f;
    double r;
    // Re-encode: r is 0.4 per frame of min(n, f), at least 1.1 and at most 0.3 * f.
    if (m_eAppType == APP_TYPE_REENCODE) {
        const double x = std::min(n, f) * 0.4;
        r = x < 1.1 ? 1.1 : std::min(0.3 * f, x);
    } else {
        // Short GOPs of at most 3 pictures give equal budgets to every frame.
        if (n <= 3) {
            m_rc.m_IFrameRatio = 1.0;
            m_rc.m_PFrameRatio = 1.0;
            return H265_OK;
        }
        const double x = std::min(n, f) * 0.2;
        r = x < 1.3 ? 1.3 : std::min(0.35 * f, x);
    }
    m_rc.m_IFrameRatio = r;
    m_rc.m_PFrameRatio = n > 1 ? (n - r) / (n - 1) : 1.0;
    return H265_OK;
}

// Maps a quality factor to a QP with a cube-root curve. Example: q = 75 gives base 0.5, cbrt ≈
// 0.794, (1 - 0.794) * 127 + 6 ≈ 32.2, so QP 32. q = 100 gives QP 6, and q = 0 gives 133, clamped
// to 51. fQualityQp keeps the unclamped value.
uint32_t CHevcEncode::SetQualityFactor(int q) {
    if (!m_pParam) return H265_ERR_FAIL;
    m_pParam->iQualityFactor = q;
    const double a = q / 100.0;
    const double base = a >= 0.75 ? 2.0 * q / 100.0 - 1.0 : a * 2.0 / 3.0;
    m_pParam->fQualityQp = static_cast<float>((1.0 - std::cbrt(base)) * 127.0 + 6.0);
    const int qp = static_cast<int>(m_pParam->fQualityQp + 0.5f);
    m_pParam->iQp = std::max(0, std::min(51, qp));
    return H265_OK;
}

uint32_t CHevcEncode::SetAlphaRefStruct() {
    if (!m_pParam) return H265_ERR_FAIL;
    m_pParam->bAlphaRefStruct = 1;
    return H265_OK;
}

void CHevcEncode::ResetRCOverflow() {
    m_rc.m_BitOverflow = 0;
    m_rc.m_OverflowRatio = 1.0;
}

float CHevcEncode::get_avg_qp() { return m_pParam ? m_pParam->fAvgQp : 0.0f; }

// The new file is opened before the old one is closed, so a failure keeps the current file.
uint32_t CHevcEncode::SetOutPutYuvFileName(char* path) {
    if (!path) return H265_ERR_FAIL;
    FILE* f = fopen(path, "wb");
    if (!f) {
        LogError("failed to open output YUV file ", path);
        return H265_ERR_FAIL;
    }
    if (m_pReconFile) fclose(m_pReconFile);
    m_pReconFile = f;
    return H265_OK;
}

// A re-encode flagged by rate control blanks the first NAL, counts the picture as dropped and
// steps the input manager's POC counter and period position back one, so the same picture is taken
// again. Frame types 0 and 1 also restore the previous anchor POC, and types up to 2 are coded
// again.
int CHevcEncode::encodeFrame(ZU265Nal** nals, int* count, ZU265Picture* in, ZU265Picture* out) {
    MutexGuard lock(&m_mutex);
    if (!m_pParam || !m_pTaskMgr || !nals || !count) return static_cast<int>(H265_ERR_FAIL);
    const int64_t start = hGetTime();
    *nals = nullptr;
    *count = 0;
    m_pStats->iLastPicBytes = 0;
    m_pParam->pCurInputPic = nullptr;
    m_bPicTaken = false;
    int result = encodeOneFrame(nals, count, in, out);
    if (m_eAppType == APP_TYPE_REENCODE) {
        m_pParam->bReEncode = m_rc.m_ReEncFrameFlag;
        if (m_pParam->bRcEnable && m_rc.m_ReEncFrameFlag) {
            if (*nals && *count > 0) (*nals)[0].iSize = 0;
            skipOneFrame();
            m_pInputMgr->iPocCounter -= 1;
            m_pInputMgr->iPeriodPos -= 1;
            const int type = in ? static_cast<int>(in->iFrameType) : 0;
            if (type == 0 || type == 1) m_pParam->iAnchorPoc = m_pParam->iPrevAnchorPoc;
            result = 1;
            if (type <= 2) {
                printf("ReEncode 1 frame type: %d,PrevQP:%d, DetaQP:%d \n", type, m_rc.m_PrevQP,
                       m_rc.m_ReEncFrameDetaQP);
                // skipOneFrame counted the picture as dropped; this undoes that because it is
                // coded again.
                m_pStats->iDroppedPics -= 1;
                result = encodeOneFrame(nals, count, in, out);
                m_pParam->bReEncode = 0;
            }
        }
    }
    // Elapsed time is at least 1 ms.
    int64_t elapsed = hGetTime() - start;
    if (elapsed <= 0) elapsed = 1;
    // A result of 1 adds only coding time; any other result goes through updateDebugInfo, which
    // counts bytes and writes the reconstruction.
    if (result == 1)
        m_pStats->iCodingTimeMs += elapsed;
    else
        updateDebugInfo(elapsed);
    return result;
}

void CHevcEncode::skipOneFrame() {
    m_pStats->iDroppedPics += 1;
    m_pParam->pRcPlugin->RCUpdateFrame(0);
}

// Chooses the lambda rows: intra uses pLambdaTabI, and P uses the table of the GOP entry's lambda
// index, clamped to the MVD cost sets. Each table holds 52 square-root-lambda values, one per QP
// 0..51, followed by the lambda values. Example: index 2 gives pLambdaTabP + 2 * kLambdaTabSize.
void CHevcEncode::initOnFrameStart(TInputPic* pic) {
    TEncParam* p = m_pParam;
    InitFrameInfoOnFrameStart(p, p->pFrameInfo);
    const TPicInGop* gop = pic->pPicInGop;
    int layer = gop ? gop->iLambdaIdx : 0;
    layer = std::max(0, std::min(layer, p->iNumMvdCostSets - 1));
    const int16_t* table = pic->eSliceType == I_SLICE ? p->pLambdaTabI : p->pLambdaTabP + layer * kLambdaTabSize;
    p->pSqrtLambdaRow = const_cast<int16_t*>(table);
    p->pLambdaRow = const_cast<int16_t*>(table + 52);
    p->pMvdCostSet = p->pMvdCostTable && layer < 4 ? p->pMvdCostTable->apCostSet[layer] : nullptr;
    TRefListLX* lists = p->pRefPicList;
    // Intra pictures, and pictures without a GOP entry, use no references.
    lists->aiNumRefIdx[0] = pic->eSliceType == I_SLICE || !gop ? 0 : gop->iNumRefL0;
    lists->aiNumRefIdx[1] = pic->eSliceType == I_SLICE || !gop ? 0 : gop->iNumRefL1;
}

// Called after the frame QP is settled; the reported QP is QP plus the picture's offset, capped at
// 51.
void CHevcEncode::fillOutputPic(ZU265Picture* out, TInputPic* pic) {
    m_pStats->iLastFrameQp = std::min(pic->iQpOffset + m_pParam->iQp, 51);
    if (!out) return;
    out->iSliceType = pic->eSliceType;
    out->iPoc = pic->iPoc;
    out->iQp = m_pStats->iLastFrameQp;
    out->iFrameType = static_cast<EmFrameType>(pic->iFrameType);
    out->iUserValue = pic->iUserValue;
    out->iUserData = pic->iUserData;
}

int CHevcEncode::encodeOneFrame(ZU265Nal** nals, int* count, ZU265Picture* in, ZU265Picture* out) {
    TEncParam* p = m_pParam;
    TInputPic* pic = m_pInputMgr->onNewInputPic(in);
    if (!pic) return static_cast<int>(H265_ERR_FAIL);
    p->pCurInputPic = pic;
    m_bPicTaken = true;
    p->pRcPlugin->RCInitFrame();
    if (p->iQualityFactor > 0) m_rc.rc_calc_adaptive_quant_frame(pic);
    p->bAlphaPlane = in->bAlphaPlane == 1;
    initOnFrameStart(pic);

    // The set lives in the statistics block and is cleared each picture; intra pictures build
    // their lists from it empty.
    ShortTermRefPicSet* slot = &m_pStats->tRpsSlot;
    memset(slot, 0, sizeof(*slot));
    if (pic->eSliceType == P_SLICE) {
        ShortTermRefPicSet* set;
        if (p->bAlphaRefStruct && pic->iPoc > 1)
            set = m_pRefMgr->getCurrPicRpsForGifAlpha(slot, 0, 0, 0);
        else
            set = m_pRefMgr->getCurrPicRps(slot, static_cast<unsigned>(pic->iFrameType), 0,
                                           static_cast<unsigned>(pic->iPoc), static_cast<unsigned>(p->iMinRefPoc),
                                           p->iMaxRefNum, p->eAppType);
        if (!set) return static_cast<int>(H265_ERR_FAIL);
    }
    m_pRefMgr->buildReflist(static_cast<unsigned>(pic->iPoc), slot, false);

    // Still-picture and animation types code at the minimum QP; other types use the rate-control
    // QP only when rate control is on.
    const bool fixedQpApp = p->eAppType == APP_TYPE_STILL || p->eAppType == APP_TYPE_ANIMATION;
    if (fixedQpApp) {
        p->iQp = p->iMinQp;
    } else if (p->bRcEnable) {
        if (p->eAppType == APP_TYPE_REENCODE) {
            m_rc.rc_frame_start(pic, pic->iPoc);
        } else {
            YUV* ref = nullptr;
            // Rate control is given the first L0 reference picture when one exists.
            if (pic->eSliceType == P_SLICE && p->pRefPicList->aiNumRefIdx[0] > 0 && p->pRefPicList->apRefPicL0[0])
                ref = p->pRefPicList->apRefPicL0[0]->pYuv;
            m_rc.rc_frame_start(pic, pic->iPoc, ref);
        }
        p->iQp = m_rc.m_FrameQP;
    }
    fillOutputPic(out, pic);
    InitSliceHeader(p->pSliceHeader, p, pic, slot, -1);

    SRefPicture* rec = m_pRefMgr->pPicPool ? m_pRefMgr->pPicPool->GetItem() : nullptr;
    if (!rec) return static_cast<int>(badPointer());
    const int layer = pic->pPicInGop ? pic->pPicInGop->iTemporalLayer : 0;
    rec->iTemporalId = static_cast<uint8_t>(layer);
    rec->iPoc = pic->iPoc;
    rec->eSliceType = pic->eSliceType;
    // Layer 0 is always kept as a reference; other layers are kept unless they are the configured
    // non-reference layer.
    rec->bUsedForRef = layer == 0 ? 1 : (layer != p->iNonRefTemporalLayer ? 1 : 0);
    rec->bWaitOutput = 0;
    p->pCurRecPic = rec;

    const uint32_t tr = m_pTaskMgr->ExecuteTasks();
    // On failure the reconstruction goes back to the pool and is no longer the current picture.
    if (tr != H265_OK) {
        m_pRefMgr->returnRefPicture(rec);
        p->pCurRecPic = nullptr;
        return static_cast<int>(tr);
    }
    const int bytes = m_pOutputBs->onFrameEncoded(p->pSliceHeader, 0, static_cast<uint32_t>(pic->iUserData), nals,
                                                  count);
    if (m_eAppType == APP_TYPE_REENCODE) m_rc.setPRec(rec->pYuv);
    p->pRcPlugin->RCUpdateFrame(bytes);
    if (p->bRcEnable) m_rc.rc_frame_end(pic, bytes * 8, 38);

    // A picture flagged for re-encoding is returned to the pool rather than kept, since it will be
    // coded again.
    if (m_eAppType == APP_TYPE_REENCODE && m_rc.m_ReEncFrameFlag) {
        m_pRefMgr->returnRefPicture(rec);
    } else if (rec->bUsedForRef) {
        // If the reference list does not take the picture, it is returned to the pool.
        if (m_pRefMgr->updateRefList(rec) != H265_OK) m_pRefMgr->returnRefPicture(rec);
    } else {
        m_pRefMgr->returnRefPicture(rec);
    }
    m_pStats->iLastPicBytes = bytes;
    return bytes;
}

// Bytes and picture count are added only if a picture was taken this call.
void CHevcEncode::updateDebugInfo(int64_t elapsedMs) {
    m_pStats->iCodingTimeMs += elapsedMs;
    if (m_bPicTaken) {
        m_pStats->iTotalBytes += m_pStats->iLastPicBytes;
        m_pStats->iCodedPics += 1;
    }
    // The reconstruction is still intact: no other picture was coded since.
    if (m_pReconFile && m_pStats->iLastPicBytes > 0) dumpYUVWithCrop();
}

void CHevcEncode::dumpYUVWithCrop() {
    const SRefPicture* rec = m_pParam ? m_pParam->pCurRecPic : nullptr;
    if (rec) dumpReconstruction(rec->pYuv, rec->iPoc);
}

// Writes reconstructions in POC order. iNextDumpPoc is the POC due next and iReorderBase its ring
// slot, and a picture 1..size-1 ahead parks at base + ahead. Example with size 4, next 5, base 0:
// POC 7 parks in slot 2. POC 5 is written (next 6, base 1). POC 6 is written (next 7, base 2), and
// then the parked 7 follows (next 8, base 3).
void CHevcEncode::dumpReconstruction(YUV* yuv, int poc) {
    TEncStats* s = m_pStats;
    if (!m_pReconFile || !yuv || !s || !s->apReorder || s->iReorderSize < 1) return;
    const int size = s->iReorderSize;
    auto advance = [s, size]() {
        s->iNextDumpPoc += 1;
        s->iReorderBase = (s->iReorderBase + 1) % size;
    };
    if (poc == 0) {
        // A key picture starts the order anew, after what the old one parked.
        flushParkedPictures();
        dumpYUVWithCrop(yuv);
        s->iNextDumpPoc = 1;
        s->iReorderBase = 0;
        return;
    }
    const int ahead = poc - s->iNextDumpPoc;
    if (ahead < 0) {
        // Behind its turn (its place was given up): it cannot be ordered any more.
        dumpYUVWithCrop(yuv);
        return;
    }
    if (ahead >= size) {
        // Too far ahead to park: the gap before it is given up.
        flushParkedPictures();
        dumpYUVWithCrop(yuv);
        s->iNextDumpPoc = poc + 1;
        s->iReorderBase = 0;
        return;
    }
    if (ahead > 0) {
        // The ring slot is taken modulo size because the base moves.
        YUV*& slot = s->apReorder[(s->iReorderBase + ahead) % size];
        // A second picture for an occupied slot replaces the first without changing the count.
        if (!slot) s->iNumParked += 1;
        slot = yuv;
        return;
    }
    // The awaited picture is written, then consecutive parked pictures are drained until an empty
    // slot.
    dumpYUVWithCrop(yuv);
    advance();
    for (YUV** slot = &s->apReorder[s->iReorderBase]; *slot; slot = &s->apReorder[s->iReorderBase]) {
        dumpYUVWithCrop(*slot);
        *slot = nullptr;
        s->iNumParked -= 1;
        advance();
    }
}

// Parked pictures are written from the base onward, which is POC order, and the count is reset to
// zero.
void CHevcEncode::flushParkedPictures() {
    TEncStats* s = m_pStats;
    const int size = s->iReorderSize;
    for (int i = 0; i < size && s->iNumParked > 0; i++) {
        YUV*& slot = s->apReorder[(s->iReorderBase + i) % size];
        if (!slot) continue;
        dumpYUVWithCrop(slot);
        slot = nullptr;
        s->iNumParked -= 1;
    }
    s->iNumParked = 0;
}

// Luma, U and V PSNR go into psnr when it is given; a log line is printed only at log level 2.
void CHevcEncode::calcPSNR(TInputPic* pic, int64_t elapsedMs, int bytes, double* psnr) {
    const SRefPicture* rec = m_pParam ? m_pParam->pCurRecPic : nullptr;
    if (!pic || !pic->pYuv || !rec || !rec->pYuv || !m_pStats) return;
    double v[3] = {0, 0, 0};
    CPSNR_I420::CalcPSNR(pic->pYuv, rec->pYuv, v);
    if (psnr) memcpy(psnr, v, sizeof(v));
    if (m_iLogLevel != 2) return;
    char buf[kLogErrorBufferSize];
    CStringStream line(buf, sizeof(buf));
    line << "poc = " << static_cast<uint32_t>(pic->iPoc) << "; ET: " << static_cast<unsigned long long>(elapsedMs)
         << "ms; bits psnr : " << static_cast<int32_t>(bytes * 8) << " " << v[0] << " " << v[1] << " " << v[2]
         << ", frame_qp: " << static_cast<int32_t>(m_pStats->iLastFrameQp) << '\n';
    printLogLine(line.str());
}

void CHevcEncode::dumpYUVWithCrop(YUV* yuv) {
    // The part inside the SPS conformance window (offsets in chroma samples).
    if (!m_pReconFile || !yuv) return;
    const SPS* sps = m_pParam->pSps;
    // Offsets are in chroma units, doubled for luma. Example: 1920x1088 with bottom offset 4
    // writes 1088 - 8 = 1080 rows.
    int x0 = 0, y0 = 0, w = m_pParam->iPicWidth, h = m_pParam->iPicHeight;
    if (sps && sps->conformance_window_flag) {
        x0 = 2 * sps->conf_win_left_offset;
        y0 = 2 * sps->conf_win_top_offset;
        w -= 2 * (sps->conf_win_left_offset + sps->conf_win_right_offset);
        h -= 2 * (sps->conf_win_top_offset + sps->conf_win_bottom_offset);
    }
    for (int y = 0; y < h; ++y)
        fwrite(yuv->pOrgY + static_cast<ptrdiff_t>(y0 + y) * yuv->iStrideY + x0, 1, static_cast<size_t>(w), m_pReconFile);
    // 4:2:0 chroma: half the width, height and offsets.
    const int wc = w / 2, hc = h / 2;
    const ptrdiff_t offC = static_cast<ptrdiff_t>(y0 / 2) * yuv->iStrideC + x0 / 2;
    const uint8_t* planes[2] = {yuv->pOrgU, yuv->pOrgV};
    const int strides[2] = {yuv->iStrideC, yuv->iStrideCr};
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < hc; ++y)
            fwrite(planes[c] + offC + static_cast<ptrdiff_t>(y) * strides[c], 1, static_cast<size_t>(wc), m_pReconFile);
    fflush(m_pReconFile);
}

// If init fails the object is deleted, and its destructor's uninit releases what was built.
IHevcEncode* createHevcEncoder(TEncConfigExt* cfg) {
    CHevcEncode* enc = new (std::nothrow) CHevcEncode();
    if (!enc) return nullptr;
    if (enc->init(cfg) != H265_OK) {
        delete enc;
        return nullptr;
    }
    return enc;
}

// Deletes the encoder, then calls deleteMemPool with null.
void destroyHevcEncoder(IHevcEncode* enc) {
    delete enc;
    deleteMemPool(nullptr);
}

}  // namespace h265_codec
