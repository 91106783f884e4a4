// Public records of the encoder library: application and frame types, the
// configuration with its internal extension and defaults, the picture
// handed in and described on return, and the coded NAL unit record.
#pragma once

#include <cstdint>

namespace h265_codec {

// Application type; any other value gets the defaults of APP_TYPE_DEFAULT.
enum ZU265EncAppType : int32_t {
    APP_TYPE_DEFAULT = 1,
    APP_TYPE_REENCODE = 5,   // a picture may be coded again after a rate overflow
    APP_TYPE_STILL = 6,      // still pictures, fixed QP
    APP_TYPE_ANIMATION = 7,  // animations, fixed QP
};

// The caller's kind of picture.  Values outside 0..4 are refused.
enum EmFrameType : int32_t {
    FRAME_TYPE_KEY = 0,    // I picture, POC restarts at 0, temporal layer 0
    FRAME_TYPE_P_T0 = 1,   // P, temporal layer 0
    FRAME_TYPE_P_T1 = 2,   // P, temporal layer 1 (0 under APP_TYPE_REENCODE)
    FRAME_TYPE_P_T2 = 3,   // P, temporal layer 2
    FRAME_TYPE_P_T1B = 4,  // P, temporal layer 1
};
constexpr int32_t kFrameTypeCount = 5;

inline bool isValidFrameType(int32_t type) { return type >= 0 && type < kFrameTypeCount; }

struct ZU265EncConfig {
    ZU265EncAppType eAppType;
    int32_t iWidth;
    int32_t iHeight;
    double dFrameRate;
    int32_t iBitRate;     // kbit/s
    int32_t aiPeriod[3];  // key-picture period and two more; [0] == 1: intra only
    int32_t iGopSize;     // GOP length that rate control budgets over
    int32_t iThreadNum;   // above 1 switches wavefront parallel processing on
    int32_t iMinQp;
    int32_t iMaxQp;       // equal to iMinQp: fixed QP
};

// The public configuration followed by the internal settings that
// FillDefaultCfgs gives per application type.
struct TEncConfigExt : ZU265EncConfig {
    int32_t iLog2GopSize;          // GOP of 1, 2, 4 or 8 pictures (clamped to 0..3)
    int32_t iNonRefTemporalLayer;  // pictures of this layer are not kept as references
    int32_t iMaxRefNum;            // reference pictures per P picture
    uint8_t bExtraRefNotUsed;      // extra references of P sets not used by the picture
    uint8_t bSpare;
    int32_t iBaseQp;               // starting QP of rate control and fixed-QP modes
    uint8_t bDeblock;
    uint8_t bSao;
    uint8_t bWpp;                  // forced on when iThreadNum > 1
    int32_t iMeMethod;             // 0 diamond (range 64), 1 content search (range 512)
    int32_t iMeOption;
    int32_t bFastSubPelMe;         // 1 bilinear sub-sample search, 0 real filters
    uint8_t bIntraNxNInP;
    uint8_t bIntraNxNInI;
    uint8_t bTransSkipTrial;
    uint8_t bFastCu;
    int32_t bIntraFullSearch;
    int32_t iLogLevel;             // 2 prints the per-picture quality line
    int32_t iLogOption;
    uint8_t bReconDump;            // write reconstructed pictures to pReconPath
    const char* pReconPath;
};

// A 4:2:0 picture with 8-bit samples; strides in bytes.
struct ZU265YUV {
    int32_t iWidth;
    int32_t iHeight;
    uint8_t* pY;
    uint8_t* pU;
    uint8_t* pV;
    int32_t iStrideY;
    int32_t iStrideU;
    int32_t iStrideV;
};

struct ZU265Picture {
    int32_t iSliceType;  // in: 1 requests a key picture; out: coded slice type (2 I, 1 P)
    int32_t iPoc;        // out: POC since the last key picture
    int32_t iQp;         // out: the picture's QP
    int32_t iUserData;   // in and out: carried into the picture's slice NAL record
    EmFrameType iFrameType;
    int32_t iUserValue;
    ZU265YUV* pYuv;
    int32_t bAlphaPlane;  // 1 marks an alpha-plane picture
};

// One coded NAL unit in the encoder's output buffer; valid until the next
// call that produces NAL units.
struct ZU265Nal {
    int32_t iNalType;
    int32_t iTemporalId;
    int32_t iSize;       // bytes at pPayload, start code included
    int32_t iUserData;   // the picture's iUserData for a slice, 0 for parameter sets
    uint8_t* pPayload;
};

// Sets eAppType = type and every internal field to the defaults of that
// application type; the rest of the public part is left untouched.
void FillDefaultCfgs(TEncConfigExt* cfg, ZU265EncAppType type);
// A new extended configuration with the defaults of type filled in (the
// public part is left uninitialised); null on allocation failure.
TEncConfigExt* createEncCfg(ZU265EncAppType type);
void destroyEncCfg(TEncConfigExt* cfg);

}  // namespace h265_codec
