// Every frame of a GIF file as the project's decoder composites it, for the
// tests of the GIF decoder and encoder.
#pragma once

#include <utility>
#include <vector>

#include "GifDecoder.h"
#include "inputTestSupport.h"

namespace inputtest {

struct DecodedGif {
  bool opened = false;
  int width = 0, height = 0, frameCount = 0, hasAlpha = 0;
  std::vector<Bytes> frames;  // composited canvases: RGB, or RGBA when the file uses transparency
  std::vector<int> delays;
  std::vector<std::pair<int, int>> frameSizes;  // width and height the decoder gave each frame
};

// Decodes frames until the decoder stops or `maxFrames` are kept.
inline DecodedGif decodeGifFrames(Bytes data, size_t maxFrames) {
  DecodedGif d;
  GifDecoder* dec = GifDecoderOpenStream(data.data(), int(data.size()));
  if (!dec) return d;
  d.opened = true;
  d.width = GifDecoderGetWidth(dec);
  d.height = GifDecoderGetHeight(dec);
  d.frameCount = GifDecoderGetFrameCount(dec);
  d.hasAlpha = GifDecoderHasAlpha(dec);
  Bytes canvas(size_t(d.width) * d.height * (d.hasAlpha ? 4 : 3));
  stGifFrame frame = {0, 0, canvas.data(), 0};
  while (GifDecoderDecodeFrame(dec, &frame)) {
    d.frameSizes.emplace_back(frame.iWidth, frame.iHeight);
    d.frames.push_back(canvas);
    d.delays.push_back(frame.iDelay);
    if (d.frames.size() >= maxFrames) break;
  }
  GifDecoderClose(dec);
  return d;
}

}  // namespace inputtest
