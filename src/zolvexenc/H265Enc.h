// Level-0 codec: the own HEVC encoder behind the VCodec interface (H265Enc,
// used by the container writer) and behind XVCodec (CH265Enc, which returns
// the coded bytes instead of calling back).  Both remember the current
// settings, forward only real changes to the encoder driver CH265Encoder and
// map the writer's frame selector to the encoder's frame types.
#pragma once

#include "H265Encoder.h"
#include "VCodec.h"

class H265Enc : public VCodec {
public:
    H265Enc();
    ~H265Enc() override;

    // 1 when the encoder driver started (also when already initialised).
    int Init(tagEncParam param) override;
    int UnInit() override;
    int GetVersion(int* version) override;
    int SetCodecCallBack(void* context, ICodecCallback callback) override;
    int GetAbility(tagAbilityParam** ability) override;
    // Codes one 4:2:0 picture of width x height x 3 / 2 bytes or more with
    // the frame type of the last CODEC_CMD_FRAME_TYPE; the coded bytes go
    // to the callback.  1, or 0 when refused or when coding failed.
    int DoCodec(uint8_t* data, int length, int frameIndex, int extra) override;
    // 1 for a known command, 0 otherwise.
    int CallMethod(int command, uint8_t* value, int* extra) override;

    const tagh265EncParam& param() const { return m_param; }

private:
    tagh265EncParam m_param;
    int32_t bInited;
    int32_t iFrameSelector;
    ICodecCallback m_callback;
    void* m_pCallbackContext;
    int32_t iFrameIndex;
    int32_t bNoOutput;
    CH265Encoder m_encoder;
};

class CH265Enc : public XVCodec {
public:
    CH265Enc();
    ~CH265Enc() override;
    int Init(tagEncParam param) override;
    int UnInit() override;
    int DoCodec(uint8_t* data, int length, uint8_t** outData, int* outLength) override;
    int CallMethod(int command, uint8_t* value, int* extra) override;

private:
    tagh265EncParam m_param;
    int32_t bInited;
    int32_t iFrameSelector;
    CH265Encoder m_encoder;
};

// Frame selector of CODEC_CMD_FRAME_TYPE to EmFrameType; false for an
// unknown selector.
bool frameTypeOfSelector(int selector, h265_codec::EmFrameType* type);
// The driver's parameter record from the writer's initialisation record
// (QP range checked, mode and option normalised).
tagh265EncParam h265EncParamFrom(const tagEncParam& p);
