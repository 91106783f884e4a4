// CH265Encoder: the own encoder library behind the tool's codec adapter.
#include "H265Encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace h265_codec;

namespace {

// Mode 2 and every other unlisted value fall to APP_TYPE_DEFAULT, which is also what the zeroed
// default record gives.
ZU265EncAppType appTypeOfMode(int mode) {
    switch (mode) {
        case 1: return APP_TYPE_REENCODE;
        case 3: return APP_TYPE_STILL;
        case 4: return APP_TYPE_ANIMATION;
        default: return APP_TYPE_DEFAULT;
    }
}

}  // namespace

// Zeroing first leaves width, height, rates, mode and the alpha flag at 0 until Init copies in a
// caller's record.
tagh265EncParam defaultH265EncParam() {
    tagh265EncParam p;
    memset(&p, 0, sizeof(p));
    p.iGopSize = 16;
    p.iThreadNum = 1;
    p.iMinQp = 0;
    p.iMaxQp = 51;
    return p;
}

CH265Encoder::CH265Encoder()
    : m_param(defaultH265EncParam()), m_pHevcEnc(nullptr), m_pInYuv(nullptr), m_pOutBuf(nullptr), m_lOutBufSize(0) {}

CH265Encoder::~CH265Encoder() { UnInit(); }

// Both callers zero the record or fill library defaults first, so only these fields carry the
// adapter's settings; the integer frame rate is widened to the library's floating rate.
void CH265Encoder::fillPublicConfig(ZU265EncConfig* cfg) const {
    cfg->eAppType = appTypeOfMode(m_param.iMode);
    cfg->iWidth = m_param.iWidth;
    cfg->iHeight = m_param.iHeight;
    cfg->dFrameRate = m_param.iFrameRate;
    cfg->iBitRate = m_param.iBitRate;
    cfg->aiPeriod[0] = m_param.iPeriod0;
    cfg->aiPeriod[1] = m_param.iPeriod1;
    cfg->aiPeriod[2] = m_param.iPeriod2;
    cfg->iGopSize = m_param.iGopSize;
    cfg->iThreadNum = m_param.iThreadNum;
    cfg->iMinQp = m_param.iMinQp;
    cfg->iMaxQp = m_param.iMaxQp;
}

void CH265Encoder::ConfigParam(TEncConfigExt* cfg) const {
    if (!cfg) return;
    // Library defaults for the application type come first so the public fields below overwrite
    // them, and the base QP is the minimum QP: iMinQp 22 gives iBaseQp 22.
    FillDefaultCfgs(cfg, appTypeOfMode(m_param.iMode));
    fillPublicConfig(cfg);
    cfg->iBaseQp = m_param.iMinQp;
}

int CH265Encoder::Init(tagh265EncParam param) {
    // Releasing first lets Init be called again with new settings; on any failure the object ends
    // up released, as after UnInit.
    UnInit();
    m_param = param;
    TEncConfigExt cfg;
    memset(&cfg, 0, sizeof(cfg));
    ConfigParam(&cfg);
    m_pHevcEnc = createHevcEncoder(&cfg);
    if (!m_pHevcEnc) return 0;
    m_pInYuv = new (std::nothrow) ZU265YUV();
    m_pOutBuf = static_cast<uint8_t*>(malloc(kFirstOutBufSize));
    if (!m_pInYuv || !m_pOutBuf) {
        UnInit();
        return 0;
    }
    m_lOutBufSize = kFirstOutBufSize;
    m_pInYuv->iWidth = param.iWidth;
    m_pInYuv->iHeight = param.iHeight;
    // Planes are tightly packed: width 640 gives a luma stride of 640 and chroma strides of 320.
    m_pInYuv->iStrideY = param.iWidth;
    m_pInYuv->iStrideU = param.iWidth >> 1;
    m_pInYuv->iStrideV = param.iWidth >> 1;
    return 1;
}

// Can be called any number of times and always returns 1; the destructor relies on this.
int CH265Encoder::UnInit() {
    if (m_pHevcEnc) destroyHevcEncoder(m_pHevcEnc);
    m_pHevcEnc = nullptr;
    delete m_pInYuv;
    m_pInYuv = nullptr;
    free(m_pOutBuf);
    m_pOutBuf = nullptr;
    m_lOutBufSize = 0;
    return 1;
}

int CH265Encoder::SetParam(int bitRate, int frameRate, int minQp, int maxQp) {
    // The unsigned cast rejects a negative minQp in the same test as one above 51.
    if (!m_pHevcEnc || frameRate <= 0 || bitRate <= 0 || maxQp < 0 || static_cast<unsigned>(minQp) > 51 ||
        maxQp > 51)
        return 0;
    // Also 0 when all four values equal the current ones; then the encoder is left untouched.
    if (bitRate == m_param.iBitRate && frameRate == m_param.iFrameRate && minQp == m_param.iMinQp &&
        maxQp == m_param.iMaxQp)
        return 0;
    // The new values are kept even if setConfig then refuses them.
    m_param.iBitRate = bitRate;
    m_param.iFrameRate = frameRate;
    m_param.iMinQp = minQp;
    m_param.iMaxQp = maxQp;
    ZU265EncConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    fillPublicConfig(&cfg);
    return m_pHevcEnc->setConfig(&cfg) == 0 ? 1 : 0;
}

// The size is recorded even without an encoder, so a later Init or Encode uses it; setConfig's
// result is not checked.
void CH265Encoder::ResetEncoder(int width, int height) {
    m_param.iWidth = width;
    m_param.iHeight = height;
    if (m_pInYuv) {
        m_pInYuv->iWidth = width;
        m_pInYuv->iHeight = height;
        m_pInYuv->iStrideY = width;
        m_pInYuv->iStrideU = width >> 1;
        m_pInYuv->iStrideV = width >> 1;
    }
    if (!m_pHevcEnc) return;
    ZU265EncConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    fillPublicConfig(&cfg);
    m_pHevcEnc->setConfig(&cfg);
}

