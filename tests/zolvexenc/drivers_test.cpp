// Per-format drivers at level 1 (x265): the container each one builds, the
// buffer-too-small contract that the caller's retry relies on, QP choice,
// time accounting, and decoding failures.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <zlib.h>

#include "addressSpaceCap.h"
#include "gifTestBuilder.h"
#include "jpegCodec.h"
#include "pngCodec.h"
#include "toolClock.h"
#include "zolvexDrivers.h"
#include "zolvexEnc.h"

using giftest::GifBuilder;
using giftest::Rgb;
using Bytes = std::vector<unsigned char>;

namespace {

const int kLevel = 1;

Bytes rgbPattern(int w, int h, int channels) {
  Bytes px(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(size_t(y) * w + x) * channels];
      p[0] = static_cast<unsigned char>(x * 4);
      p[1] = static_cast<unsigned char>(y * 5);
      p[2] = static_cast<unsigned char>((x + y) * 3);
      if (channels == 4) p[3] = static_cast<unsigned char>(x < w / 2 ? 255 : 0);
    }
  return px;
}

Bytes makePng(int w, int h, bool alpha) {
  Bytes px = rgbPattern(w, h, alpha ? 4 : 3);
  PngImageData pic = {w, h, 8, alpha ? 1 : 0, px.data()};
  Bytes buf(1 << 20);
  PngMemDest dest = {buf.data(), buf.size(), 0};
  EXPECT_EQ(encode_png_mem(&pic, &dest), 0);
  buf.resize(dest.uPos);
  return buf;
}

