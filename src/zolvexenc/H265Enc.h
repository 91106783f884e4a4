// Level-0 codec: the own HEVC encoder behind the VCodec interface.
//
// The own encoder library is not part of the build yet, so Init always
// fails and the container writer refuses level 0 at creation.  The class
// keeps the interface the writer drives so the real adapter can replace this
// file without touching the writer.
#pragma once

#include "VCodec.h"

class H265Enc : public VCodec {
public:
    H265Enc();
    ~H265Enc() override;

    // Returns 0: no encoder is available.
    int Init(tagEncParam param) override;
    int UnInit() override;
    int GetVersion(int* version) override;
    int SetCodecCallBack(void* context, ICodecCallback callback) override;
    int GetAbility(tagAbilityParam** ability) override;
    // Returns 0: never initialised.
    int DoCodec(uint8_t* data, int length, int frameIndex, int extra) override;
    // Returns 0 for every command.
    int CallMethod(int command, uint8_t* value, int* extra) override;

private:
    ICodecCallback m_callback;
    void* m_pCallbackContext;
};
