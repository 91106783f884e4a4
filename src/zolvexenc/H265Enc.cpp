// The own encoder behind the container writer's codec interfaces.
#include "H265Enc.h"

#include <cstring>

using namespace h265_codec;

// Maps the selector set by command 3 to a frame type: 0 key frame, 1 P_T1B, 2 P_T2, 3 P_T1, 4
// P_T0; any other value makes DoCodec refuse the frame.
bool frameTypeOfSelector(int selector, EmFrameType* type) {
    static const EmFrameType kTypes[5] = {FRAME_TYPE_KEY, FRAME_TYPE_P_T1B, FRAME_TYPE_P_T2, FRAME_TYPE_P_T1,
                                          FRAME_TYPE_P_T0};
    if (selector < 0 || selector > 4) return false;
    *type = kTypes[selector];
    return true;
}

tagh265EncParam h265EncParamFrom(const tagEncParam& p) {
    tagh265EncParam r = defaultH265EncParam();
    r.iWidth = p.iWidth;
    r.iHeight = p.iHeight;
    r.iBitRate = p.iBitRate;
    r.iFrameRate = p.iFrameRate;
    r.iPeriod0 = p.aiPeriod[0];
    r.iPeriod1 = p.aiPeriod[1];
    r.iPeriod2 = p.aiPeriod[2];
    r.bAlphaNext = 0;
    // The unsigned cast also rejects a negative minimum: min -1, max 60, or min 40 with max 30
    // each fall back to 0..51.
    if (static_cast<unsigned>(p.iMinQp) > 51 || p.iMaxQp < 0 || p.iMaxQp > 51 || p.iMaxQp < p.iMinQp) {
        r.iMinQp = 0;
        r.iMaxQp = 51;
    } else {
        r.iMinQp = p.iMinQp;
        r.iMaxQp = p.iMaxQp;
    }
    // Mode 1 overrides the QP range with 30..45 even when a valid range was given; modes outside
    // 1..4 become 0.
    if (p.iMode >= 1 && p.iMode <= 4) {
        r.iMode = p.iMode;
        if (p.iMode == 1) {
            r.iMinQp = 30;
            r.iMaxQp = 45;
        }
    } else {
        r.iMode = 0;
    }
    // 0 and 2 pass through; any other option, such as 5 or -1, becomes 1.
    r.iOption = p.iOption == 0 ? 0 : (p.iOption == 2 ? 2 : 1);
    r.iFixed2 = 2;
    return r;
}

namespace {

int readInt(const uint8_t* value) {
    int v = 0;
    memcpy(&v, value, sizeof(v));
    return v;
}

void writeInt(uint8_t* value, int v) { memcpy(value, &v, sizeof(v)); }

// The commands both adapters know.  `forwardAlways` makes the rate and
// period commands reach the encoder even when the value did not change.
// Returns -1 for a command the common part does not know.
int commonCommand(CH265Encoder& enc, tagh265EncParam& p, int32_t& selector, int command, uint8_t* value,
                  bool forwardAlways) {
    // Commands 1, 2, 28 and 29 set frame rate, bit rate, min QP and max QP; SetParam always
    // receives all four current values, so one change resends the rest.
    switch (command) {
        case 1:
        case 2:
        case 28:
        case 29: {
            if (!value) return 0;
            const int v = readInt(value);
            int32_t* field = command == 1 ? &p.iFrameRate
                             : command == 2 ? &p.iBitRate
                             : command == 28 ? &p.iMinQp
                                             : &p.iMaxQp;
            const bool changed = *field != v;
            *field = v;
            // With forwardAlways false, setting bit rate 2000 twice calls SetParam only the first
            // time.
            if (changed || forwardAlways) enc.SetParam(p.iBitRate, p.iFrameRate, p.iMinQp, p.iMaxQp);
            return 1;
        }
        case 3:
            if (!value) return 0;
            // Only stored; the selector takes effect at the next DoCodec through
            // frameTypeOfSelector.
            selector = readInt(value);
            return 1;
        case 5:
        case 6:
        case 7: {
            if (!value) return 0;
            const int v = readInt(value);
            int32_t* field = command == 5 ? &p.iPeriod0 : command == 6 ? &p.iPeriod1 : &p.iPeriod2;
            const bool changed = *field != v;
            *field = v;
            if (changed || forwardAlways) enc.SetPeriod(p.iPeriod0, p.iPeriod1, p.iPeriod2);
            return 1;
        }
        case 8:
            if (!value) return 0;
            *value = static_cast<uint8_t>(p.iFrameRate & 0xFF);
            return 1;
        case 9:
            if (!value) return 0;
            writeInt(value, p.iBitRate);
            return 1;
        case 13:
            if (!value) return 0;
            writeInt(value, p.iWidth);
            return 1;
        case 14:
            if (!value) return 0;
            writeInt(value, p.iHeight);
            return 1;
        case 19:
            if (!value) return 0;
            // Unlike the rate commands, this one is forwarded on every call, changed or not.
            p.iGopSize = readInt(value);
            enc.SetGOPSize(p.iGopSize);
            return 1;
        case 24:
            enc.ResetRCBuffer();
            return 1;
        case 25:
            if (!value) return 0;
            p.iWidth = readInt(value);
            // Expects two ints back to back, width then height; the stored size then sets
            // DoCodec's minimum input length.
            p.iHeight = readInt(value + sizeof(int));
            enc.ResetEncoder(p.iWidth, p.iHeight);
            return 1;
        case 27:
            if (!value) return 0;
            enc.SetOutPutYuvFileName(reinterpret_cast<char*>(value));
            return 1;
        default:
            return -1;
    }
}

}  // namespace

