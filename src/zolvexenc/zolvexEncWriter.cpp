/*
 * Encodes still pictures and animations into a container in a buffer the caller supplies. Create
 * checks the parameters, works out the scaled and coded sizes, starts either the level 0 encoder
 * (m_pCodec) or x265 (m_pX265Enc), writes the file header and picks the pixel converters. DoEncode
 * sends each call to EncodeImage, EncodeGif or EncodeYUV. These turn the pixels into I420 pictures
 * with PreparePicture, reserve a picture header, code with CodePicture and then fill in the header
 * with the coded length. Every byte passes through Reserve, which counts it in m_iTotal even when
 * it does not fit, so Result can report the size the whole container needs. User data must come
 * after Create and before the first picture.
 */
#include "zolvexEncWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <libyuv/scale.h>

#include "H265Enc.h"
#include "H265Enc2.h"
#include "cpu_zolvex.h"
#include "zolvexFormat.h"

namespace zf = zolvex_format;

namespace {

bool IsAnimation(enumImageMode mode) {
    return mode == IMAGE_MODE_ANIM || mode == IMAGE_MODE_ANIM_ALPHA;
}

bool HasAlphaChannel(tagRawDataFormat format) {
    return format == RAW_FORMAT_RGBA || format == RAW_FORMAT_BGRA;
}

int BytesPerPixel(tagRawDataFormat format) { return HasAlphaChannel(format) ? 4 : 3; }

// Rounds up to the next even number with a mask: 5 gives (6 & ~1) = 6, and 6 gives (7 & ~1) = 6.
int RoundUpEven(int v) { return (v + 1) & ~1; }

size_t I420Size(int width, int height) {
    // Luma plane plus two chroma planes of half width and half height. For 6x4 that is 24 + 2 * (3
    // * 2) = 36 bytes. The halves truncate, so only even sizes give full chroma planes.
    return size_t(width) * size_t(height) + 2 * (size_t(width / 2) * size_t(height / 2));
}

}  // namespace

zolvexEnc::zolvexEnc()
    : m_pCodec(nullptr),
      m_pX265Enc(nullptr),
      m_iCodecType(0),
      m_iFormatFlag(1),
      m_pfnBGR2YCbCr(nullptr),
      m_pfnRGB2YCbCr(nullptr),
      m_pfnRGBA2YCbCr(nullptr),
      m_pfnBGRA2YCbCr(nullptr),
      m_pfnBGRA2Alpha(nullptr),
      m_pfnRGBA2Alpha(nullptr),
      m_pfnBlend(nullptr),
      m_callback{nullptr, 0},
      m_encParam{},
      m_iFrameCount(0),
      m_iPaletteSize(0),
      m_pPalette(nullptr),
      m_iLayers(1),
      m_iWidth(0),
      m_iHeight(0),
      m_iSrcWidth(0),
      m_iSrcHeight(0),
      m_iScaledWidth(0),
      m_iScaledHeight(0),
      m_bOddSize(0),
      m_pOutBuf(nullptr),
      m_pOutCur(nullptr),
      m_iOutCapacity(0),
      m_iPrevTotal(0),
      m_iTotal(0),
      m_iLastSize(0),
      m_iStatus(0),
      m_bScale(0),
      m_eImageMode(IMAGE_MODE_OPAQUE),
      m_bCodingStarted(false) {}

zolvexEnc::~zolvexEnc() { Close(); }

