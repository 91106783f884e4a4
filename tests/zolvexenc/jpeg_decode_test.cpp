// JPEG input: decoding against djpeg, the quality estimate and its QP,
// Exif extraction, and clean failure on damaged or oversized streams.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "imageUtil.h"
#include "inputTestSupport.h"
#include "jpegCodec.h"
#include "jpegHeaderParser.h"

using namespace inputtest;

namespace {

// Decodes with our reader; empty on failure.
Bytes decodeRgb(Bytes data, int* w, int* h) {
  // Zero-initialised so that pPixels starts null; the failure branch below can then tell whether
  // decodeJpgData left a buffer behind.
  BitmapData bmp = {};
  if (!decodeJpgData(data.data(), data.size(), &bmp, 1, 1, JPEG_CS_EXT_RGB)) {
    EXPECT_EQ(bmp.pPixels, nullptr) << "a failed decode leaves no buffer behind";
    return {};
  }
  // RGB output must have three components and rows packed with no padding, so the stride times
  // height copy below covers exactly the pixels; a 37-pixel-wide picture gives a stride of 111.
  EXPECT_EQ(bmp.iComponents, 3);
  EXPECT_EQ(bmp.uStride, bmp.uWidth * 3);
  *w = int(bmp.uWidth);
  *h = int(bmp.uHeight);
  // Copied out before destroyBitmap releases the decoder's buffer.
  Bytes out(bmp.pPixels, bmp.pPixels + bmp.uStride * bmp.uHeight);
  destroyBitmap(&bmp);
  return out;
}

// A JPEG made by cjpeg from the test picture with extra options.
Bytes makeJpeg(const std::string& name, int w, int h, const std::string& options) {
  const std::string ppm = scratch(name + ".ppm"), jpg = scratch(name + ".jpg");
  writeTestPpm(ppm, w, h);
  // The options go to the shell unquoted, so a string such as "-quality 95 -sample 1x1" splits
  // into separate arguments.
  EXPECT_TRUE(run("cjpeg " + options + " -outfile " + jpg + " " + ppm)) << "cjpeg " << options;
  return readFile(jpg);
}

struct DjpegCase {
  const char* name;
  int width, height;
  const char* cjpegOptions;
};

class JpegMatchesDjpeg : public ::testing::TestWithParam<DjpegCase> {};

// The reference is djpeg run on the very file makeJpeg wrote, found again through the same scratch
// name plus ".jpg".
TEST_P(JpegMatchesDjpeg, ByteForByte) {
  const DjpegCase& c = GetParam();
  const Bytes jpg = makeJpeg(c.name, c.width, c.height, c.cjpegOptions);
  ASSERT_FALSE(jpg.empty());
  int rw = 0, rh = 0, channels = 0;
  const Bytes ref = netpbmPixels(capture("djpeg -ppm " + scratch(std::string(c.name) + ".jpg")), &rw, &rh, &channels);
  ASSERT_FALSE(ref.empty());
  int w = 0, h = 0;
  const Bytes got = decodeRgb(jpg, &w, &h);
  ASSERT_EQ(w, rw);
  ASSERT_EQ(h, rh);
  if (channels == 3) {
    EXPECT_TRUE(got == ref);
  } else {  // greyscale: djpeg writes one sample, we write it three times
    // A greyscale reference holds one sample per pixel, so a 45x31 picture gives 1395 reference
    // bytes against 4185 of ours.
    ASSERT_EQ(got.size(), ref.size() * 3);
    for (size_t i = 0; i < ref.size(); ++i)
      ASSERT_TRUE(got[3 * i] == ref[i] && got[3 * i + 1] == ref[i] && got[3 * i + 2] == ref[i]) << i;
  }
}

// The lambda names each instance after its case, so case names must be unique and valid as
// test-name characters.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegMatchesDjpeg,
    ::testing::Values(DjpegCase{"colour420", 64, 48, "-quality 85"},
                      DjpegCase{"colour444odd", 37, 23, "-quality 95 -sample 1x1"},
                      DjpegCase{"progressive", 50, 40, "-quality 80 -progressive"},
                      DjpegCase{"restart", 80, 64, "-quality 70 -restart 1"},
                      DjpegCase{"grey", 45, 31, "-quality 90 -grayscale"}),
    [](const ::testing::TestParamInfo<DjpegCase>& info) { return std::string(info.param.name); });

