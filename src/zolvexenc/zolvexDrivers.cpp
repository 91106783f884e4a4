/*
 * Turns one PNG, JPEG or GIF file held in memory into a Zolvex container in the caller's buffer.
 * Each driver decodes the input, fills a creation record, creates a writer, codes with the QPs it
 * picks and destroys the writer. PNG and JPEG also add their coding time, with decoding left out,
 * to total_time. A writer that failed to start is null; zolvexEncodeImage answers that with an
 * error result and zolvexEncDestroy ignores it, so the drivers do not check it. GIF frames are
 * coded one at a time from a single canvas, and their byte counts are summed.
 */
#include "zolvexDrivers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "GifDecoder.h"
#include "imageUtil.h"
#include "jpegCodec.h"
#include "pngCodec.h"
#include "toolClock.h"
#include "zolvexEnc.h"

namespace {

const int kUserDataTagExif = 0x1000;
// Used when qps is null or qps[0] is 0.
const int kPngQpAlpha = 23, kPngQpOpaque = 26;
const int kGifQp = 27;
// Each JPEG layer before the last is this many QP steps coarser than the next one.
const int kLayerQpStep = 6;

// Zeroing first leaves the animation fields (bAnimation, iFrameCount, pColorMap) at 0 and null for
// still pictures.
_ZolvexEncInitParam stillParam(int width, int height, int level, float scale, uint8_t* output, int capacity,
                               int layers, enumImageMode mode) {
  _ZolvexEncInitParam p;
  memset(&p, 0, sizeof p);
  p.iWidth = width;
  p.iHeight = height;
  p.iLevel = level;
  p.fScale = scale;
  p.pOutBuf = output;
  p.iOutBufSize = capacity;
  p.iLayers = layers;
  p.eImageMode = mode;
  return p;
}

}  // namespace

// Slots past layers stay 0. For example, best 30 with three layers and qps null gives 42, 36, 30,
// and qps = {0, 33, 0} gives 42, 33, 30. A non-null qps must hold min(layers, 3) entries.
void jpegLayerQps(int best, int layers, const int* qps, int out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = 0;
  for (int i = 0; i < layers && i < 3; ++i) out[i] = qps && qps[i] ? qps[i] : best + kLayerQpStep * (layers - 1 - i);
}

uint64_t encode_png_to_zolvex(const uint8_t* input, int inputSize, uint8_t* output, int capacity, int /*layers*/,
                              int* qps, float scale, int level) {
  PngImageData png;
  memset(&png, 0, sizeof png);
  if (decode_png_mem(const_cast<uint8_t*>(input), inputSize, &png) != 0) {
    puts("decode png error ");
    return kDriverDecodeError;
  }
  // Only the first slot is used, because the writer is created with one layer.
  int layerQps[3] = {qps && qps[0] ? qps[0] : (png.iHasAlpha ? kPngQpAlpha : kPngQpOpaque), 0, 0};
  // The clock starts after decoding, so total_time counts only the container writing.
  const int64_t start = hGetTime();
  _ZolvexEncInitParam param = stillParam(png.iImageWidth, png.iImageHeight, level, scale, output, capacity, 1,
                                         png.iHasAlpha ? IMAGE_MODE_ALPHA : IMAGE_MODE_OPAQUE);
  zolvexEnc* writer = zolvexEncCreate(&param);
  _ZolvexInFrame frame = {png.pImageData, png.iHasAlpha ? RAW_FORMAT_RGBA : RAW_FORMAT_RGB, 0};
  const uint64_t result = zolvexEncodeImage(writer, &frame, layerQps, 0);
  // Freed only after zolvexEncodeImage returns, because the frame points at these pixels.
  free(png.pImageData);
  zolvexEncDestroy(writer);
  total_time += hGetTime() - start;
  return result;
}

uint64_t encode_jpeg_to_zolvex(const uint8_t* input, int inputSize, uint8_t* output, int capacity, int layers,
                               int* qps, float scale, int level) {
  // Three QP slots exist; any other layer count is refused before decoding.
  if (layers < 1 || layers > 3 || inputSize <= 0) return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
  uint8_t* data = const_cast<uint8_t*>(input);
  BitmapData bmp;
  memset(&bmp, 0, sizeof bmp);
  if (!decodeJpgData(data, (unsigned long)inputSize, &bmp, 1, 1, JPEG_CS_EXT_RGB)) {
    puts("decode jpeg error ");
    return kDriverDecodeError;
  }
  const int best = GetJpegDataBestQP(data, inputSize);
  // An APP1 segment holds at most 65535 bytes (its length field included).
  const size_t exifCapacity = inputSize < 65536 ? size_t(inputSize) : 65536;
  char* exif = static_cast<char*>(malloc(exifCapacity));
  if (!exif) {
    // Coding without it would drop the Exif block silently.
    puts("out of memory for the Exif block");
    destroyBitmap(&bmp);
    return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
  }
  const int exifLength = GetJpegDataExif(data, inputSize, exif);

  const int64_t start = hGetTime();
  _ZolvexEncInitParam param = stillParam(int(bmp.uWidth), int(bmp.uHeight), level, scale, output, capacity, layers,
                                         IMAGE_MODE_OPAQUE);
  zolvexEnc* writer = zolvexEncCreate(&param);
  int layerQps[3];
  jpegLayerQps(best, layers, qps, layerQps);
  // Written before any picture, because the writer refuses user data once pictures are coded; a
  // length of 0 or less skips the block.
  if (exifLength > 0)
    zolvexWriteAdditionalInfo(writer, output, capacity, reinterpret_cast<const uint8_t*>(exif), exifLength,
                              kUserDataTagExif);
  free(exif);
  _ZolvexInFrame frame = {bmp.pPixels, RAW_FORMAT_RGB, 0};
  const uint64_t result = zolvexEncodeImage(writer, &frame, layerQps, 0);
  zolvexEncDestroy(writer);
  total_time += hGetTime() - start;
  destroyBitmap(&bmp);
  return result;
}

