// GIF encoding speed: one 640x480 frame per iteration, quantised and
// written into memory, RGB and RGBA, with and without a colour table.
#include <benchmark/benchmark.h>

#include <vector>

#include "GifEncoder.h"

namespace {

const int kWidth = 640, kHeight = 480;

// Red rises along x and green along y, blue follows x + y shifted by phase, and alpha cuts 16x16
// cells: the cell at x, y < 16 gives (0 + 0) % 7 == 0, so alpha 0.
std::vector<unsigned char> smoothFrame(int bpp, int phase) {
  std::vector<unsigned char> px(size_t(kWidth) * kHeight * bpp);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &px[(size_t(y) * kWidth + x) * bpp];
      p[0] = static_cast<unsigned char>((x * 255) / (kWidth - 1));
      p[1] = static_cast<unsigned char>((y * 255) / (kHeight - 1));
      // The divisor grows with phase along with the numerator, so the largest value, (1118 +
      // phase) * 255 / (1120 + phase), stays below 255.
      p[2] = static_cast<unsigned char>(((x + y + phase) * 255) / (kWidth + kHeight + phase));
      if (bpp == 4) p[3] = (x / 16 + y / 16) % 7 ? 255 : 0;
    }
  return px;
}

void BM_GifEncodeFrame(benchmark::State& state) {
  const int alpha = int(state.range(0));
  const bool withTable = state.range(1) != 0;
  std::vector<unsigned char> colours;
  for (int i = 0; i < 256; ++i)
    colours.insert(colours.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                                   static_cast<unsigned char>((i * 7) & 255)});
  // The table has 256 colours of three bytes each, built from i, 255 - i and i * 7.
  stColorMapObject table = {256, 8, false, colours.data()};
  // Two frames of different phase alternate by n & 1, so consecutive frames differ.
  std::vector<unsigned char> frames[2] = {smoothFrame(alpha ? 4 : 3, 0), smoothFrame(alpha ? 4 : 3, 300)};
  // The output buffer is 64 MiB; when a frame does not fit, the loop reopens the stream over the
  // same memory.
  std::vector<unsigned char> out(64u << 20);
  GifEncoder* enc = GifEncoderOpenStream(out.data(), int(out.size()), kWidth, kHeight, alpha,
                                         withTable ? &table : nullptr, 0);
  if (!enc) {
    state.SkipWithError("open failed");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    stGifFrame f = {kWidth, kHeight, frames[n & 1].data(), 4};
    if (!GifEncoderEncodeFrame(enc, &f)) {
      // The buffer is full: start a new file.
      GifEncoderClose(enc);
      enc = GifEncoderOpenStream(out.data(), int(out.size()), kWidth, kHeight, alpha, withTable ? &table : nullptr, 0);
      if (!enc) break;
    }
    ++n;
  }
  GifEncoderClose(enc);
  // kIsRate divides the megapixel total by the elapsed time, which gives megapixels per second.
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}
// The three registered cases are RGB and RGBA without a table and RGB with a table.
BENCHMARK(BM_GifEncodeFrame)
    ->ArgNames({"alpha", "table"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
