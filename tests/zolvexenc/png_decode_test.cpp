// PNG input: every colour type and bit depth against ImageMagick's own
// decoding, and clean failure on damaged or oversized files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "addressSpaceCap.h"
#include "inputTestSupport.h"
#include "pngCodec.h"

using namespace inputtest;

namespace {

// 37 is not a multiple of 8, so 1-, 2- and 4-bit greyscale rows end in a partly used byte.
const int kW = 37, kH = 23;

// Source pixels handed to ImageMagick as raw samples: a colour ramp with
// an alpha pattern holding 0, 255 and values between.
Bytes sourceRgba16() {
  // Writes 8 bytes per pixel, as four 16-bit big-endian samples. The shifts keep only the low 16
  // bits, so a larger value wraps; for example, x ^ y = 33 gives 66,370. Alpha is 0 where x % 5 ==
  // 0 and 65535 where x % 5 == 1; otherwise it is x*1500 + y*500, e.g. 3000 at x = 2, y = 0.
  Bytes raw;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned v[4] = {unsigned(x * 1771 + y * 3), unsigned(y * 2849 + x * 11), unsigned((x ^ y) * 2011 + 7),
                             (x % 5 == 0) ? 0u : (x % 5 == 1) ? 65535u : unsigned(x * 1500 + y * 500)};
      for (unsigned s : v) {
        raw.push_back(static_cast<unsigned char>((s >> 8) & 255));
        raw.push_back(static_cast<unsigned char>(s & 255));
      }
    }
  return raw;
}

struct PngCase {
  const char* name;
  const char* options;  // ImageMagick options between the raw source and the output
  int colorType;        // expected in the written IHDR
  int bitDepth;
  bool interlaced;
  int hasAlpha;         // what the decoder must report
};

class PngMatchesImageMagick : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngMatchesImageMagick, SamePixels) {
  const PngCase& c = GetParam();
  // The static local runs the lambda once per test process, so every case reads the same raw
  // source file.
  static const bool sourceMade = [] {
    writeFile(scratch("src16.rgba"), sourceRgba16());
    return true;
  }();
  (void)sourceMade;
  const std::string png = scratch(std::string(c.name) + ".png");
  // The raw source is read as 37x23 16-bit RGBA. The case's options, plus the format prefix before
  // the output path, choose the PNG colour type and depth.
  ASSERT_TRUE(run("convert -size " + std::to_string(kW) + "x" + std::to_string(kH) + " -depth 16 rgba:" +
                  scratch("src16.rgba") + " " + c.options + png));
  Bytes data = readFile(png);
  ASSERT_GT(data.size(), 33u);
  // The file really has the colour type, depth and interlacing of the case.
  ASSERT_EQ(data[24], c.bitDepth) << "bit depth";
  ASSERT_EQ(data[25], c.colorType) << "colour type";
  ASSERT_EQ(data[28] != 0, c.interlaced) << "interlace";

  // ImageMagick's own decoding, reduced to 8-bit RGBA at 4 bytes per pixel, is the reference.
  const Bytes ref = capture("convert " + png + " -depth 8 rgba:-");
  ASSERT_EQ(ref.size(), size_t(kW) * kH * 4);

  PngImageData out = {};
  ASSERT_EQ(decode_png_mem(data.data(), int(data.size()), &out), 0);
  EXPECT_EQ(out.iImageWidth, kW);
  EXPECT_EQ(out.iImageHeight, kH);
  // The decoder reports 8 bits per sample for every case, including the 1-, 2-, 4- and 16-bit
  // files.
  EXPECT_EQ(out.iBitDepth, 8);
  EXPECT_EQ(out.iHasAlpha, c.hasAlpha);
  // Decoder output is packed at 4 bytes per pixel with alpha and 3 without, while the reference
  // always has 4. A missing alpha channel is compared as 255.
  const int bpp = out.iHasAlpha ? 4 : 3;
  size_t mismatches = 0;
  for (int i = 0; i < kW * kH; ++i) {
    for (int ch = 0; ch < 3; ++ch) mismatches += out.pImageData[i * bpp + ch] != ref[i * 4 + ch];
    const unsigned char alpha = out.iHasAlpha ? out.pImageData[i * 4 + 3] : 255;
    mismatches += alpha != ref[i * 4 + 3];
  }
  EXPECT_EQ(mismatches, 0u);
  // The pixel buffer belongs to the caller and is released with free.
  free(out.pImageData);
}

