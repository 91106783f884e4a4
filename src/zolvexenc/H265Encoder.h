// CH265Encoder: drives one instance of the own HEVC encoder library through
// its object interface.  It turns the adapter's flat parameter record into
// the library's configuration, wraps each 4:2:0 picture in a ZU265Picture,
// asks for the parameter sets before every key picture, and hands back the
// coded bytes: for a key picture the parameter sets and the picture's NAL
// units copied into a buffer of its own, for any other picture the encoder's
// first NAL unit in place.  The bytes stay valid until the next Encode.
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "hevcEncode.h"

struct tagh265EncParam {
    int32_t iWidth;
    int32_t iHeight;
    int32_t iPeriod0;
    int32_t iBitRate;    // kbit/s
    int32_t iFrameRate;  // frames per second
    int32_t iPeriod1;
    int32_t iPeriod2;
    int32_t iGopSize;
    int32_t iThreadNum;
    int32_t iMinQp;
    int32_t iMaxQp;
    int32_t iFixed2;     // set to 2, carried and not read
    int32_t iOption;     // carried and not read
    int32_t iMode;       // 1 re-encode, 3 still, 4 animation, else default
    int32_t iQualityFactor;
    int32_t bAlphaNext;  // the next picture is an alpha picture
};

// The defaults of a record before Init: GOP 16, one thread, QP 0 to 51.
tagh265EncParam defaultH265EncParam();

class CH265Encoder {
public:
    static constexpr long kFirstOutBufSize = 1000000;

    CH265Encoder();
    virtual ~CH265Encoder();
    CH265Encoder(const CH265Encoder&) = delete;
    CH265Encoder& operator=(const CH265Encoder&) = delete;

    // 1 on success, 0 when the encoder could not be created.
    int Init(tagh265EncParam param);
    // 1 with output (the length may be 0); 0 on refusal or failure.
    int Encode(uint8_t* data, long length, uint8_t** outData, long* outLength, h265_codec::EmFrameType type);
    int UnInit();
    // 1 when the encoder accepted a new configuration, else 0.
    int SetParam(int bitRate, int frameRate, int minQp, int maxQp);
    void ResetEncoder(int width, int height);
    void SetPeriod(int a, int b, int c);
    void SetGOPSize(int n);
    void SetQualityFactor(int q);
    void ResetRCBuffer();
    void SetOutPutYuvFileName(char* path);
    void SetAlphaRefStruct();
    void SetAlphaMode() { m_param.bAlphaNext = 1; }
    int GetFrameAvgQP(float* out);
    void ConfigParam(h265_codec::TEncConfigExt* cfg) const;
    int SetFrameRefInfo(h265_codec::ZU265Picture* pic, h265_codec::EmFrameType type);
    void UpdateRefStatus(h265_codec::EmFrameType) {}
    void SetDelayTime(int) {}

    const tagh265EncParam& param() const { return m_param; }
    long outBufSize() const { return m_lOutBufSize; }

private:
    void fillPublicConfig(h265_codec::ZU265EncConfig* cfg) const;

    tagh265EncParam m_param;
    h265_codec::IHevcEncode* m_pHevcEnc;
    h265_codec::ZU265YUV* m_pInYuv;
    uint8_t* m_pOutBuf;
    long m_lOutBufSize;
};
