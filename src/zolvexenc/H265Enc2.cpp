#include "H265Enc2.h"

#include <cstdio>
#include <cstring>

#include "zolvexResult.h"

H265Enc2::H265Enc2() : m_pX265Param(nullptr), m_pX265Encoder(nullptr), m_pX265Api(nullptr) {}

H265Enc2::~H265Enc2() { close(); }

uint32_t H265Enc2::CtuSizeFor(int width, int height) {
    if (width <= 31 || height <= 31) return 16;
    if (width >= 64 && height >= 64) return 64;
    return 32;
}

int H265Enc2::create(int width, int height, int qp, int level) {
    if (m_pX265Encoder) {
        puts("x265 encoder already open");
        return -1;
    }
    if (width < kMinSide || height < kMinSide || (width & 1) || (height & 1) ||
        width > 16384 || height > 16384) {
        printf("picture %dx%d cannot be coded at level %d: x265 needs even sizes of "
               "at least %dx%d\n", width, height, level, kMinSide, kMinSide);
        return -1;
    }
    if (qp < 0 || qp > 51) {
        printf("qp %d out of range 0..51\n", qp);
        return -1;
    }

    m_pX265Api = x265_api_get(8);
    if (!m_pX265Api) {
        puts("falling back to default bit-depth");
        m_pX265Api = x265_api_get(0);
    }
    // The picture record is shared with the library: a header of another
    // build (without bAlphaGif) would hand it a record of the wrong layout.
    if (!m_pX265Api || m_pX265Api->sizeof_picture != int(sizeof(x265_picture))) {
        puts("get api failed");
        m_pX265Api = nullptr;
        return -1;
    }

    x265_param* p = m_pX265Api->param_alloc();
    if (!p) {
        puts("x265_param_alloc failed");
        return -1;
    }
    if (m_pX265Api->param_default_preset(p, nullptr, nullptr) < 0) {
        puts("preset or tune unrecognized");
        m_pX265Api->param_free(p);
        return -1;
    }

    const bool fast = level == 1;
    p->sourceWidth = width;
    p->sourceHeight = height;
    p->tuQTMaxIntraDepth = fast ? 1 : 3;
    p->rdLevel = fast ? 1 : 6;
    p->rdoqLevel = fast ? 0 : 2;
    p->bEnableAMP = 1;
    p->bEnableRectInter = 1;
    p->tuQTMaxInterDepth = 3;
    p->subpelRefine = 4;
    p->maxNumMergeCand = 4;
    p->searchMethod = X265_STAR_SEARCH;
    p->limitReferences = 1;
    p->limitModes = 1;
    p->lookaheadSlices = 0;
    p->bEnableFastIntra = 0;
    p->lookaheadDepth = 0;
    p->bframes = 0;
    p->bEnableWeightedPred = 0;
    p->bEnableWeightedBiPred = 0;
    p->rc.aqMode = X265_AQ_NONE;
    p->bFrameAdaptive = X265_B_ADAPT_NONE;
    p->scenecutThreshold = 0;
    p->maxCUSize = CtuSizeFor(width, height);
    p->rc.cuTree = 0;
    p->keyframeMax = -1;  // one key picture unless a type is forced
    p->bOpenGOP = 0;
    p->maxNumReferences = 1;
    p->frameNumThreads = 1;
    p->bEnableWavefront = 0;
    p->rc.rateControlMode = X265_RC_CQP;
    p->rc.qp = qp;
    p->rc.ipFactor = 1.0;
    p->rc.pbFactor = 1.0;
    p->bEnablePsnr = 0;
    p->bEnableSsim = 0;
    p->bEmitInfoSEI = 0;
    p->fpsNum = 50000;
    p->fpsDenom = 1000;
    p->bRepeatHeaders = 1;  // parameter sets in front of every key picture
    p->bEnableLoopFilter = 1;
    p->bEnableSAO = 1;
    p->bSaoNonDeblocked = 0;
    p->bEnableEarlySkip = 1;
    p->logLevel = X265_LOG_ERROR;
    // Strips under 32 samples high or wide need 16x16 CTUs, which the levels
    // from 5 up forbid, and pictures above 35651584 samples fit no level:
    // x265 refuses to open for such sizes unless it may leave the level.
    p->bAllowNonConformance = 1;

    m_pX265Encoder = m_pX265Api->encoder_open(p);
    if (!m_pX265Encoder) {
        puts("failed to open encoder");
        m_pX265Api->param_free(p);
        m_pX265Api->cleanup();
        return -1;
    }
    m_pX265Param = p;
    return 0;
}

uint64_t H265Enc2::encodeFrame(const uint8_t* yuv, int qp, uint8_t* destination,
                               int64_t capacity, int sliceType, bool alphaGif) {
    if (!m_pX265Encoder || !yuv || qp < 0 || qp > 51) {
        puts("encode frame failed");
        return ZolvexMakeResult(ZOLVEX_STATUS_ENCODER_FAILED, 0);
    }
    if (capacity < 0) capacity = 0;

    x265_picture pic;
    m_pX265Api->picture_init(m_pX265Param, &pic);
    const size_t w = size_t(m_pX265Param->sourceWidth);
    const size_t h = size_t(m_pX265Param->sourceHeight);
    uint8_t* y = const_cast<uint8_t*>(yuv);  // x265 only reads the planes
    pic.planes[0] = y;
    pic.planes[1] = y + w * h;
    pic.planes[2] = y + w * h + (w / 2) * (h / 2);
    pic.stride[0] = int(w);
    pic.stride[1] = int(w / 2);
    pic.stride[2] = int(w / 2);
    pic.bitDepth = 8;
    pic.sliceType = sliceType;
    pic.colorSpace = X265_CSP_I420;
    pic.forceqp = qp + 1;  // x265 reads a forced QP as QP + 1 (0 means none)
    pic.bAlphaGif = alphaGif ? 1 : 0;

    x265_nal* nals = nullptr;
    uint32_t nalCount = 0;
    int rc = m_pX265Api->encoder_encode(m_pX265Encoder, &nals, &nalCount, &pic, nullptr);
    // The configuration has no look-ahead and no B pictures, so every picture
    // comes out of the call that takes it in; nothing out is a failure.
    if (rc < 0 || nalCount == 0 || !nals) {
        puts("encode frame failed");
        return ZolvexMakeResult(ZOLVEX_STATUS_ENCODER_FAILED, 0);
    }

    int64_t total = 0;
    bool fits = true;
    for (uint32_t i = 0; i < nalCount; ++i) {
        const int64_t size = nals[i].sizeBytes;
        if (fits && total + size <= capacity) {
            memcpy(destination + total, nals[i].payload, size_t(size));
        } else {
            fits = false;
        }
        total += size;
    }
    if (total > 0xFFFFFFFFll) return ZolvexMakeResult(ZOLVEX_STATUS_ENCODER_FAILED, 0);
    return ZolvexMakeResult(fits ? ZOLVEX_STATUS_OK : ZOLVEX_STATUS_BUFFER_TOO_SMALL,
                            uint32_t(total));
}

void H265Enc2::close() {
    if (!m_pX265Api) return;
    if (m_pX265Encoder) {
        m_pX265Api->encoder_close(m_pX265Encoder);
        m_pX265Encoder = nullptr;
        m_pX265Api->cleanup();
    }
    if (m_pX265Param) {
        m_pX265Api->param_free(m_pX265Param);
        m_pX265Param = nullptr;
    }
}