int zolvexEnc::Create(_ZolvexEncInitParam* param) {
    if (!param) return 2;
    const _ZolvexEncInitParam& p = *param;
    const float scale = p.fScale;
    if (p.iWidth < 1 || p.iHeight < 1 || p.iWidth > zf::kMaxSide || p.iHeight > zf::kMaxSide ||
        int64_t(p.iWidth) * p.iHeight > zf::kMaxPixels) {
        printf("picture size %dx%d not supported\n", p.iWidth, p.iHeight);
        return 2;
    }
    // A scale of 0 is accepted here and means no scaling, the same as 1.
    if (p.iLevel < 0 || !std::isfinite(scale) || scale < 0.0f || scale > 1.0f ||
        !p.pOutBuf || p.iOutBufSize < 0 || p.eImageMode < IMAGE_MODE_OPAQUE ||
        p.eImageMode > IMAGE_MODE_ANIM_ALPHA)
        return 2;
    const bool animation = IsAnimation(p.eImageMode);
    if (!animation && (p.iLayers < 1 || p.iLayers > 3)) return 2;

    // Animations are never scaled: their frames are coded at the canvas size.
    m_iScaledWidth = p.iWidth;
    m_iScaledHeight = p.iHeight;
    // Scaling applies only when the factor differs from both 0 and 1 by more than 1e-6. For 101x51
    // at 0.5: 50.5 + 0.5 gives 51 and 25.5 + 0.5 gives 26, so the header says 51x26 and the coded
    // size is 52x26.
    if (!animation && std::fabs(scale) > 0.000001f && std::fabs(scale - 1.0f) > 0.000001f) {
        m_bScale = 1;
        m_iScaledWidth = int(double(float(p.iWidth) * scale) + 0.5);
        m_iScaledHeight = int(double(float(p.iHeight) * scale) + 0.5);
        // A side never shrinks to nothing.
        if (m_iScaledWidth < 1) m_iScaledWidth = 1;
        if (m_iScaledHeight < 1) m_iScaledHeight = 1;
    }
    m_iWidth = RoundUpEven(m_iScaledWidth);
    m_iHeight = RoundUpEven(m_iScaledHeight);
    m_iSrcWidth = p.iWidth;
    m_iSrcHeight = p.iHeight;
    // Uses the source size, not the scaled one, because padding is applied to the source pixels
    // before conversion and scaling.
    m_bOddSize = (p.iWidth & 1) || (p.iHeight & 1);
    m_iLayers = animation ? 1 : p.iLayers;
    m_eImageMode = p.eImageMode;
    m_pOutBuf = p.pOutBuf;
    m_pOutCur = p.pOutBuf;
    m_iOutCapacity = p.iOutBufSize;
    m_iCodecType = p.iLevel;

    if (animation) {
        if (p.iFrameCount < 1 || p.iFrameCount > zf::kMaxFrames) return 2;
        m_iFrameCount = p.iFrameCount;
        if (p.pColorMap) {
            const ColorMapObject* map = p.pColorMap;
            if (map->ColorCount < 1 || map->ColorCount > zf::kMaxPaletteEntries || !map->Colors)
                return 2;
            // Stores the palette as packed red, green, blue triplets, the layout the header copies
            // as it is.
            m_pPalette = new (std::nothrow) uint8_t[size_t(map->ColorCount) * 3];
            if (!m_pPalette) return 1;
            m_iPaletteSize = map->ColorCount;
            for (int i = 0; i < map->ColorCount; ++i) {
                m_pPalette[3 * i + 0] = map->Colors[i].Red;
                m_pPalette[3 * i + 1] = map->Colors[i].Green;
                m_pPalette[3 * i + 2] = map->Colors[i].Blue;
            }
        }
    }

    if (m_iCodecType == 0) {
        H265Enc* codec = new (std::nothrow) H265Enc();
        if (!codec) {
            puts("create encoder failed");
            return 8;
        }
        m_encParam = tagEncParam{6, m_iWidth, m_iHeight, 512, 8, 51, 0, animation ? 4 : 3, 0,
                                 {0, 0, 0}};
        // An adapter that does not start is not reported here: Create
        // returns 4 and the writer is not made.
        if (codec->Init(m_encParam) != 1) {
            delete codec;
            return 4;
        }
        // Registers this object as the callback context, so coded bytes from the level 0 encoder
        // reach CodecDoneCallback through the static trampoline.
        m_callback = ICodecCallback{&zolvexEnc::fCodecDoneCallback, 0};
        if (codec->SetCodecCallBack(this, m_callback) != 1) {
            codec->UnInit();
            delete codec;
            return 4;
        }
        m_pCodec = codec;
    } else {
        // The check uses the even coded size, but the message prints the scaled size the caller
        // will see in the header.
        if (m_iWidth < H265Enc2::kMinSide || m_iHeight < H265Enc2::kMinSide) {
            printf("picture %dx%d is too small for level %d: x265 codes at least %dx%d pixels\n",
                   m_iScaledWidth, m_iScaledHeight, m_iCodecType, H265Enc2::kMinSide,
                   H265Enc2::kMinSide);
            return 2;
        }
        H265Enc2* enc = new (std::nothrow) H265Enc2();
        if (!enc) {
            puts("create encoder failed");
            return 8;
        }
        if (enc->create(m_iWidth, m_iHeight, 22, m_iCodecType) != 0) {
            delete enc;
            return 2;
        }
        m_pX265Enc = enc;
    }

    // Runs only after an encoder started, so a failed Create counts no bytes. For animations the
    // palette copied above must already be in place, because the header embeds it.
    ZolvexWriteHeader(m_iScaledWidth, m_iScaledHeight, m_iLayers, m_eImageMode);

    m_pfnRGB2YCbCr = &ConvertRGB2YCbCr;
    m_pfnBGR2YCbCr = &ConvertBGR2YCbCr;
    m_pfnRGBA2YCbCr = &ConvertRGBA2YCbCr;
    m_pfnBGRA2YCbCr = &ConvertBGRA2YCbCr;
    m_pfnRGBA2Alpha = &ConvertRGBA2ALPHA;
    m_pfnBGRA2Alpha = &ConvertBGRA2ALPHA;
    m_pfnBlend = &BlendRGBAAlpha;
    // Only the four colour converters have SSE2 versions; alpha extraction and blending keep the
    // portable functions.
    if (cpu_feature_detect_alter_zolvex().bSSE2) {
        m_pfnRGB2YCbCr = &ConvertRGB2YCbCr_ASM;
        m_pfnBGR2YCbCr = &ConvertBGR2YCbCr_ASM;
        m_pfnRGBA2YCbCr = &ConvertRGBA2YCbCr_ASM;
        m_pfnBGRA2YCbCr = &ConvertBGRA2YCbCr_ASM;
    }
    return 0;
}