// ---- H265Enc ----

H265Enc::H265Enc()
    : m_param(defaultH265EncParam()),
      bInited(0),
      iFrameSelector(0),
      m_callback{nullptr, 0},
      m_pCallbackContext(nullptr),
      iFrameIndex(0),
      bNoOutput(0) {}

H265Enc::~H265Enc() { UnInit(); }

// A second Init while initialised returns 1 and keeps the old parameters; UnInit must come first
// to change them.
int H265Enc::Init(tagEncParam param) {
    if (bInited) return 1;
    m_param = h265EncParamFrom(param);
    if (m_encoder.Init(m_param) != 1) return 0;
    bInited = 1;
    return 1;
}

int H265Enc::UnInit() {
    if (bInited) {
        m_encoder.UnInit();
        bInited = 0;
    }
    return 1;
}

int H265Enc::GetVersion(int* version) {
    if (version) *version = 11;
    return 1;
}

int H265Enc::SetCodecCallBack(void* context, ICodecCallback callback) {
    m_pCallbackContext = context;
    m_callback = callback;
    return 1;
}

int H265Enc::GetAbility(tagAbilityParam** ability) {
    if (!ability || !*ability) return 0;
    int32_t* v = (*ability)->aiValue;
    v[3] = 30;
    // v[2] is v[0] x v[1] x 30 / 256: 1920 x 1080 gives 243,000.
    v[2] = v[0] * v[1] * v[3] / 256;
    v[4] = 1;
    v[5] = 6;
    v[6] = 1;
    v[7] = 0;
    return 1;
}

int H265Enc::DoCodec(uint8_t* data, int length, int frameIndex, int) {
    // A zero length returns before bNoOutput is cleared, so command 17 still reports the previous
    // frame.
    if (!bInited || length == 0) return 0;
    bNoOutput = 0;
    iFrameIndex = frameIndex;
    // Input must hold at least width x height x 3 / 2 bytes, e.g. 3,110,400 for 1920 x 1080; the
    // product is computed in long.
    if (!data || static_cast<long>(length) < static_cast<long>(m_param.iWidth) * m_param.iHeight * 3 / 2) return 0;
    EmFrameType type;
    if (!frameTypeOfSelector(iFrameSelector, &type)) return 0;
    uint8_t* out = nullptr;
    long outLength = 0;
    if (m_encoder.Encode(data, length, &out, &outLength, type) == 0) return 0;
    // An accepted frame that produces no bytes is a success without a callback; command 17 reads
    // bNoOutput to tell this case apart.
    if (outLength == 0) {
        bNoOutput = 1;
        return 1;
    }
    float avgQp = 0;
    m_encoder.GetFrameAvgQP(&avgQp);
    // The callback gets the encoder's output pointer, the frame index passed to this call and the
    // frame's average QP.
    if (m_callback.pfnDone)
        m_callback.pfnDone(m_pCallbackContext, out, static_cast<int>(outLength), iFrameIndex, avgQp);
    return 1;
}

int H265Enc::CallMethod(int command, uint8_t* value, int*) {
    // Shared commands run first and forward rate and period only on change; -1 means the command
    // is handled only here.
    const int r = commonCommand(m_encoder, m_param, iFrameSelector, command, value, false);
    if (r >= 0) return r;
    switch (command) {
        case 17:
            if (!value) return 0;
            writeInt(value, bNoOutput);
            return 1;
        case 37:
            m_encoder.SetAlphaMode();
            return 1;
        case 41: {
            if (!value) return 0;
            const int q = readInt(value);
            // The quality factor reaches the encoder only when it differs from the stored one.
            if (q != m_param.iQualityFactor) {
                m_param.iQualityFactor = q;
                m_encoder.SetQualityFactor(q);
            }
            return 1;
        }
        case 42:
            m_encoder.SetAlphaRefStruct();
            return 1;
        default:
            return 0;
    }
}

// ---- CH265Enc ----

CH265Enc::CH265Enc() : m_param(defaultH265EncParam()), bInited(0), iFrameSelector(0) {}

CH265Enc::~CH265Enc() { UnInit(); }

// There is no guard: each call re-reads the parameters and calls the encoder's Init again, even
// while initialised.
int CH265Enc::Init(tagEncParam param) {
    m_param = h265EncParamFrom(param);
    if (m_encoder.Init(m_param) != 1) return 0;
    bInited = 1;
    return 1;
}

int CH265Enc::UnInit() {
    if (bInited) {
        m_encoder.UnInit();
        bInited = 0;
    }
    return 1;
}

int CH265Enc::DoCodec(uint8_t* data, int length, uint8_t** outData, int* outLength) {
    if (!bInited || !data || !outData || !outLength ||
        static_cast<long>(length) < static_cast<long>(m_param.iWidth) * m_param.iHeight * 3 / 2)
        return 0;
    EmFrameType type;
    if (!frameTypeOfSelector(iFrameSelector, &type)) return 0;
    uint8_t* out = nullptr;
    long len = 0;
    if (m_encoder.Encode(data, length, &out, &len, type) == 0) return 0;
    *outData = out;
    *outLength = static_cast<int>(len);
    return 1;
}

int CH265Enc::CallMethod(int command, uint8_t* value, int*) {
    // forwardAlways is true here, so every rate or period command resends the values; unknown
    // commands give 0.
    const int r = commonCommand(m_encoder, m_param, iFrameSelector, command, value, true);
    return r < 0 ? 0 : r;
}
