// C entry points of the encoder library.
#include "ZU265Encoder.h"

#include <cstring>

#include "h265Result.h"
#include "hevcEncode.h"

using namespace h265_codec;

extern "C" {

// The caller's config fills the base part of a zeroed extended config, and defaults are filled by
// application type. The returned handle is what every other entry point takes, and
// ZU265EncoderClose releases it. A null config yields null.
void* ZU265EncoderOpen(ZU265EncConfig* cfg) {
    if (!cfg) return nullptr;
    TEncConfigExt ext;
    memset(&ext, 0, sizeof(ext));
    static_cast<ZU265EncConfig&>(ext) = *cfg;
    FillDefaultCfgs(&ext, cfg->eAppType);
    return createHevcEncoder(&ext);
}

int ZU265EncoderEncodeHeaders(void* handle, ZU265Nal** nals, int* count) {
    // A null handle returns 0 without touching nals or count.
    if (!handle) return 0;
    return static_cast<IHevcEncode*>(handle)->encodeHeaders(nals, count);
}

int ZU265EncoderEncodeFrame(void* handle, ZU265Nal** nals, int* count, ZU265Picture* in, ZU265Picture* out) {
    if (!handle) return 0;
    return static_cast<IHevcEncode*>(handle)->encodeFrame(nals, count, in, out);
}

unsigned ZU265EncoderReconfig(void* handle, ZU265EncConfig* cfg) {
    // A null handle is ignored; it reports failure so that no caller takes
    // it for an applied configuration.
    if (!handle) return H265_ERR_FAIL;
    return static_cast<IHevcEncode*>(handle)->setConfig(cfg);
}

void ZU265EncoderKeyFrameRequest(void* handle) {
    if (handle) static_cast<IHevcEncode*>(handle)->onKeyFrameRequest();
}

int ZU265EncoderDelayedFrames(void* handle) {
    // The failure code is returned as a negative-or-other int through the same channel as the
    // frame count, so callers must check it before using the value.
    if (!handle) return static_cast<int>(H265_ERR_FAIL);
    return static_cast<IHevcEncode*>(handle)->delayedFrames();
}

void ZU265EncoderClose(void* handle) { destroyHevcEncoder(static_cast<IHevcEncode*>(handle)); }

}