uint8_t* zolvexEnc::Reserve(int64_t n) {
    uint8_t* at = nullptr;
    // m_iTotal only grows, so once something did not fit nothing fits again
    // and the cursor stays where the last written byte ended.
    if (m_iTotal + n <= m_iOutCapacity) {
        at = m_pOutCur;
        m_pOutCur += n;
    }
    m_iTotal += n;
    return at;
}

void zolvexEnc::ZolvexWriteHeader(int width, int height, int layers, enumImageMode imageMode) {
    const bool animation = IsAnimation(imageMode);
    const int64_t size = int64_t(zf::kFileHeaderSize) +
                         (animation ? int64_t(zf::kAnimBlockFixedSize) + 3 * m_iPaletteSize : 0);
    // When the header does not fit, its bytes are still counted, so the result asks for enough
    // room.
    uint8_t* h = Reserve(size);
    if (!h) return;
    // Layers go in the masked low bits of the 24-bit little-endian flags; format, alpha and
    // animation bits are added on top.
    uint32_t flags = uint32_t(layers) & zf::kFlagLayerMask;
    if (m_iFormatFlag) flags |= zf::kFlagFormat;
    if (imageMode == IMAGE_MODE_ALPHA || imageMode == IMAGE_MODE_ANIM_ALPHA) flags |= zf::kFlagAlpha;
    if (animation) flags |= zf::kFlagAnimation;
    memcpy(h, zf::kMagic, 6);
    memcpy(h + 6, zf::kVersion, 2);
    zf::PutLE24(h + 8, flags);
    memcpy(h + 11, zf::kFixedBytes, 3);
    zf::PutLE24(h + 14, uint32_t(width));
    zf::PutLE24(h + 17, uint32_t(height));
    h[20] = zf::kHeaderTrailer;
    // The animation block follows the fixed header: frame count at offset 21, palette entry count
    // at 23, then the palette triplets from 25.
    if (animation) {
        zf::PutLE16(h + 21, uint32_t(m_iFrameCount));
        zf::PutLE16(h + 23, uint32_t(m_iPaletteSize));
        if (m_iPaletteSize) memcpy(h + 25, m_pPalette, size_t(m_iPaletteSize) * 3);
    }
}