// Quality of files made by cjpeg -quality Q, and the QP the tool picks.
TEST(JpegQuality, CjpegQualitiesGiveTheirBands) {
  struct Case {
    int cjpegQuality;
    float quality;
    int qp;
  };
  const Case cases[] = {{50, 50.0f, 32}, {75, 74.75f, 28}, {90, 90.06f, 27}, {65, 65.01f, 29}, {60, 59.94f, 31},
                        {100, 100.0f, 27}};
  for (const Case& c : cases) {
    // Each quality gets its own scratch name ("q50", "q75", ...), so the files do not overwrite
    // one another.
    Bytes jpg = makeJpeg("q" + std::to_string(c.cjpegQuality), 32, 32, "-quality " + std::to_string(c.cjpegQuality));
    ASSERT_FALSE(jpg.empty());
    EXPECT_NEAR(jpeg_parser_get_quality_factor(jpg.data(), unsigned(jpg.size())), c.quality, 0.01f)
        << "cjpeg -quality " << c.cjpegQuality;
    EXPECT_EQ(GetJpegDataBestQP(jpg.data(), int(jpg.size())), c.qp) << "cjpeg -quality " << c.cjpegQuality;
  }
}

// Hand-built marker sequences for the header parser.
Bytes dqt8(unsigned id, unsigned value) {
  // Length 67 counts the two length bytes, the precision/id byte and 64 one-byte entries; an id
  // below 16 leaves the precision nibble at 0 (8-bit).
  Bytes b = {0xFF, 0xDB, 0x00, 67, static_cast<unsigned char>(id)};
  b.insert(b.end(), 64, static_cast<unsigned char>(value));
  return b;
}

// Parts are appended after SOI in the order given, so a case can put a DQT before or after the
// scan.
Bytes withSoi(std::initializer_list<Bytes> parts) {
  Bytes b = {0xFF, 0xD8};
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// An SOS whose length is 2 carries no payload; it is only there to mark where the scan begins.
const Bytes kSos = {0xFF, 0xDA, 0x00, 0x02};

TEST(JpegQuality, HeaderParserCases) {
  // Length 131 is 2 + 1 + 64 two-byte entries; 0x10 puts precision 1 in the high nibble and table
  // 0 in the low one.
  Bytes dqt16 = {0xFF, 0xDB, 0x00, 131, 0x10};  // precision 1, table 0
  for (int i = 0; i < 64; ++i) {
    dqt16.push_back(0x00);
    dqt16.push_back(0x01);  // big-endian 1 (little-endian reading would give 256)
  }
  struct Case {
    const char* what;
    Bytes data;
    int qp;
  };
  // These cases expect 27 for an all-ones luma table, 32 when the headers parse but table 0 never
  // gets filled, and 28 when the marker structure itself is malformed.
  const Case cases[] = {
      {"all-ones table: quality 100", withSoi({dqt8(0, 1), kSos}), 27},
      {"16-bit all-ones table read big-endian", withSoi({dqt16, kSos}), 27},
      {"only chroma table: table 0 all zero", withSoi({dqt8(1, 10), kSos}), 32},
      {"no DQT before the scan", withSoi({kSos, dqt8(0, 1)}), 32},
      {"not starting with FF D8", Bytes{0x00, 0xD8, 0xFF, 0xDB}, 28},
      {"table id 3 is refused", withSoi({dqt8(3, 1), kSos}), 28},
      {"segment length runs past the data", withSoi({Bytes{0xFF, 0xDB, 0x7F, 0xFF, 0x00, 1, 1}}), 28},
      {"data ends inside a marker", Bytes{0xFF, 0xD8, 0xFF}, 28},
      {"garbage where a marker belongs", withSoi({Bytes{0x12, 0x34}, dqt8(0, 1)}), 28},
  };
  for (const Case& c : cases) {
    // An exact-size heap copy, so the sanitizer sees any read past the end.
    Bytes copy = c.data;
    EXPECT_EQ(GetJpegDataBestQP(copy.data(), int(copy.size())), c.qp) << c.what;
  }
}

TEST(JpegQuality, LevelFormShiftsTheBands) {
  const Bytes q90 = makeJpeg("lvl90", 16, 16, "-quality 90");
  const Bytes q50 = makeJpeg("lvl50", 16, 16, "-quality 50");
  const Bytes none = withSoi({kSos});
  Bytes bad = {0x00, 0x00, 0x00, 0x00};
  struct Case {
    const Bytes* data;
    QUALITY_LEVEL level;
    int qp;
  };
  // Against the medium result, LOW adds 2 and HIGH takes 2 away: q90 gives 29/27/25, the
  // unreadable data 30/26 around 28, and the scan-only stream 34 from 32; an unknown level 7 gives
  // the medium value 27.
  const Case cases[] = {{&q90, QUALITY_LEVEL_LOW, 29},    {&q90, QUALITY_LEVEL_MEDIUM, 27}, {&q90, QUALITY_LEVEL_HIGH, 25},
                        {&q50, QUALITY_LEVEL_LOW, 34},    {&q50, QUALITY_LEVEL_HIGH, 30},   {&bad, QUALITY_LEVEL_LOW, 30},
                        {&bad, QUALITY_LEVEL_HIGH, 26},   {&none, QUALITY_LEVEL_LOW, 34},
                        {&q90, QUALITY_LEVEL(7), 27}};
  for (const Case& c : cases)
    EXPECT_EQ(GetJpegDataBestQP(c.data->data(), unsigned(c.data->size()), c.level), c.qp) << int(c.level);
}

// An Exif block as stored: length field, "Exif" 00 00, TIFF data.
Bytes exifBlock(size_t tiffBytes) {
  // The length field counts its own two bytes and the six-byte "Exif" 00 00 header as well as the
  // TIFF data, so exifBlock(0x1234 - 8) is exactly 0x1234 bytes and begins 0x12 0x34.
  const size_t length = 2 + 6 + tiffBytes;
  Bytes b = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 'E', 'x', 'i', 'f', 0, 0,
             'I', 'I', 42, 0, 8, 0, 0, 0};
  while (b.size() < length) b.push_back(static_cast<unsigned char>(b.size() * 7));
  // Trims the fixed 16-byte prefix when the block asked for is shorter than it.
  b.resize(length);
  return b;
}