// The last argument names each instance after its case, e.g. grey2.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngMatchesImageMagick,
    ::testing::Values(
        PngCase{"rgba8", "-depth 8 PNG32:", 6, 8, false, 1},
        PngCase{"rgb8", "-alpha off -depth 8 PNG24:", 2, 8, false, 0},
        PngCase{"rgba16", "PNG64:", 6, 16, false, 1},
        PngCase{"rgb16", "-alpha off PNG48:", 2, 16, false, 0},
        PngCase{"palette", "-alpha off -colors 50 PNG8:", 3, 8, false, 0},
        PngCase{"paletteTrns", "-channel A -threshold 50% +channel -colors 30 PNG8:", 3, 8, false, 1},
        PngCase{"grey8", "-alpha off -colorspace gray -depth 8 -define png:color-type=0 -define png:bit-depth=8 PNG:",
                0, 8, false, 0},
        PngCase{"grey4", "-alpha off -colorspace gray -depth 4 -define png:color-type=0 -define png:bit-depth=4 PNG:",
                0, 4, false, 0},
        PngCase{"grey2", "-alpha off -colorspace gray -depth 2 -define png:color-type=0 -define png:bit-depth=2 PNG:",
                0, 2, false, 0},
        PngCase{"grey1", "-alpha off -colorspace gray -threshold 50% -define png:color-type=0 -define png:bit-depth=1 PNG:",
                0, 1, false, 0},
        PngCase{"grey16", "-alpha off -colorspace gray -define png:color-type=0 -define png:bit-depth=16 PNG:", 0, 16,
                false, 0},
        PngCase{"greyAlpha", "-colorspace gray -depth 8 -define png:color-type=4 PNG:", 4, 8, false, 1},
        PngCase{"interlacedRgba", "-depth 8 -interlace PNG PNG32:", 6, 8, true, 1},
        PngCase{"interlacedPalette", "-alpha off -colors 20 -interlace PNG PNG8:", 3, 8, true, 0},
        PngCase{"interlacedGrey2",
                "-alpha off -colorspace gray -depth 2 -interlace PNG -define png:color-type=0 -define png:bit-depth=2 PNG:",
                0, 2, true, 0}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// A hand-made PNG: IHDR, one IDAT of the given raw scanlines, IEND.
void putU32(Bytes* b, uint32_t v) {
  // Most significant byte first, as PNG stores integers.
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<unsigned char>(v >> s));
}