// These forwarders do nothing until Init has created the encoder.
void CH265Encoder::SetPeriod(int a, int b, int c) {
    if (m_pHevcEnc) m_pHevcEnc->SetPeriod(a, b, c);
}
void CH265Encoder::SetGOPSize(int n) {
    if (m_pHevcEnc) m_pHevcEnc->SetGOPSize(n);
}
void CH265Encoder::SetQualityFactor(int q) {
    if (m_pHevcEnc) m_pHevcEnc->SetQualityFactor(q);
}
void CH265Encoder::ResetRCBuffer() {
    if (m_pHevcEnc) m_pHevcEnc->ResetRCOverflow();
}
void CH265Encoder::SetOutPutYuvFileName(char* path) {
    if (m_pHevcEnc) m_pHevcEnc->SetOutPutYuvFileName(path);
}
void CH265Encoder::SetAlphaRefStruct() {
    if (m_pHevcEnc) m_pHevcEnc->SetAlphaRefStruct();
}

int CH265Encoder::GetFrameAvgQP(float* out) {
    if (!m_pHevcEnc) return out != nullptr;
    if (!out) return 0;
    *out = m_pHevcEnc->get_avg_qp();
    return 1;
}

// Only records the frame type on the picture; always 0.
int CH265Encoder::SetFrameRefInfo(ZU265Picture* pic, EmFrameType type) {
    if (pic) pic->iFrameType = type;
    return 0;
}

int CH265Encoder::Encode(uint8_t* data, long length, uint8_t** outData, long* outLength, EmFrameType type) {
    if (length == 0 || !data || !outData || !outLength) return 0;
    const long w = m_param.iWidth, h = m_param.iHeight;
    // A 640x480 picture needs at least 640 * 480 * 3 / 2 = 460800 bytes.
    if (length < w * h * 3 / 2) return 0;
    ZU265Picture in, out;
    memset(&in, 0, sizeof(in));
    memset(&out, 0, sizeof(out));
    in.bAlphaPlane = m_param.bAlphaNext ? 1 : 0;
    // The alpha flag applies to one picture only and is cleared before the encoder is checked, so
    // a failing call still uses it up.
    m_param.bAlphaNext = 0;
    if (m_pInYuv) {
        m_pInYuv->pY = data;
        m_pInYuv->pU = data + w * h;
        // Cb follows luma at w*h and Cr follows a quarter-size Cb: for 640x480 at 307200 and
        // 384000.
        m_pInYuv->pV = data + w * h * 5 / 4;
    }
    in.pYuv = m_pInYuv;
    SetFrameRefInfo(&in, type);
    // Without an encoder the call reports success but leaves outData and outLength unchanged.
    if (!m_pHevcEnc) return 1;

    ZU265Nal* nals = nullptr;
    int count = 0;
    // Non-key pictures hand out the encoder's first NAL unit in place, with no copy and no
    // parameter sets.
    if (type != FRAME_TYPE_KEY) {
        const int r = m_pHevcEnc->encodeFrame(&nals, &count, &in, &out);
        if (r <= 0) {
            printf("H.265 [error]: encoding Frame failed,rt =0x%x\n", static_cast<unsigned>(r));
            return 0;
        }
        // A dropped picture still counts as success; its output may be empty.
        if (r == 1) puts("drop 1 frame");
        *outData = count > 0 ? nals[0].pPayload : nullptr;
        *outLength = count > 0 ? nals[0].iSize : 0;
        return 1;
    }

    ZU265Nal* hdr = nullptr;
    int hdrCount = 0;
    // Parameter sets are copied to the start of the own buffer so a key picture is decodable on
    // its own; sets that do not fit refuse the whole call.
    if (m_pHevcEnc->encodeHeaders(&hdr, &hdrCount) < 0) return 0;
    long total = 0;
    for (int i = 0; i < hdrCount; ++i) {
        if (total + hdr[i].iSize > m_lOutBufSize) return 0;
        memcpy(m_pOutBuf + total, hdr[i].pPayload, static_cast<size_t>(hdr[i].iSize));
        total += hdr[i].iSize;
    }
    const long hdrBytes = total;
    const int r = m_pHevcEnc->encodeFrame(&nals, &count, &in, &out);
    if (r <= 0) return 0;
    // A dropped key picture returns just the parameter sets.
    if (r == 1) {
        puts("drop 1 frame");
        *outData = m_pOutBuf;
        *outLength = hdrBytes;
        return 1;
    }
    for (int i = 0; i < count; ++i) total += nals[i].iSize;
    // The replacement buffer holds exactly total bytes, and the parameter sets already written are
    // copied into it before the old buffer is freed.
    if (total > kFirstOutBufSize - 1) {
        uint8_t* grown = static_cast<uint8_t*>(malloc(static_cast<size_t>(total)));
        if (!grown) return 0;
        memcpy(grown, m_pOutBuf, static_cast<size_t>(hdrBytes));
        free(m_pOutBuf);
        m_pOutBuf = grown;
        m_lOutBufSize = total;
    }
    long pos = hdrBytes;
    for (int i = 0; i < count; ++i) {
        memcpy(m_pOutBuf + pos, nals[i].pPayload, static_cast<size_t>(nals[i].iSize));
        pos += nals[i].iSize;
    }
    *outData = m_pOutBuf;
    *outLength = total;
    return 1;
}
