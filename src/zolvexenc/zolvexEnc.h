// Zolvex container writer.
//
// A writer is made for one input picture or animation.  It writes the file
// header into the caller's buffer at once, then, per call, turns packed
// RGB(A) pixels into I420, optionally scales them, codes the colour and alpha
// pictures with the codec chosen by the level (0: the own encoder, 1 and up:
// x265), frames each with a picture header, and closes the file with the end
// marker.  The buffer never grows: when the data does not fit, the writer
// keeps counting and reports status 1 with the number of bytes the whole
// container needs, and the caller starts again with a larger buffer.
//
// C interface:
//   zolvexEncCreate            make a writer (null on any refusal)
//   zolvexWriteAdditionalInfo  a user-data block, right after creation
//   zolvexEncodeImage          a still picture, or one animation frame
//   zolvexEncDestroy           close the codec and free the writer
//
// Coding results are unsigned 64-bit: status in the high 32 bits, byte count
// in the low 32 bits (see ZolvexResultStatus / ZolvexResultCount).
#pragma once

#include <cstdint>

#include "zolvexResult.h"

struct ColorMapObject;  // giflib's colour map (entry count + RGB triplets)

// What the container holds.
enum enumImageMode : int32_t {
    IMAGE_MODE_OPAQUE = 0,      // still picture, colour only
    IMAGE_MODE_ALPHA = 1,       // still picture followed by its alpha pictures
    IMAGE_MODE_BLEND = 2,       // still RGBA picture composited onto white
    IMAGE_MODE_ANIM = 3,        // animation, colour only
    IMAGE_MODE_ANIM_ALPHA = 4,  // animation, an alpha picture after each colour picture
};

// Layout of the pixels handed to zolvexEncodeImage; packed rows, no padding.
enum tagRawDataFormat : int32_t {
    RAW_FORMAT_I420 = 0,  // planar 4:2:0 at the coded (even) size
    RAW_FORMAT_RGB = 1,
    RAW_FORMAT_BGR = 2,
    RAW_FORMAT_RGBA = 3,
    RAW_FORMAT_BGRA = 4,
};

// Creation record.
struct _ZolvexEncInitParam {
    int32_t iWidth;                   // source size in pixels, 1..16384
    int32_t iHeight;
    int32_t iLevel;                   // 0 own encoder, 1 and up x265 (1 fast, 2+ thorough)
    float fScale;                     // 0 or 1.0: no scaling; (0, 1): down-scaling
    int32_t bAnimation;               // set by the GIF driver (the image mode decides)
    int32_t iFrameCount;              // animations: number of frames, 1..4096
    const ColorMapObject* pColorMap;  // animations: global colour map or null
    uint8_t* pOutBuf;                 // caller's output buffer
    int32_t iOutBufSize;              // its capacity in bytes
    int32_t iLayers;                  // still pictures: 1..3 quality layers
    enumImageMode eImageMode;
};

// One picture per zolvexEncodeImage call.
struct _ZolvexInFrame {
    uint8_t* pImage;           // pixels (not modified)
    tagRawDataFormat eFormat;
    int16_t iDelay;            // animations: display time in 1/100 s
};

class zolvexEnc;

// Makes a writer and writes the file header; null when the arguments are
// refused or the codec cannot start.
zolvexEnc* zolvexEncCreate(_ZolvexEncInitParam* param);

// Writes a user-data block (tag, 16-bit length, data) at the current
// position.  outBuf and capacity are not used (the writer's buffer is).
// Returns 0 written, 1 does not fit (counted, so the final result reports
// status 1), 2 refused (null writer or data, length outside 1..65535, tag
// outside 16 bits, or pictures already coded).
int zolvexWriteAdditionalInfo(zolvexEnc* writer, uint8_t* outBuf, int capacity,
                              const uint8_t* data, int length, int tag);

// Codes a still picture (with all its layers) or one animation frame
// (frames come with indexes 0, 1, 2 ...; the last one also writes the end
// marker).  qps points at one QP (0..51) per layer; animations use qps[0].
// Still pictures return the container's total size; animation frames the
// bytes this frame added (or, with status 1, the total needed).
uint64_t zolvexEncodeImage(zolvexEnc* writer, _ZolvexInFrame* frame, int* qps, int frameIndex);

// Closes the codec and frees the writer; null is fine.
void zolvexEncDestroy(zolvexEnc* writer);