Bytes exifBlock() {
  Bytes b = {0x00, 0x1A, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  while (b.size() < 0x1A) b.push_back(static_cast<unsigned char>(b.size()));
  return b;
}

Bytes makeJpeg(int w, int h, bool withExif) {
  Bytes px = rgbPattern(w, h, 3);
  BitmapData bmp = {px.data(), uint64_t(w), uint64_t(h), 3, 3, uint64_t(w) * 3, JPEG_CS_RGB};
  unsigned char* out = nullptr;
  unsigned long length = 0;
  const Bytes exif = exifBlock();
  EXPECT_EQ(encodeBitmapToBufferWithExif(&bmp, &out, &length, 90, 0, withExif ? exif.data() : nullptr,
                                         withExif ? unsigned(exif.size()) : 0),
            1);
  Bytes jpg(out, out + length);
  free(out);
  return jpg;
}

Bytes makeGif(bool transparent, int frames) {
  const std::vector<Rgb> table = {{0, 0, 0}, {250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
  GifBuilder g(32, 24, table);
  for (int f = 0; f < frames; ++f) {
    std::vector<unsigned char> px(32 * 24);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i / 8 + size_t(f)) % 4);
    g.control(1, 4 + f, transparent ? 0 : -1).frame(0, 0, 32, 24, px);
  }
  return g.trailer().bytes();
}

enum class Format { Png, Jpeg, Gif };

uint64_t runDriver(Format f, const Bytes& in, Bytes* out, int layers, int* qps) {
  const int cap = int(out->size());
  switch (f) {
    case Format::Png:
      return encode_png_to_zolvex(in.data(), int(in.size()), out->data(), cap, layers, qps, 1.0f, kLevel);
    case Format::Jpeg:
      return encode_jpeg_to_zolvex(in.data(), int(in.size()), out->data(), cap, layers, qps, 1.0f, kLevel);
    default:
      return encode_gif_to_zolvex(in.data(), int(in.size()), out->data(), cap, qps, kLevel);
  }
}

// Picture blocks of a complete container: header lengths in order; checks
// the end marker and that the blocks fill the file exactly.
std::vector<int> pictureBlocks(const Bytes& c, size_t firstBlock) {
  std::vector<int> headers;
  size_t pos = firstBlock;
  while (pos + 2 <= c.size() && c[pos] == 0xE0 && c[pos + 1] == 0xFF) {
    const int headerLength = c[pos + 2];
    const uint32_t payload = c[pos + 3] | c[pos + 4] << 8 | c[pos + 5] << 16 | uint32_t(c[pos + 6]) << 24;
    headers.push_back(headerLength);
    pos += size_t(headerLength) + payload;
  }
  EXPECT_EQ(pos + 2, c.size()) << "end marker right after the last block";
  if (pos + 2 == c.size()) {
    EXPECT_TRUE(c[pos] == 0 && c[pos + 1] == 0);
  }
  return headers;
}

struct DriverCase {
  const char* name;
  Format format;
  Bytes input;
  int layers;
  unsigned flags;            // header byte 8
  size_t firstBlock;         // offset of the first picture block
  std::vector<int> headers;  // picture header lengths
};

TEST(Drivers, ContainersAndRetryContract) {
  const Bytes jpgExif = makeJpeg(48, 32, true);
  const Bytes exif = exifBlock();
  const DriverCase cases[] = {
      {"png opaque", Format::Png, makePng(40, 30, false), 1, 0x11, 21, {7}},
      {"png alpha", Format::Png, makePng(40, 30, true), 1, 0x31, 21, {7, 7}},
      {"jpeg three layers with Exif", Format::Jpeg, jpgExif, 3, 0x13, 21 + 4 + exif.size(), {7, 7, 7}},
      {"jpeg no Exif", Format::Jpeg, makeJpeg(48, 32, false), 1, 0x11, 21, {7}},
      {"gif opaque", Format::Gif, makeGif(false, 3), 1, 0x51, 21 + 4 + 12, {9, 9, 9}},
      {"gif transparent", Format::Gif, makeGif(true, 2), 1, 0x71, 21 + 4 + 12, {9, 9, 9, 9}},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    int qps[3] = {0, 0, 0};
    // Far too small: status 1 and a count above the capacity.
    Bytes small(64);
    const uint64_t first = runDriver(c.format, c.input, &small, c.layers, qps);
    ASSERT_EQ(ZolvexResultStatus(first), ZOLVEX_STATUS_BUFFER_TOO_SMALL);
    const uint32_t needed = ZolvexResultCount(first);
    ASSERT_GT(needed, small.size());
    // Twice the count always fits.
    Bytes out(size_t(needed) * 2);
    const uint64_t second = runDriver(c.format, c.input, &out, c.layers, qps);
    ASSERT_EQ(ZolvexResultStatus(second), ZOLVEX_STATUS_OK);
    const uint32_t size = ZolvexResultCount(second);
    ASSERT_GT(size, 21u);
    out.resize(size);
    EXPECT_EQ(0, memcmp(out.data(), "ZOLVEX", 6));
    EXPECT_EQ(out[8], c.flags);
    EXPECT_EQ(pictureBlocks(out, c.firstBlock), c.headers);
    if (c.format == Format::Gif) {
      EXPECT_EQ(out[21] | out[22] << 8, int(c.headers.size() / (c.flags & 0x20 ? 2 : 1)));
    }
    if (c.input == jpgExif) {  // the Exif block follows the header as user data 0x1000
      EXPECT_EQ(out[21] | out[22] << 8, 0x1000);
      EXPECT_EQ(size_t(out[23] | out[24] << 8), exif.size());
      EXPECT_EQ(0, memcmp(&out[25], exif.data(), exif.size()));
    }
  }
}

TEST(Drivers, JpegLayerQps) {
  struct Case {
    int best, layers, qps[3], want[3];
  };
  const Case cases[] = {
      {27, 1, {0, 0, 0}, {27, 0, 0}},   {27, 2, {0, 0, 0}, {33, 27, 0}}, {27, 3, {0, 0, 0}, {39, 33, 27}},
      {28, 2, {0, 30, 0}, {34, 30, 0}}, {32, 3, {20, 0, 22}, {20, 38, 22}},
  };
  for (const Case& c : cases) {
    int got[3];
    jpegLayerQps(c.best, c.layers, c.qps, got);
    EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(c.want, c.want + 3)) << c.best << "/" << c.layers;
  }
}

TEST(Drivers, EncodingTimeCountsPngAndJpegOnly) {
  int qps[3] = {0, 0, 0};
  Bytes out(1 << 20);
  const int64_t before = total_time;
  ASSERT_EQ(ZolvexResultStatus(runDriver(Format::Gif, makeGif(false, 2), &out, 1, qps)), 0u);
  EXPECT_EQ(total_time, before);
  ASSERT_EQ(ZolvexResultStatus(runDriver(Format::Png, makePng(64, 64, false), &out, 1, qps)), 0u);
  EXPECT_GT(total_time, before);
}

TEST(Drivers, FailuresAreReported) {
  int qps[3] = {0, 0, 0};
  Bytes out(1 << 20);
  Bytes garbage(200, 0x5A);
  EXPECT_EQ(runDriver(Format::Png, garbage, &out, 1, qps), kDriverDecodeError);
  EXPECT_EQ(runDriver(Format::Jpeg, garbage, &out, 1, qps), kDriverDecodeError);
  EXPECT_EQ(runDriver(Format::Gif, garbage, &out, 1, qps), kDriverDecodeError);
  // A GIF screen without frames, and one whose frames stop before the
  // counted number (background colour beyond the table at frame 2).
  const std::vector<Rgb> table = {{0, 0, 0}, {255, 0, 0}};
  EXPECT_EQ(runDriver(Format::Gif, GifBuilder(16, 16, table).trailer().bytes(), &out, 1, qps), kDriverDecodeError);
  GifBuilder stops(16, 16, table, 99);
  stops.control(2, 5).frame(0, 0, 16, 16, std::vector<unsigned char>(256, 1));
  stops.control(1, 5).frame(0, 0, 16, 16, std::vector<unsigned char>(256, 0)).trailer();
  EXPECT_EQ(runDriver(Format::Gif, stops.bytes(), &out, 1, qps), kDriverDecodeError);
  // Layer counts outside 1..3 never reach the three-entry QP arrays.
  const Bytes jpg = makeJpeg(32, 32, false);
  EXPECT_EQ(ZolvexResultStatus(runDriver(Format::Jpeg, jpg, &out, 4, qps)), ZOLVEX_STATUS_ERROR);
  EXPECT_EQ(ZolvexResultStatus(runDriver(Format::Jpeg, jpg, &out, 0, qps)), ZOLVEX_STATUS_ERROR);
}