TEST(JpegExif, InsertedBlockComesBackUnchanged) {
  const Bytes exif = exifBlock(0x1234 - 8);
  ASSERT_EQ(exif[0], 0x12);
  ASSERT_EQ(exif[1], 0x34);
  Bytes pixels(24 * 16 * 3, 128);
  BitmapData bmp = {pixels.data(), 24, 16, 3, 3, 24 * 3, JPEG_CS_RGB};
  unsigned char* out = nullptr;
  unsigned long outLength = 0;
  ASSERT_EQ(encodeBitmapToBufferWithExif(&bmp, &out, &outLength, 80, 0, exif.data(), unsigned(exif.size())), 1);
  Bytes jpg(out, out + outLength);
  free(out);
  // SOI, JFIF APP0, then our APP1 segment.
  ASSERT_GT(jpg.size(), 24u);
  // Bytes 2 and 3 are FF E0, so the JFIF APP0 comes straight after SOI and the Exif APP1 follows
  // it.
  EXPECT_EQ(jpg[2], 0xFF);
  EXPECT_EQ(jpg[3], 0xE0);
  Bytes got(jpg.size());
  // The block comes back with its length field and is 0x1234 (4660) bytes long; got is sized to
  // the whole file so any length the call reports fits.
  ASSERT_EQ(GetJpegDataExif(jpg.data(), int(jpg.size()), reinterpret_cast<char*>(got.data())), 0x1234);
  got.resize(0x1234);
  EXPECT_TRUE(got == exif);
  // The file still decodes, and its quality is that of the encoder.
  int w = 0, h = 0;
  EXPECT_EQ(decodeRgb(jpg, &w, &h).size(), pixels.size());
  EXPECT_EQ(GetJpegDataBestQP(jpg.data(), int(jpg.size())), 27);
}

TEST(JpegExif, AbsentOrDamagedGivesZero) {
  const Bytes jfif = makeJpeg("jfif", 16, 16, "-quality 80");
  const Bytes exif = exifBlock(40);
  Bytes app1 = {0xFF, 0xE1};
  app1.insert(app1.end(), exif.begin(), exif.end());
  // An APP1 of length 8 whose payload is not "Exif"; runsPast claims 0x1000 bytes while only six
  // follow.
  Bytes xmp = {0xFF, 0xE1, 0x00, 0x08, 'h', 't', 't', 'p', 0, 0};
  Bytes runsPast = {0xFF, 0xE1, 0x10, 0x00, 'E', 'x', 'i', 'f', 0, 0};
  struct Case {
    const char* what;
    Bytes data;
    int length;
  };
  const Case cases[] = {
      {"JFIF only", jfif, 0},
      {"non-Exif APP1 is skipped", withSoi({xmp, kSos}), 0},
      {"Exif APP1 found before the scan", withSoi({xmp, app1, kSos}), int(exif.size())},
      {"Exif APP1 after the scan is not read", withSoi({kSos, app1}), 0},
      {"segment longer than the data", withSoi({runsPast}), 0},
      {"no start of image", Bytes(app1), 0},
  };
  for (const Case& c : cases) {
    Bytes data = c.data;
    // One byte longer than the input and filled with 0xAA, so any block the call copies fits in
    // it.
    Bytes out(data.size() + 1, 0xAA);
    EXPECT_EQ(GetJpegDataExif(data.data(), int(data.size()), reinterpret_cast<char*>(out.data())), c.length)
        << c.what;
  }
  Bytes data = withSoi({app1, kSos});
  // A null output buffer or a null input both give 0 rather than a length.
  EXPECT_EQ(GetJpegDataExif(data.data(), int(data.size()), nullptr), 0);
  EXPECT_EQ(GetJpegDataExif(nullptr, 10, reinterpret_cast<char*>(data.data())), 0);
}

