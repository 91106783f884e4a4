#include "H265Enc.h"

H265Enc::H265Enc() : m_callback{nullptr, 0}, m_pCallbackContext(nullptr) {}

H265Enc::~H265Enc() { UnInit(); }

int H265Enc::Init(tagEncParam) { return 0; }

int H265Enc::UnInit() { return 1; }

int H265Enc::GetVersion(int* version) {
    if (version) *version = 11;
    return 1;
}

int H265Enc::SetCodecCallBack(void* context, ICodecCallback callback) {
    m_pCallbackContext = context;
    m_callback = callback;
    return 1;
}

int H265Enc::GetAbility(tagAbilityParam**) { return 0; }

int H265Enc::DoCodec(uint8_t*, int, int, int) { return 0; }

int H265Enc::CallMethod(int, uint8_t*, int*) { return 0; }