int zolvexEnc::ZolvexWriteUserInfo(const uint8_t* data, int length, int tag) {
    // A block too long for its 16-bit length is refused, never cut; blocks
    // after the first picture would land behind picture data.
    if (!data || length <= 0 || length > zf::kMaxUserDataLength || tag < 0 || tag > 0xFFFF ||
        m_bCodingStarted)
        return 2;
    // The block is a 16-bit tag, then a 16-bit length, then the data, all placed where the cursor
    // stands after the header.
    uint8_t* at = Reserve(int64_t(zf::kUserDataHeaderSize) + length);
    if (!at) return 1;  // counted, so the container's result asks for more room
    zf::PutLE16(at, uint32_t(tag));
    zf::PutLE16(at + 2, uint32_t(length));
    memcpy(at + 4, data, size_t(length));
    return 0;
}

int zolvexEnc::ZolvexWriteFrameHeader(uint8_t* position, uint32_t payloadLength, int delay) {
    const bool animation = IsAnimation(m_eImageMode);
    const int length = animation ? int(zf::kAnimPictureHeaderSize) : int(zf::kPictureHeaderSize);
    // A null position (a header that did not fit) still returns the length, so callers need no
    // special case.
    if (!position) return length;
    position[0] = zf::kPictureMarker0;
    position[1] = zf::kPictureMarker1;
    position[2] = uint8_t(length);
    // Layout: two marker bytes, the header's own length, the 32-bit payload length, and for
    // animations a 16-bit stored delay at offset 7.
    zf::PutLE32(position + 3, payloadLength);
    if (animation) zf::PutLE16(position + 7, zf::StoredDelay(delay));
    return length;
}

void zolvexEnc::WriteEndMarker() {
    uint8_t* at = Reserve(int64_t(zf::kEndMarkerSize));
    // Writes zero into the first two bytes of the reserved marker only when it fits; the marker is
    // counted either way.
    if (at) at[0] = at[1] = 0;
}

void zolvexEnc::fCodecDoneCallback(void* context, uint8_t* data, int length, int frameIndex,
                                   float avgQp) {
    static_cast<zolvexEnc*>(context)->CodecDoneCallback(data, length, frameIndex, avgQp);
}

void zolvexEnc::CodecDoneCallback(uint8_t* data, int length, int, float) {
    if (length <= 0) return;
    if (!data) {  // a length without bytes: nothing sensible to store
        m_iStatus = ZOLVEX_STATUS_ERROR;
        return;
    }
    // m_iLastSize is set even when the bytes do not fit, so the picture header still records the
    // true length and m_iTotal keeps growing toward the needed size.
    uint8_t* at = Reserve(length);
    m_iLastSize = length;
    if (at)
        memcpy(at, data, size_t(length));
    else
        m_iStatus = ZOLVEX_STATUS_BUFFER_TOO_SMALL;
}

uint64_t zolvexEnc::Result(int64_t count) const {
    uint32_t status = uint32_t(m_iStatus);
    // Overflow takes priority over every status except an encoder failure. The count then becomes
    // the whole total: with capacity 1000 and 1500 bytes counted, the result is buffer-too-small
    // with 1500.
    if (status != ZOLVEX_STATUS_ENCODER_FAILED && m_iTotal > m_iOutCapacity) {
        status = ZOLVEX_STATUS_BUFFER_TOO_SMALL;
        count = m_iTotal;
    }
    if (count < 0) count = 0;
    // The result packs the count into 32 bits, so larger values are clamped.
    if (count > 0xFFFFFFFFll) count = 0xFFFFFFFFll;
    return ZolvexMakeResult(status, uint32_t(count));
}

bool zolvexEnc::CheckQps(const int* qps, int count) const {
    if (!qps) return false;
    for (int i = 0; i < count; ++i)
        if (qps[i] < 0 || qps[i] > 51) return false;
    return true;
}