uint64_t encode_gif_to_zolvex(const uint8_t* input, int inputSize, uint8_t* output, int capacity, int* qps,
                              int level) {
  GifDecoder* decoder = GifDecoderOpenStream(const_cast<uint8_t*>(input), inputSize);
  const int frameCount = GifDecoderGetFrameCount(decoder);
  // This path returns before any writer or canvas exists, so only the decoder is closed.
  if (!decoder || frameCount <= 0) {
    puts("decode gif error ");
    GifDecoderClose(decoder);
    return kDriverDecodeError;
  }
  const int width = GifDecoderGetWidth(decoder), height = GifDecoderGetHeight(decoder);
  const bool alpha = GifDecoderHasAlpha(decoder) != 0;
  _ZolvexEncInitParam param;
  memset(&param, 0, sizeof param);
  param.iWidth = width;
  param.iHeight = height;
  param.iLevel = level;
  // Animations are never scaled.
  param.fScale = 1.0f;
  param.bAnimation = 1;
  // The header announces this count; if fewer frames get coded, the result is refused after the
  // loop.
  param.iFrameCount = frameCount;
  param.pColorMap = GifDecoderGetGlobalColorMap(decoder);
  param.pOutBuf = output;
  param.iOutBufSize = capacity;
  param.iLayers = 1;
  param.eImageMode = alpha ? IMAGE_MODE_ANIM_ALPHA : IMAGE_MODE_ANIM;
  zolvexEnc* writer = zolvexEncCreate(&param);

  int frameQps[3] = {qps && qps[0] ? qps[0] : kGifQp, 0, 0};
  // The canvas size lies inside the limits the decoder checked.
  unsigned char* canvas = static_cast<unsigned char*>(malloc(size_t(width) * size_t(height) * (alpha ? 4 : 3)));
  // When the allocation fails the loop is skipped, and the function returns an error result after
  // cleanup.
  if (!canvas) puts("out of memory for the GIF canvas");
  stGifFrame frame = {width, height, canvas, 0};
  uint32_t lastStatus = ZOLVEX_STATUS_OK;
  uint32_t lastCount = 0;
  uint64_t sum = 0;
  int index = 0;
  while (canvas && GifDecoderDecodeFrame(decoder, &frame)) {
    // Delays are 16-bit in the file; the writer takes them signed.
    const int16_t delay = int16_t(frame.iDelay > 32767 ? 32767 : frame.iDelay);
    _ZolvexInFrame in = {canvas, alpha ? RAW_FORMAT_RGBA : RAW_FORMAT_RGB, delay};
    const uint64_t r = zolvexEncodeImage(writer, &in, frameQps, index);
    lastStatus = ZolvexResultStatus(r);
    lastCount = ZolvexResultCount(r);
    // A non-OK status or a count of zero or less stops the loop. With status 1 the count is the
    // total size the container needs, and it is kept for the result.
    if (lastStatus != ZOLVEX_STATUS_OK || int32_t(lastCount) <= 0) {
      puts("zolvex Encode error!");
      break;
    }
    sum += lastCount;
    ++index;
  }
  GifDecoderClose(decoder);
  zolvexEncDestroy(writer);
  free(canvas);

  // The checks run in this order: no canvas, buffer too small, frames missing, then a sum too
  // large. Any other status passes through with the bytes summed so far.
  if (!canvas) return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
  if (lastStatus == ZOLVEX_STATUS_BUFFER_TOO_SMALL) return ZolvexMakeResult(lastStatus, lastCount);
  if (lastStatus == ZOLVEX_STATUS_OK && index < frameCount) {
    // The frames stopped before the count the container header announces:
    // such a container would lack its end marker, so the file fails.
    puts("decode gif error ");
    return kDriverDecodeError;
  }
  // The count field holds 32 bits, so a larger sum is turned into an error instead of being
  // truncated.
  if (lastStatus == ZOLVEX_STATUS_OK && sum > 0x7FFFFFFF) return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
  return ZolvexMakeResult(lastStatus, uint32_t(sum));
}
