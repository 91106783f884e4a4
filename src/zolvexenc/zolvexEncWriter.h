// The container writer behind the C interface of zolvexEnc.h.
//
// Picture order in the file:
//   still picture:  colour layers 0..L-1 (7-byte header each); with alpha one
//                   more 7-byte header over the alpha pictures of layers
//                   0..L-1 back to back (its length is their sum)
//   animation:      per frame a 9-byte colour block, and with alpha a 9-byte
//                   alpha block carrying the same delay
//
// Room: every byte (headers, user data, coded data, end marker) is counted
// in m_iTotal; bytes are written only while m_iTotal stays within the
// capacity.  Once something did not fit, nothing more is written and every
// coding call reports status 1 with the count, which ends as the size the
// whole container needs.
#pragma once

#include <cstdint>
#include <vector>

#include "VCodec.h"
#include "rawBytes.h"
#include "rgb2yuv.h"
#include "zolvexEnc.h"

class H265Enc2;

class zolvexEnc {
public:
    zolvexEnc();
    ~zolvexEnc();
    zolvexEnc(const zolvexEnc&) = delete;
    zolvexEnc& operator=(const zolvexEnc&) = delete;

    // 0 success; 1 no memory for the palette; 2 bad argument or x265 did not
    // start; 4 the own encoder did not start; 8 the codec adapter could not
    // be made.
    int Create(_ZolvexEncInitParam* param);

    // Dispatch of zolvexEncodeImage by format and image mode.
    uint64_t DoEncode(const uint8_t* pixels, tagRawDataFormat format, const int* qps,
                      int frameIndex, int delay);
    uint64_t EncodeImage(const uint8_t* pixels, tagRawDataFormat format, const int* qps);
    uint64_t EncodeGif(const uint8_t* pixels, tagRawDataFormat format, const int* qps,
                       int frameIndex, int delay);
    uint64_t EncodeYUV(const uint8_t* pixels, tagRawDataFormat format, const int* qps);
    void Close();

    void ZolvexWriteHeader(int width, int height, int layers, enumImageMode imageMode);
    // 0 written, 1 does not fit (counted), 2 refused.
    int ZolvexWriteUserInfo(const uint8_t* data, int length, int tag);
    // Fills the header reserved at position; returns its length (7 or 9).
    int ZolvexWriteFrameHeader(uint8_t* position, uint32_t payloadLength, int delay);

    void CodecDoneCallback(uint8_t* data, int length, int frameIndex, float avgQp);
    static void fCodecDoneCallback(void* context, uint8_t* data, int length, int frameIndex,
                                   float avgQp);

    // Sizes as the writer sees them (for tests and drivers).
    int CodedWidth() const { return m_iWidth; }
    int CodedHeight() const { return m_iHeight; }
    int ScaledWidth() const { return m_iScaledWidth; }
    int ScaledHeight() const { return m_iScaledHeight; }

    // Turns packed pixels of the source size into the I420 colour picture
    // (and, when alpha is non-null, the I420 alpha picture) at the coded
    // size: pads odd sizes, converts, composites onto white under
    // IMAGE_MODE_BLEND, and scales still pictures.  Pixels without an alpha
    // channel give an opaque alpha picture.  False after printing why.
    bool PreparePicture(const uint8_t* pixels, tagRawDataFormat format, bool allowScale,
                        RawBytes& colour, RawBytes* alpha);

private:
    friend struct zolvexEncTestAccess;  // tests swap the converters

    // One coded picture.  first: first picture of its sequence; alphaPicture:
    // an alpha picture of a still image; sliceType/alphaGif for x265.
    // Returns false when the picture failed (m_iStatus set).
    bool CodePicture(const uint8_t* yuv, int qp, bool first, bool alphaPicture,
                     int frameIndex, int sliceType, bool alphaGif);
    // False (with a message) without pixels or without a codec.
    bool CanCodePixels(const uint8_t* pixels) const;
    // The colour picture in every layer; false when the encoder failed.
    bool CodeColourLayers(const uint8_t* yuv, const int* qps);
    // Counts n bytes and returns where to write them, or null when they do
    // not fit (nothing may be written then).
    uint8_t* Reserve(int64_t n);
    void WriteEndMarker();
    uint64_t Result(int64_t count) const;
    bool CheckQps(const int* qps, int count) const;

    VCodec* m_pCodec;        // level 0: the own encoder
    H265Enc2* m_pX265Enc;    // level 1 and up: x265
    int32_t m_iCodecType;    // the level
    int32_t m_iFormatFlag;   // always 1: sets 0x10 in the header flags

    PFN_ConvertToYCbCr m_pfnBGR2YCbCr;
    PFN_ConvertToYCbCr m_pfnRGB2YCbCr;
    PFN_ConvertToYCbCr m_pfnRGBA2YCbCr;
    PFN_ConvertToYCbCr m_pfnBGRA2YCbCr;
    PFN_ConvertToAlpha m_pfnBGRA2Alpha;
    PFN_ConvertToAlpha m_pfnRGBA2Alpha;
    PFN_BlendAlpha m_pfnBlend;

    ICodecCallback m_callback;
    tagEncParam m_encParam;

    int32_t m_iFrameCount;
    int32_t m_iPaletteSize;
    uint8_t* m_pPalette;     // owned copy of the palette triplets

    // The prepared colour and alpha pictures, kept from frame to frame so
    // that an animation reuses their memory.
    RawBytes m_colour;
    RawBytes m_alpha;

    int32_t m_iLayers;
    int32_t m_iWidth;        // coded size (even)
    int32_t m_iHeight;
    int32_t m_iSrcWidth;     // size of the pixels handed in
    int32_t m_iSrcHeight;
    int32_t m_iScaledWidth;  // after scaling, before rounding; in the header
    int32_t m_iScaledHeight;
    int32_t m_bOddSize;

    uint8_t* m_pOutBuf;
    uint8_t* m_pOutCur;      // write position
    int64_t m_iOutCapacity;
    int64_t m_iPrevTotal;    // m_iTotal after the previous animation frame
    int64_t m_iTotal;        // bytes counted, including those that did not fit
    int64_t m_iLastSize;     // size of the last coded picture
    int32_t m_iStatus;       // current call: 0 ok, 1 buffer too small, 2 error, 5 x265
    int32_t m_bScale;
    enumImageMode m_eImageMode;
    bool m_bCodingStarted;
};