bool zolvexEnc::PreparePicture(const uint8_t* pixels, tagRawDataFormat format, bool allowScale,
                               RawBytes& colour, RawBytes* alpha) {
    const int bpp = BytesPerPixel(format);
    // The working size is the source size rounded up to even; the scaled coded size is reached
    // only by the scaling step at the end.
    const int W = RoundUpEven(m_iSrcWidth);
    const int H = RoundUpEven(m_iSrcHeight);
    const bool scale = allowScale && m_bScale;
    // Every byte of these is written before it is read.  Without scaling
    // the conversion writes straight into the caller's pictures.
    RawBytes padded;
    RawBytes scaleColour, scaleAlpha;
    RawBytes& colourFull = scale ? scaleColour : colour;
    RawBytes* alphaFull = alpha && scale ? &scaleAlpha : alpha;
    try {
        colourFull.resize(I420Size(W, H));
        if (alphaFull) alphaFull->resize(I420Size(W, H));
    } catch (const std::bad_alloc&) {
        puts("pYUV malloc error");
        return false;
    }

    const uint8_t* src = pixels;
    const bool blend = m_eImageMode == IMAGE_MODE_BLEND && HasAlphaChannel(format);
    // Example for 5x3 RGB: W=6 and H=4. Each row copies 15 bytes and then repeats its last 3-byte
    // pixel, and row 3 is a copy of row 2, the last source row.
    if (m_bOddSize || blend) {
        // A private copy: odd sizes get one more column and/or row repeating
        // the last ones, and compositing works in place.
        try {
            padded.resize(size_t(W) * size_t(H) * size_t(bpp));
        } catch (const std::bad_alloc&) {
            puts("pRGB malloc error");
            return false;
        }
        const size_t srcRow = size_t(m_iSrcWidth) * size_t(bpp);
        const size_t dstRow = size_t(W) * size_t(bpp);
        for (int y = 0; y < m_iSrcHeight; ++y) {
            uint8_t* d = padded.data() + size_t(y) * dstRow;
            memcpy(d, pixels + size_t(y) * srcRow, srcRow);
            if (W != m_iSrcWidth) memcpy(d + srcRow, d + srcRow - size_t(bpp), size_t(bpp));
        }
        if (H != m_iSrcHeight)
            memcpy(padded.data() + size_t(H - 1) * dstRow, padded.data() + size_t(H - 2) * dstRow,
                   dstRow);
        src = padded.data();
    }

    const uint16_t w16 = uint16_t(W), h16 = uint16_t(H);
    // Alpha is extracted from src before blending, because blending rewrites the padded copy that
    // src points to.
    if (alpha) {
        uint32_t rc = RGB2YUV_OK;
        if (format == RAW_FORMAT_RGBA)
            rc = m_pfnRGBA2Alpha(src, alphaFull->data(), w16, h16);
        else if (format == RAW_FORMAT_BGRA)
            rc = m_pfnBGRA2Alpha(src, alphaFull->data(), w16, h16);
        else {
            // No alpha channel: every pixel is opaque.
            memset(alphaFull->data(), 255, size_t(W) * size_t(H));
            // Chroma of the opaque alpha picture is filled with the mid value 128, so only the
            // luma plane carries alpha.
            memset(alphaFull->data() + size_t(W) * size_t(H), 128,
                   alphaFull->size() - size_t(W) * size_t(H));
        }
        if (rc != RGB2YUV_OK) {
            puts("alpha extraction failed");
            return false;
        }
    }
    if (blend && m_pfnBlend(padded.data(), w16, h16) != RGB2YUV_OK) {
        puts("alpha blending failed");
        return false;
    }

    PFN_ConvertToYCbCr convert = nullptr;
    switch (format) {
        case RAW_FORMAT_RGB: convert = m_pfnRGB2YCbCr; break;
        case RAW_FORMAT_BGR: convert = m_pfnBGR2YCbCr; break;
        case RAW_FORMAT_RGBA: convert = m_pfnRGBA2YCbCr; break;
        case RAW_FORMAT_BGRA: convert = m_pfnBGRA2YCbCr; break;
        default: return false;
    }
    if (convert(src, colourFull.data(), w16, h16) != RGB2YUV_OK) {
        puts("colour conversion failed");
        return false;
    }

    if (!scale) return true;
    // Locates the Y, U and V planes inside each contiguous I420 buffer and box-filters from WxH to
    // the coded size. The output buffer is resized first, so colour and alpha keep no stale size.
    auto scaleI420 = [&](const RawBytes& in, RawBytes& out) {
        out.resize(I420Size(m_iWidth, m_iHeight));
        const size_t inY = size_t(W) * size_t(H), inC = size_t(W / 2) * size_t(H / 2);
        const size_t outY = size_t(m_iWidth) * size_t(m_iHeight);
        const size_t outC = size_t(m_iWidth / 2) * size_t(m_iHeight / 2);
        return libyuv::I420Scale(in.data(), W, in.data() + inY, W / 2, in.data() + inY + inC,
                                 W / 2, W, H, out.data(), m_iWidth, out.data() + outY,
                                 m_iWidth / 2, out.data() + outY + outC, m_iWidth / 2, m_iWidth,
                                 m_iHeight, libyuv::kFilterBox) == 0;
    };
    try {
        if (!scaleI420(scaleColour, colour) || (alpha && !scaleI420(scaleAlpha, *alpha))) {
            puts("scaling failed");
            return false;
        }
    } catch (const std::bad_alloc&) {
        puts("pYUV malloc error");
        return false;
    }
    return true;
}

