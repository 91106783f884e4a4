// C entry points of the encoder library over its object interface: the
// handle is the IHevcEncode object.
#pragma once

#include "ZU265EncDef.h"

extern "C" {

// Copies cfg, fills the defaults of its application type and creates the
// encoder; null when cfg is null or the encoder cannot be made.
void* ZU265EncoderOpen(h265_codec::ZU265EncConfig* cfg);
// VPS, SPS and PPS; 0 for a null handle, else their total bytes.
int ZU265EncoderEncodeHeaders(void* handle, h265_codec::ZU265Nal** nals, int* count);
// One picture; 0 for a null handle, else IHevcEncode::encodeFrame's result.
int ZU265EncoderEncodeFrame(void* handle, h265_codec::ZU265Nal** nals, int* count,
                            h265_codec::ZU265Picture* in, h265_codec::ZU265Picture* out);
// setConfig's result; a null handle gives 0x80000001.
unsigned ZU265EncoderReconfig(void* handle, h265_codec::ZU265EncConfig* cfg);
void ZU265EncoderKeyFrameRequest(void* handle);
// 0x80000001 for a null handle, else the delayed pictures (always 0).
int ZU265EncoderDelayedFrames(void* handle);
void ZU265EncoderClose(void* handle);

}
