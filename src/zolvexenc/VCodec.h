// Generic codec interface between the container writer and an encoder:
// an initialisation record, a numeric command channel, a coding call and an
// output callback that receives the coded bytes.
//
// VCodec delivers coded bytes through the callback; XVCodec hands them back
// through output pointers.  Every operation returns 1 on success and 0 on
// failure or for an unknown command.
#pragma once

#include <cstdint>

// Initialisation record, passed by value.
struct tagEncParam {
    int32_t iCodecId;     // codec identifier (not read by the adapters)
    int32_t iWidth;       // coded picture size (even)
    int32_t iHeight;
    int32_t iBitRate;     // kbit/s
    int32_t iFrameRate;   // frames per second
    int32_t iMaxQp;
    int32_t iMinQp;
    int32_t iMode;        // 1, 2, 3 still picture, 4 animation; others mean 0
    int32_t iOption;      // normalised to 0, 2 or 1 (anything else)
    int32_t aiPeriod[3];  // period values of the encoder configuration
};

// Receives one coded picture: (context, data, length, frame index, mean QP).
typedef void (*PFN_CodecDone)(void* context, uint8_t* data, int length, int frameIndex,
                              float avgQp);

// Output callback record, passed by value.
struct ICodecCallback {
    PFN_CodecDone pfnDone;
    uint64_t reserved;  // stored, not used
};

// Filled by GetAbility.
struct tagAbilityParam {
    int32_t aiValue[8];
};

// Commands of CallMethod; the value is an int32 unless said otherwise.
enum CodecCommand : int {
    CODEC_CMD_FRAME_RATE = 1,
    CODEC_CMD_BIT_RATE = 2,
    CODEC_CMD_FRAME_TYPE = 3,        // 0 first picture of a sequence, 1 following
    CODEC_CMD_PERIOD_0 = 5,
    CODEC_CMD_PERIOD_1 = 6,
    CODEC_CMD_PERIOD_2 = 7,
    CODEC_CMD_GET_FRAME_RATE = 8,    // written as one byte
    CODEC_CMD_GET_BIT_RATE = 9,
    CODEC_CMD_GET_WIDTH = 13,
    CODEC_CMD_GET_HEIGHT = 14,
    CODEC_CMD_GET_NO_OUTPUT = 17,
    CODEC_CMD_GOP_SIZE = 19,
    CODEC_CMD_RESET_RC_BUFFER = 24,
    CODEC_CMD_RESET_SIZE = 25,       // value: two int32, width and height
    CODEC_CMD_RECON_FILE = 27,       // value: a C string path
    CODEC_CMD_MIN_QP = 28,
    CODEC_CMD_MAX_QP = 29,
    CODEC_CMD_ALPHA_MODE = 37,       // the next picture is an alpha picture
    CODEC_CMD_QUALITY_FACTOR = 41,
    CODEC_CMD_ALPHA_REF = 42,        // switch to the alpha reference structure
};

class VCodec {
public:
    virtual ~VCodec() {}
    virtual int Init(tagEncParam param) = 0;
    virtual int UnInit() = 0;
    virtual int GetVersion(int* version) = 0;
    virtual int SetCodecCallBack(void* context, ICodecCallback callback) = 0;
    virtual int GetAbility(tagAbilityParam** ability) = 0;
    // extra is not read.
    virtual int DoCodec(uint8_t* data, int length, int frameIndex, int extra) = 0;
    virtual int CallMethod(int command, uint8_t* value, int* extra) = 0;
};

class XVCodec {
public:
    virtual ~XVCodec() {}
    virtual int Init(tagEncParam param) = 0;
    virtual int UnInit() = 0;
    virtual int DoCodec(uint8_t* data, int length, uint8_t** outData, int* outLength) = 0;
    virtual int CallMethod(int command, uint8_t* value, int* extra) = 0;
};