bool zolvexEnc::CodePicture(const uint8_t* yuv, int qp, bool first, bool alphaPicture,
                            int frameIndex, int sliceType, bool alphaGif) {
    // Reset so a picture that produces no bytes gets a header length of 0.
    m_iLastSize = 0;
    if (m_pCodec) {
        // Level 0: a frame type of 0 for the first picture and 1 otherwise, and the same qp as
        // both minimum and maximum, which pins the quantiser. Coded bytes come back through
        // CodecDoneCallback, which sets m_iLastSize and m_iTotal.
        int frameType = first ? 0 : 1;
        int q = qp;
        m_pCodec->CallMethod(CODEC_CMD_FRAME_TYPE, reinterpret_cast<uint8_t*>(&frameType), nullptr);
        m_pCodec->CallMethod(CODEC_CMD_MIN_QP, reinterpret_cast<uint8_t*>(&q), nullptr);
        m_pCodec->CallMethod(CODEC_CMD_MAX_QP, reinterpret_cast<uint8_t*>(&q), nullptr);
        if (alphaPicture) m_pCodec->CallMethod(CODEC_CMD_ALPHA_MODE, nullptr, nullptr);
        // The level 0 encoder is always given a whole I420 picture at the coded size.
        const int length = int(I420Size(m_iWidth, m_iHeight));
        if (m_pCodec->DoCodec(const_cast<uint8_t*>(yuv), length, frameIndex, 0) == 0) {
            printf("codec error! codec_type:%d\n", m_iCodecType);
            m_iStatus = ZOLVEX_STATUS_ERROR;
            return false;
        }
        return true;
    }
    // The space left may be negative once something did not fit; the adapter
    // then only counts.
    const uint64_t r = m_pX265Enc->encodeFrame(yuv, qp, m_pOutCur, m_iOutCapacity - m_iTotal,
                                               sliceType, alphaGif);
    const uint32_t status = ZolvexResultStatus(r);
    const int64_t count = ZolvexResultCount(r);
    if (status == ZOLVEX_STATUS_OK) {
        // Only on success does the cursor move; once out of room it stays put and only m_iTotal
        // grows.
        m_pOutCur += count;
        m_iTotal += count;
        m_iLastSize = count;
        return true;
    }
    if (status == ZOLVEX_STATUS_BUFFER_TOO_SMALL) {
        // x265 has coded the picture; keep counting the rest of the container
        // so the caller learns the whole size at once.
        m_iTotal += count;
        m_iLastSize = count;
        return true;
    }
    // Any other status is stored; the callers stop the call early when it equals
    // ZOLVEX_STATUS_ENCODER_FAILED.
    m_iStatus = int32_t(status);
    return false;
}