void putChunk(Bytes* png, const char* type, const Bytes& body) {
  putU32(png, uint32_t(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png->insert(png->end(), typed.begin(), typed.end());
  // The CRC covers the type and body but not the length field.
  putU32(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// IHDR gets compression, filter and interlace all 0, so each row in scanlines must start with its
// own filter-type byte. compress wraps the rows in a zlib stream, as IDAT requires.
Bytes makePng(uint32_t w, uint32_t h, int depth, int colorType, const Bytes& scanlines, const Bytes& trns = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  putU32(&ihdr, w);
  putU32(&ihdr, h);
  ihdr.push_back(static_cast<unsigned char>(depth));
  ihdr.push_back(static_cast<unsigned char>(colorType));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  putChunk(&png, "IHDR", ihdr);
  if (!trns.empty()) putChunk(&png, "tRNS", trns);
  uLongf packedSize = compressBound(uLong(scanlines.size()));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, scanlines.data(), uLong(scanlines.size()));
  packed.resize(packedSize);
  putChunk(&png, "IDAT", packed);
  putChunk(&png, "IEND", {});
  return png;
}

TEST(PngDecode, GreyWithTransparentColourBecomesAlpha) {
  // 4x1 grey, 8 bits, tRNS naming grey 77.
  const Bytes rows = {0, 10, 77, 200, 77};
  // Each row opens with filter byte 0 (None) before its samples. The grey tRNS body is one 16-bit
  // big-endian value, here 77.
  Bytes png = makePng(4, 1, 8, 0, rows, {0, 77});
  PngImageData out = {};
  ASSERT_EQ(decode_png_mem(png.data(), int(png.size()), &out), 0);
  ASSERT_EQ(out.iHasAlpha, 1);
  // Every grey g becomes g, g, g, 255, except the transparent grey 77, which gets alpha 0.
  const unsigned char want[16] = {10, 10, 10, 255, 77, 77, 77, 0, 200, 200, 200, 255, 77, 77, 77, 0};
  EXPECT_EQ(0, memcmp(out.pImageData, want, 16));
  free(out.pImageData);
}

TEST(PngDecode, DamagedOrOversizedFilesFail) {
  // Builds 8 rows, each a 0 filter byte and 8*3 RGB bytes, for an 8x8 colour type 2 picture.
  Bytes rows;
  for (int y = 0; y < 8; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 8 * 3; ++x) rows.push_back(static_cast<unsigned char>(x * y));
  }
  const Bytes good = makePng(8, 8, 8, 2, rows);
  Bytes badCrc = good;
  badCrc[29] ^= 1;  // last byte of the IHDR CRC
  Bytes badSig = good;
  badSig[6] = 0;  // the first four signature bytes still match
  struct Case {
    const char* what;
    Bytes data;
  };
  // Dropping 20 bytes removes the 12-byte IEND and the last 8 bytes of IDAT, its CRC and four data
  // bytes. Keeping 33 bytes leaves only the signature and IHDR. 16000 * 16000 = 256,000,000
  // exceeds 2^27 = 134,217,728, although each side stays within 16384. The 8x64 case declares 64
  // rows while the stream holds 8, and PNG defines no colour type 5.
  const Case cases[] = {
      {"truncated inside the image data", Bytes(good.begin(), good.end() - 20)},
      {"truncated after the header", Bytes(good.begin(), good.begin() + 33)},
      {"bad IHDR CRC", badCrc},
      {"bad signature tail", badSig},
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a'}},
      {"three bytes", Bytes{0x89, 'P', 'N'}},
      {"width above 16384", makePng(20000, 1, 8, 2, rows)},
      {"height above 16384", makePng(1, 16385, 8, 2, rows)},
      {"area above 2^27 pixels", makePng(16000, 16000, 8, 2, rows)},
      {"zero width", makePng(0, 8, 8, 2, rows)},
      {"too little image data", makePng(8, 64, 8, 2, rows)},
      {"bad colour type", makePng(8, 8, 8, 5, rows)},
  };
  for (const Case& c : cases) {
    Bytes data = c.data;
    PngImageData out = {};
    EXPECT_EQ(decode_png_mem(data.data(), int(data.size()), &out), 1) << c.what;
    // On failure the pixel pointer stays null, so the loop has nothing to free.
    EXPECT_EQ(out.pImageData, nullptr) << c.what;
  }
  Bytes ok = good;
  PngImageData out = {};
  EXPECT_EQ(decode_png_mem(ok.data(), int(ok.size()), &out), 0);
  free(out.pImageData);
  // A null data pointer also returns 1.
  EXPECT_EQ(decode_png_mem(nullptr, 100, &out), 1);
}

// The file form prints its out-of-memory message when the picture's
// buffer cannot be allocated: a 16384 x 8192 RGBA header (512 MiB of
// pixels) decoded in a child process whose address space is capped.
TEST(PngDecode, FileFormReportsMissingMemory) {
  if (kAddressSpaceCapUnusable) GTEST_SKIP() << "an address-space limit does not combine with a sanitizer";
  const std::string path = scratch("huge_header.png");
  // 16384 * 8192 = 2^27 pixels sits exactly at the area limit, so the header passes. At 4 bytes
  // each that is 512 MiB, while only 64 zero bytes of image data follow.
  writeFile(path, makePng(16384, 8192, 8, 6, Bytes(64, 0)));
  // Runs the decode in a child limited to 32 << 20 = 32 MiB of address space. The child exits 0
  // only when decode_png returns 1 and leaves the pointer null, and 11 otherwise.
  const CappedRun run = runUnderAddressSpaceCap(32 << 20, [&] {
    PngImageData out = {};
    const int result = decode_png(path.c_str(), &out);
    return result == 1 && out.pImageData == nullptr ? 0 : 11;
  });
  ASSERT_NE(run.exitCode, -1);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.printed, "error (png): could not allocate enough memory to store the picture\n");

  // Without the cap the same file fails on its missing image data, silently.
  PngImageData out = {};
  // Stdout is captured to show that this failure prints nothing.
  testing::internal::CaptureStdout();
  EXPECT_EQ(decode_png(path.c_str(), &out), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PngWriters, RoundTripAndRefuseWhatDoesNotFit) {
  // The 19x7 RGBA buffer is 532 bytes, byte i holding i * 13 mod 256.
  Bytes rgba(19 * 7 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 13);
  for (int alpha = 0; alpha < 2; ++alpha) {
    // With alpha 0 the writer takes 3 bytes per pixel from the same buffer. Only the first 19*7*3
    // = 399 bytes take part and are compared after decoding.
    PngImageData pic = {19, 7, 8, alpha, rgba.data()};
    Bytes buf(4096);
    // uPos starts at 0 and reports how many bytes encode_png_mem wrote into the 4096-byte buffer.
    PngMemDest dest = {buf.data(), buf.size(), 0};
    ASSERT_EQ(encode_png_mem(&pic, &dest), 0);
    ASSERT_GT(dest.uPos, 8u);
    Bytes png(buf.begin(), buf.begin() + long(dest.uPos));
    PngImageData back = {};
    ASSERT_EQ(decode_png_mem(png.data(), int(png.size()), &back), 0);
    EXPECT_EQ(back.iHasAlpha, alpha);
    EXPECT_EQ(0, memcmp(back.pImageData, rgba.data(), size_t(19 * 7 * (alpha ? 4 : 3))));
    free(back.pImageData);

    const std::string path = scratch("written" + std::to_string(alpha) + ".png");
    ASSERT_EQ(encode_png(path.c_str(), &pic), 0);
    PngImageData fromFile = {};
    ASSERT_EQ(decode_png(path.c_str(), &fromFile), 0);
    EXPECT_EQ(0, memcmp(fromFile.pImageData, rgba.data(), size_t(19 * 7 * (alpha ? 4 : 3))));
    free(fromFile.pImageData);
    // ImageMagick must also read the written file as a full 19x7 picture, 532 RGBA bytes.
    EXPECT_EQ(capture("convert " + path + " -depth 8 rgba:-").size(), size_t(19 * 7 * 4));

    // A buffer too small for the PNG is an error, not a cut file.
    Bytes small(40);
    PngMemDest tight = {small.data(), small.size(), 0};
    // 40 bytes cannot hold the PNG, so the writer returns -1.
    EXPECT_EQ(encode_png_mem(&pic, &tight), -1);
  }
  PngImageData pic = {19, 7, 8, 1, rgba.data()};
  PngMemDest none = {nullptr, 100, 0};
  EXPECT_EQ(encode_png_mem(&pic, &none), -1);
  // A path that cannot be opened gives -1 for writing and reading alike, unlike the 1 returned for
  // damaged content.
  EXPECT_EQ(encode_png("/nonexistent-dir/x.png", &pic), -1);
  PngImageData out = {};
  EXPECT_EQ(decode_png(scratch("missing.png").c_str(), &out), -1);
}

}  // namespace