// Offset of the SOF0 marker's height field (FF C0 Lh Ll P Yh Yl Xh Xl).
size_t sofSizeOffset(const Bytes& jpg) {
  // The scan starts past SOI and stops while all nine bytes FF C0 Lh Ll P Yh Yl Xh Xl are still in
  // range; i + 5 skips the marker, length and precision to reach Yh, and 0 means no SOF0 was
  // found.
  for (size_t i = 2; i + 8 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) return i + 5;
  return 0;
}

TEST(JpegDecode, DamagedOrOversizedStreamsFailCleanly) {
  const Bytes good = makeJpeg("damage", 64, 64, "-quality 85");
  ASSERT_GT(good.size(), 200u);
  const size_t sof = sofSizeOffset(good);
  ASSERT_NE(sof, 0u);
  // Height then width are written big-endian over the SOF0 fields.
  auto withSize = [&](unsigned w, unsigned h) {
    Bytes b = good;
    b[sof] = static_cast<unsigned char>(h >> 8);
    b[sof + 1] = static_cast<unsigned char>(h);
    b[sof + 2] = static_cast<unsigned char>(w >> 8);
    b[sof + 3] = static_cast<unsigned char>(w);
    return b;
  };
  Bytes longDqt = good;  // the first DQT claims to run to 64 KiB
  for (size_t i = 2; i + 3 < longDqt.size(); ++i)
    if (longDqt[i] == 0xFF && longDqt[i + 1] == 0xDB) {
      // A length of 0xFFF0 (65520) reaches far past the end of the file.
      longDqt[i + 2] = 0xFF;
      longDqt[i + 3] = 0xF0;
      break;
    }
  struct Case {
    const char* what;
    Bytes data;
  };
  // 16000 x 16000 is 256,000,000 pixels, above 2^27 = 134,217,728, although each side stays under
  // the 16384 width limit.
  const Case cases[] = {
      {"cut in the middle of the scan", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
      {"cut right after the headers", Bytes(good.begin(), good.begin() + long(sof + 20))},
      {"width above 16384", withSize(20000, 16)},
      {"area above 2^27 pixels", withSize(16000, 16000)},
      {"marker segment runs past the data", longDqt},
      {"no image at all", Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    EXPECT_TRUE(decodeRgb(c.data, &w, &h).empty()) << c.what;
  }
}

TEST(JpegDecode, CmykIsRefused) {
  const Bytes rgb = makeJpeg("forcmyk", 16, 16, "-quality 90");
  ASSERT_TRUE(run("convert " + scratch("forcmyk.jpg") + " -colorspace CMYK " + scratch("cmyk.jpg")));
  Bytes cmyk = readFile(scratch("cmyk.jpg"));
  ASSERT_FALSE(cmyk.empty());
  // ImageMagick stores CMYK as YCCK (Adobe transform 2): refused with the
  // same message as plain CMYK, before libjpeg is asked to convert.
  int w = 0, h = 0;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(decodeRgb(cmyk, &w, &h).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "JCS_CMYK can't convert to JPEG_COLOR_SPACE Index 6\n");
  BitmapData bmp = {};
  // Asked for CMYK output directly, the same stream decodes with four components.
  ASSERT_EQ(decodeJpgData(cmyk.data(), cmyk.size(), &bmp, 1, 1, JPEG_CS_CMYK), 1);
  EXPECT_EQ(bmp.iComponents, 4);
  destroyBitmap(&bmp);
}

TEST(JpegHelpers, FileFormsDimensionsAndI420) {
  const Bytes jpg = makeJpeg("helpers", 33, 21, "-quality 90");
  const std::string path = scratch("helpers.jpg");
  BitmapData fromFile = {}, fromMem = {};
  ASSERT_EQ(decodeJpgFile(path.c_str(), &fromFile, 1, 1, JPEG_CS_EXT_RGB), 1);
  Bytes copy = jpg;
  ASSERT_EQ(decodeJpgData(copy.data(), copy.size(), &fromMem, 1, 1, JPEG_CS_EXT_RGB), 1);
  EXPECT_EQ(0, memcmp(fromFile.pPixels, fromMem.pPixels, fromMem.uStride * fromMem.uHeight));
  destroyBitmap(&fromFile);
  destroyBitmap(&fromMem);
  // destroyBitmap leaves pPixels null, and decodeJpgFile on a missing file returns 0.
  EXPECT_EQ(fromMem.pPixels, nullptr);
  EXPECT_EQ(decodeJpgFile(scratch("missing.jpg").c_str(), &fromFile, 1, 1, JPEG_CS_EXT_RGB), 0);

  unsigned long w = 0, h = 0;
  EXPECT_EQ(getJpegDimensionsInBuffer(copy.data(), copy.size(), &w, &h), JPEG_HEADER_OK);
  EXPECT_EQ(w, 33u);
  EXPECT_EQ(h, 21u);
  w = h = 0;
  EXPECT_EQ(getJpegDimensionsInFile(path.c_str(), &w, &h), JPEG_HEADER_OK);
  EXPECT_EQ(w, 33u);
  // A -quality 90 file lands in the QP 27 band, as in the cjpeg table above; a missing file gives
  // -1.
  EXPECT_EQ(GetJpegFileBestQP(path.c_str()), 27);
  EXPECT_EQ(GetJpegFileBestQP(scratch("missing.jpg").c_str()), -1);

  // I420 of the even size: luma and the top-left chroma of each 2x2 block
  // of libjpeg's own YCbCr output.
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  // A bare libjpeg decompressor with the standard error manager, reading straight from copy, which
  // has to outlive the decode.
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, copy.data(), copy.size());
  BitmapData yuv = {};
  ASSERT_EQ(doDecode2YUV(&cinfo, &yuv, 1, 1), JPEG_HEADER_OK);
  jpeg_destroy_decompress(&cinfo);
  EXPECT_EQ(yuv.uWidth, 33u);
  EXPECT_EQ(yuv.eColorSpace, JPEG_CS_YCBCR);
  // Luma of a mid-grey JPEG is its grey level; check the plane geometry on
  // the first row against a YCbCr decode through the ordinary path.
  BitmapData ycc = {};
  ASSERT_EQ(decodeJpgData(copy.data(), copy.size(), &ycc, 1, 1, JPEG_CS_YCBCR), 1);
  for (int x = 0; x < 33; ++x) EXPECT_EQ(yuv.pPixels[x], ycc.pPixels[3 * x]) << x;
  // The luma plane is padded to the even size 34 x 22 = 748 bytes, and Cb starts right after it;
  // each Cb sample x must equal the Cb at column 2x of the first row.
  const unsigned char* cb = yuv.pPixels + 34 * 22;
  for (int x = 0; x < 16; ++x) EXPECT_EQ(cb[x], ycc.pPixels[3 * (2 * x) + 1]) << x;
  destroyBitmap(&ycc);
  destroyBitmap(&yuv);
}

TEST(JpegHelpers, EncoderRoundTripsThroughTheDecoder) {
  Bytes pixels(40 * 30 * 3);
  // Values cycle modulo 251, which does not divide the 120-byte row, so neighbouring rows differ.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i % 251);
  BitmapData bmp = {pixels.data(), 40, 30, 3, 3, 120, JPEG_CS_RGB};
  for (int progressive = 0; progressive < 2; ++progressive) {
    const std::string path = scratch("enc" + std::to_string(progressive) + ".jpg");
    ASSERT_EQ(encodeBitmapToFile(&bmp, path.c_str(), 75, progressive), 1);
    const Bytes jpg = readFile(path);
    // 28 is the band cjpeg's quality 75 gave above; the const_cast is there because the call takes
    // a non-const pointer.
    EXPECT_EQ(GetJpegDataBestQP(const_cast<unsigned char*>(jpg.data()), int(jpg.size())), 28);
    int w = 0, h = 0;
    EXPECT_EQ(decodeRgb(jpg, &w, &h).size(), pixels.size());
    // djpeg must accept the file too, for both the baseline and the progressive encode.
    EXPECT_TRUE(run("djpeg -ppm " + path + " > /dev/null"));
  }
  // A path in a directory that does not exist makes the encoder return 0.
  EXPECT_EQ(encodeBitmapToFile(&bmp, "/nonexistent-dir/x.jpg", 75, 0), 0);
}

}  // namespace