uint64_t zolvexEnc::DoEncode(const uint8_t* pixels, tagRawDataFormat format, const int* qps,
                             int frameIndex, int delay) {
    // The range check relies on the enum order from RAW_FORMAT_I420 to RAW_FORMAT_BGRA. Planar
    // input goes to EncodeYUV whatever the image mode, and that method rejects modes it cannot
    // serve.
    if (format < RAW_FORMAT_I420 || format > RAW_FORMAT_BGRA)
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    if (format == RAW_FORMAT_I420) return EncodeYUV(pixels, format, qps);
    if (IsAnimation(m_eImageMode)) return EncodeGif(pixels, format, qps, frameIndex, delay);
    return EncodeImage(pixels, format, qps);
}

// Pixels to code and a codec to code them with; says which is missing.
bool zolvexEnc::CanCodePixels(const uint8_t* pixels) const {
    if (!pixels) {
        puts("pBuf is null");
        return false;
    }
    if (!m_pCodec && !m_pX265Enc) {
        puts("enc codec init unsuccessful");
        return false;
    }
    return true;
}

// Codes the colour picture once per layer (an IDR picture, then P pictures
// refining it), each behind its own picture header; stops after a picture
// that failed.  False when the encoder failed: the call then ends with what
// was counted.
bool zolvexEnc::CodeColourLayers(const uint8_t* yuv, const int* qps) {
    // Each header is reserved before coding, so it precedes its coded bytes in the file, and is
    // filled in afterwards with m_iLastSize. A failed picture still gets its header and ends the
    // loop, while true is returned so the end marker is still written.
    for (int i = 0; i < m_iLayers; ++i) {
        uint8_t* header = Reserve(int64_t(zf::kPictureHeaderSize));
        const bool ok = CodePicture(yuv, qps[i], i == 0, false, i,
                                    i == 0 ? H265Enc2::kSliceIdr : H265Enc2::kSliceP, false);
        if (m_iStatus == ZOLVEX_STATUS_ENCODER_FAILED) return false;
        ZolvexWriteFrameHeader(header, uint32_t(m_iLastSize), 0);
        if (!ok) break;
    }
    return true;
}

uint64_t zolvexEnc::EncodeImage(const uint8_t* pixels, tagRawDataFormat format, const int* qps) {
    // m_iStatus is reset on every call, so an overflow is reported only by the m_iTotal check in
    // Result.
    m_iStatus = 0;
    if (!CanCodePixels(pixels)) return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    if (!CheckQps(qps, m_iLayers)) {
        puts("qp out of range 0..51");
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    }
    // Only IMAGE_MODE_ALPHA produces alpha pictures; IMAGE_MODE_BLEND composites instead.
    const bool withAlpha = m_eImageMode == IMAGE_MODE_ALPHA;
    if (!PreparePicture(pixels, format, true, m_colour, withAlpha ? &m_alpha : nullptr))
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    m_bCodingStarted = true;

    if (!CodeColourLayers(m_colour.data(), qps)) return Result(m_iTotal);
    if (withAlpha) {
        // One header over all alpha pictures; its length is their sum.
        uint8_t* header = Reserve(int64_t(zf::kPictureHeaderSize));
        int64_t sum = 0;
        for (int i = 0; i < m_iLayers; ++i) {
            // Alpha pictures use frame indices after the colour layers, m_iLayers + i. The shared
            // header is rewritten after each picture with the running sum (300 then 420 for
            // pictures of 300 and 120 bytes), so it holds a correct length even if the loop stops
            // early.
            const bool ok = CodePicture(m_alpha.data(), qps[i], i == 0, true, m_iLayers + i,
                                        i == 0 ? H265Enc2::kSliceI : H265Enc2::kSliceP, false);
            if (m_iStatus == ZOLVEX_STATUS_ENCODER_FAILED) return Result(m_iTotal);
            sum += m_iLastSize;
            ZolvexWriteFrameHeader(header, uint32_t(sum), 0);
            if (!ok) break;
        }
    }
    WriteEndMarker();
    return Result(m_iTotal);
}