// When the own encoder's Init fails (here for want of memory, in a child
// process whose address space is capped), the writer is not made: the
// encoder library reports its own failure and the writer adds nothing, as
// "create encoder failed" is only for an adapter object that cannot be
// made.
TEST(Drivers, WriterWhoseEncoderDoesNotStartSaysNothing) {
  if (kAddressSpaceCapUnusable) GTEST_SKIP() << "an address-space limit does not combine with a sanitizer";
  const CappedRun run = runUnderAddressSpaceCap(32 << 20, [] {
    Bytes out(1 << 20);
    _ZolvexEncInitParam p;
    memset(&p, 0, sizeof p);
    p.iWidth = 16384;
    p.iHeight = 8192;
    p.iLevel = 0;
    p.fScale = 1.0f;
    p.pOutBuf = out.data();
    p.iOutBufSize = int(out.size());
    p.iLayers = 1;
    p.eImageMode = IMAGE_MODE_OPAQUE;
    return zolvexEncCreate(&p) ? 11 : 0;
  });
  EXPECT_EQ(run.exitCode, 0) << "the writer was made under the limit";
  EXPECT_NE(run.printed.find("ERROR: "), std::string::npos) << "no report from the encoder library: " << run.printed;
  EXPECT_EQ(run.printed.find("create encoder failed"), std::string::npos) << run.printed;
}

// A copy of a PNG with another size in its header (CRC made anew).
Bytes pngResized(Bytes png, uint32_t w, uint32_t h) {
  const uint32_t side[2] = {w, h};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) png[16 + 4 * i + b] = static_cast<unsigned char>(side[i] >> (24 - 8 * b));
  const uint32_t crc = uint32_t(crc32(0, &png[12], 17));
  for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<unsigned char>(crc >> (24 - 8 * b));
  return png;
}

// A copy of a baseline JPEG with another size in its frame header.
Bytes jpegResized(Bytes jpg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = static_cast<unsigned char>(h >> 8);
      jpg[i + 6] = static_cast<unsigned char>(h);
      jpg[i + 7] = static_cast<unsigned char>(w >> 8);
      jpg[i + 8] = static_cast<unsigned char>(w);
      break;
    }
  return jpg;
}

// A picture that the limits allow but the memory left does not hold fails
// its file with a message saying so, in every format.
TEST(Drivers, APictureTooLargeForTheMemoryLeftFailsWithAMessage) {
  if (kAddressSpaceCapUnusable) GTEST_SKIP() << "an address-space limit does not combine with a sanitizer";
  const std::vector<Rgb> table = {{0, 0, 0}, {255, 0, 0}};
  const struct Case {
    const char* name;
    Format format;
    Bytes input;
    const char* said;
  } cases[] = {
      {"png", Format::Png, pngResized(makePng(40, 30, false), 16384, 8192),
       "error (png): could not allocate enough memory to store the picture\ndecode png error \n"},
      {"jpeg", Format::Jpeg, jpegResized(makeJpeg(48, 32, false), 16384, 8192),
       "error (jpeg): could not allocate enough memory to store the picture\ndecode jpeg error \n"},
      {"gif", Format::Gif,
       GifBuilder(16384, 8192, table).frame(0, 0, 2, 2, std::vector<unsigned char>(4, 1)).trailer().bytes(),
       "error (gif): could not allocate enough memory to store the picture\ndecode gif error \n"},
  };
  for (const Case& c : cases) {
    const CappedRun run = runUnderAddressSpaceCap(32 << 20, [&] {
      int qps[3] = {0, 0, 0};
      Bytes out(1 << 20);
      return runDriver(c.format, c.input, &out, 1, qps) == kDriverDecodeError ? 0 : 12;
    });
    EXPECT_EQ(run.exitCode, 0) << c.name;
    EXPECT_EQ(run.printed, c.said) << c.name;
  }
}

}  // namespace