uint64_t zolvexEnc::EncodeGif(const uint8_t* pixels, tagRawDataFormat format, const int* qps,
                              int frameIndex, int delay) {
    m_iStatus = 0;
    if (!CanCodePixels(pixels)) return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    if (!CheckQps(qps, 1) || frameIndex < 0 || frameIndex >= m_iFrameCount)
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    // The header promised alpha pictures (or not) for every frame, so the
    // container's mode decides, not the frame's format.
    const bool withAlpha = m_eImageMode == IMAGE_MODE_ANIM_ALPHA;
    // Animation frames are never scaled, matching the canvas-size coding fixed in Create.
    if (!PreparePicture(pixels, format, false, m_colour, withAlpha ? &m_alpha : nullptr))
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    m_bCodingStarted = true;

    // Only the x265 path raises the qp by 2, capped at 51: 30 becomes 32 and 50 becomes 51.
    const int qp = m_pCodec ? qps[0] : std::min(qps[0] + 2, 51);
    uint8_t* header = Reserve(int64_t(zf::kAnimPictureHeaderSize));
    bool ok = CodePicture(m_colour.data(), qp, frameIndex == 0, false, frameIndex,
                          frameIndex == 0 ? H265Enc2::kSliceIdr : H265Enc2::kSliceP, withAlpha);
    if (m_iStatus == ZOLVEX_STATUS_ENCODER_FAILED) return Result(m_iTotal);
    ZolvexWriteFrameHeader(header, uint32_t(m_iLastSize), delay);

    if (ok && withAlpha) {
        // The alpha reference command is sent to the level 0 encoder only once, before the first
        // frame's alpha picture.
        if (m_pCodec && frameIndex == 0) {
            int one = 1;
            m_pCodec->CallMethod(CODEC_CMD_ALPHA_REF, reinterpret_cast<uint8_t*>(&one), nullptr);
        }
        header = Reserve(int64_t(zf::kAnimPictureHeaderSize));
        // The alpha picture is coded with first set to false even for frame 0, and its failure
        // status is not tested beyond an encoder failure.
        CodePicture(m_alpha.data(), qp, false, false, frameIndex,
                    frameIndex == 0 ? H265Enc2::kSliceI : H265Enc2::kSliceP, true);
        if (m_iStatus == ZOLVEX_STATUS_ENCODER_FAILED) return Result(m_iTotal);
        ZolvexWriteFrameHeader(header, uint32_t(m_iLastSize), delay);
    }
    // The end marker follows only the frame whose index is the last one, so a container ends only
    // when that frame is coded.
    if (frameIndex == m_iFrameCount - 1) WriteEndMarker();

    // Returns the bytes this frame added, so the first frame's result also includes the file
    // header and any user data. If anything overflowed, Result reports the full total instead.
    const uint64_t result = Result(m_iTotal - m_iPrevTotal);
    m_iPrevTotal = m_iTotal;
    return result;
}

uint64_t zolvexEnc::EncodeYUV(const uint8_t* pixels, tagRawDataFormat, const int* qps) {
    m_iStatus = 0;
    // The pixels must already be an I420 picture at the coded size; no padding, conversion or
    // scaling is applied.
    if (!pixels) return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    if (!m_pCodec && !m_pX265Enc) {
        puts("enc codec init unsuccessful");
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    }
    // Planar input carries no alpha and is never a frame of an animation; a
    // header that promised either would not match the pictures.
    if (m_eImageMode != IMAGE_MODE_OPAQUE && m_eImageMode != IMAGE_MODE_BLEND)
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    if (!CheckQps(qps, m_iLayers)) {
        puts("qp out of range 0..51");
        return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    }
    m_bCodingStarted = true;
    if (!CodeColourLayers(pixels, qps)) return Result(m_iTotal);
    WriteEndMarker();
    return Result(m_iTotal);
}

void zolvexEnc::Close() {
    // Each pointer is reset after release, so the destructor can run Close again after an explicit
    // call.
    delete[] m_pPalette;
    m_pPalette = nullptr;
    m_iPaletteSize = 0;
    if (m_pCodec) {
        m_pCodec->UnInit();
        delete m_pCodec;
        m_pCodec = nullptr;
    }
    if (m_pX265Enc) {
        m_pX265Enc->close();
        delete m_pX265Enc;
        m_pX265Enc = nullptr;
    }
}
