// GIF encoder and NeuQuant quantiser: files read back through giflib (block
// by block and through the project's GifDecoder) and through ImageMagick;
// round trips of pictures with few colours, palette error on smooth
// pictures, and clean failure on bad arguments and full buffers.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "GifDecoder.h"
#include "GifEncoder.h"
#include "gifDecodeSupport.h"
#include "NeuQuant.h"
#include "inputTestSupport.h"

using namespace inputtest;

namespace {

// Source pictures, packed RGB or RGBA.
struct Picture {
  int width, height, bpp;
  Bytes pixels;
};

Picture makePicture(int w, int h, int bpp) { return Picture{w, h, bpp, Bytes(size_t(w) * h * bpp, 0)}; }

void setPixel(Picture& p, int x, int y, unsigned r, unsigned g, unsigned b, unsigned a = 255) {
  unsigned char* px = &p.pixels[(size_t(y) * p.width + x) * p.bpp];
  px[0] = static_cast<unsigned char>(r), px[1] = static_cast<unsigned char>(g), px[2] = static_cast<unsigned char>(b);
  if (p.bpp == 4) px[3] = static_cast<unsigned char>(a);
}

// A smooth colourful picture: gradients crossing, no flat areas.
Picture smoothPicture(int w, int h, int phase = 0) {
  Picture p = makePicture(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      setPixel(p, x, y, (x * 255) / (w - 1), (y * 255) / (h - 1), ((x + y + phase) * 255) / (w + h - 2 + phase));
  return p;
}

// A picture built from `colours` distinct colours spread over the RGB cube,
// each in a band of pixels.
Picture fewColourPicture(int w, int h, int colours) {
  std::vector<unsigned> table;
  std::mt19937 rng(1234 + colours);
  std::set<unsigned> seen;
  while (int(table.size()) < colours) {
    const unsigned c = rng() & 0xFFFFFF;
    if (seen.insert(c).second) table.push_back(c);
  }
  Picture p = makePicture(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned c = table[((size_t(y) * w + x) * colours) / (size_t(w) * h)];
      setPixel(p, x, y, c >> 16, (c >> 8) & 255, c & 255);
    }
  return p;
}

stGifFrame frameOf(Picture& p, int delay) { return stGifFrame{p.width, p.height, p.pixels.data(), delay}; }

// Encodes pictures into memory; the output is cut to the length reported
// by the close.  results receives each frame's result.
Bytes encodeInMemory(std::vector<Picture>& pics, const std::vector<int>& delays, int alpha,
                     stColorMapObject* table = nullptr, int tableFlag = 0, std::vector<int>* results = nullptr) {
  Bytes out(4u << 20);
  GifEncoder* enc = GifEncoderOpenStream(out.data(), int(out.size()), pics[0].width, pics[0].height, alpha, table,
                                         tableFlag);
  if (!enc) return {};
  for (size_t i = 0; i < pics.size(); ++i) {
    stGifFrame f = frameOf(pics[i], delays.empty() ? 0 : delays[i]);
    const int r = GifEncoderEncodeFrame(enc, &f);
    if (results) results->push_back(r);
  }
  out.resize(GifEncoderClose(enc));
  return out;
}

// The file as giflib reads it: every block kept.
struct Slurped {
  GifFileType* gif = nullptr;
  Bytes data;
  size_t pos = 0;
  ~Slurped() {
    int error;
    if (gif) DGifCloseFile(gif, &error);
  }
};

int readSlurp(GifFileType* gif, GifByteType* dest, int length) {
  Slurped* s = static_cast<Slurped*>(gif->UserData);
  const size_t n = std::min(size_t(length), s->data.size() - s->pos);
  memcpy(dest, s->data.data() + s->pos, n);
  s->pos += n;
  return int(n);
}

bool slurp(Slurped& s, const Bytes& data) {
  s.data = data;
  int error = 0;
  s.gif = DGifOpen(&s, readSlurp, &error);
  return s.gif && DGifSlurp(s.gif) == GIF_OK;
}

const ExtensionBlock* findExtension(const SavedImage& image, int function) {
  for (int i = 0; i < image.ExtensionBlockCount; ++i)
    if (image.ExtensionBlocks[i].Function == function) return &image.ExtensionBlocks[i];
  return nullptr;
}

// Pixels as the project's decoder composites them (RGB, or RGBA when the
// file uses transparency), at most 100 frames.
typedef DecodedGif Decoded;
Decoded decodeAll(Bytes data) { return decodeGifFrames(std::move(data), 100); }

double psnrRgb(const Bytes& a, int bppA, const Bytes& b, int bppB, size_t pixels) {
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i * bppA + c]) - double(b[i * bppB + c]);
      sum += d * d;
    }
  const double mse = sum / double(pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
}

// True when every pixel's colour is equal (alpha ignored).
bool sameRgb(const Bytes& a, int bppA, const Bytes& b, int bppB, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i)
    if (memcmp(&a[i * bppA], &b[i * bppB], 3) != 0) return false;
  return true;
}

stColorMapObject tableOf(std::vector<unsigned char>& colours) {
  return stColorMapObject{int(colours.size() / 3), 0, false, colours.data()};
}

// ---------------------------------------------------------------------------
// File layout

struct LayoutCase {
  const char* name;
  int alpha;
  int tableEntries;  // 0: no table
  int delay;
  int wantLocalEntries;
  int wantPacked;
  int wantTransparent;
};

class GifEncodeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(GifEncodeLayout, HeaderLoopControlAndLocalTable) {
  const LayoutCase& c = GetParam();
  std::vector<Picture> pics = {smoothPicture(19, 11), smoothPicture(19, 11, 7)};
  if (c.alpha)
    for (Picture& p : pics) {
      Picture q = makePicture(p.width, p.height, 4);
      for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        memcpy(&q.pixels[i * 4], &p.pixels[i * 3], 3);
        q.pixels[i * 4 + 3] = (i % 5) ? 255 : 0;
      }
      p = q;
    }
  std::vector<unsigned char> colours;
  for (int i = 0; i < c.tableEntries; ++i)
    colours.insert(colours.end(), {static_cast<unsigned char>(i * 40), static_cast<unsigned char>(255 - i * 30),
                                   static_cast<unsigned char>(i * 17)});
  stColorMapObject table = tableOf(colours);
  std::vector<int> results;
  const Bytes gif = encodeInMemory(pics, {c.delay, c.delay + 1}, c.alpha, c.tableEntries ? &table : nullptr, 0,
                                   &results);
  ASSERT_EQ(results, (std::vector<int>{1, 1}));

  // Header, screen descriptor without global table, then the looping block.
  ASSERT_GT(gif.size(), 13u + 19u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  EXPECT_EQ(gif[6] | (gif[7] << 8), 19);
  EXPECT_EQ(gif[8] | (gif[9] << 8), 11);
  EXPECT_EQ(gif[10] & 0x80, 0) << "no global colour table";
  EXPECT_EQ(gif[11], 0) << "background";
  const unsigned char loop[19] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  EXPECT_EQ(memcmp(&gif[13], loop, sizeof loop), 0) << "NETSCAPE2.0 block with loop count 0";
  EXPECT_EQ(gif.back(), 0x3B);

  Slurped s;
  ASSERT_TRUE(slurp(s, gif));
  EXPECT_EQ(s.gif->SColorMap, nullptr);
  ASSERT_EQ(s.gif->ImageCount, 2);
  for (int f = 0; f < 2; ++f) {
    const SavedImage& image = s.gif->SavedImages[f];
    EXPECT_EQ(image.ImageDesc.Left, 0);
    EXPECT_EQ(image.ImageDesc.Top, 0);
    EXPECT_EQ(image.ImageDesc.Width, 19);
    EXPECT_EQ(image.ImageDesc.Height, 11);
    EXPECT_FALSE(image.ImageDesc.Interlace);
    ASSERT_NE(image.ImageDesc.ColorMap, nullptr) << "frame " << f;
    EXPECT_EQ(image.ImageDesc.ColorMap->ColorCount, c.wantLocalEntries);
    const ExtensionBlock* gce = findExtension(image, GRAPHICS_EXT_FUNC_CODE);
    ASSERT_NE(gce, nullptr);
    ASSERT_EQ(gce->ByteCount, 4);
    EXPECT_EQ(gce->Bytes[0], c.wantPacked);
    EXPECT_EQ(gce->Bytes[1] | (gce->Bytes[2] << 8), c.delay + f);
    EXPECT_EQ(gce->Bytes[3], c.wantTransparent);
    // Every index stays inside the palette; with alpha exactly the
    // transparent pixels use the transparent index.
    const int paletteSize = c.tableEntries ? c.tableEntries : 256;
    for (int i = 0; i < 19 * 11; ++i) {
      const int index = image.RasterBits[i];
      ASSERT_LT(index, paletteSize);
      if (c.alpha) {
        ASSERT_EQ(index == paletteSize - 1, pics[f].pixels[i * 4 + 3] == 0) << "pixel " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifEncodeLayout,
    ::testing::Values(LayoutCase{"rgb", 0, 0, 300, 256, 0, 0}, LayoutCase{"rgba", 1, 0, 5, 256, 9, 255},
                      LayoutCase{"rgbTable16", 0, 16, 12, 16, 0, 0}, LayoutCase{"rgbaTable4", 1, 4, 0, 4, 9, 3},
                      // giflib's tables hold a power of two entries: 6 become 8.
                      LayoutCase{"rgbaTable6", 1, 6, 65534, 8, 9, 5}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pictures read back

struct RoundTripCase {
  const char* name;
  int width, height, colours;
  int alpha;       // 1: every seventh pixel transparent
  double minPsnr;  // of the opaque pixels' colours; 99 means exact
};

class GifEncodeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every frame goes through the quantiser's learning, however few colours it
// has (there is no shortcut for them): pictures of one or two colours
// come back exactly, sixteen colours nearly so, and a hundred or more
// colours scattered over the RGB cube as close as about 2000 samples teach
// the network (the release build gives 65, 30 and 27 dB); transparency
// always comes back exactly.
TEST_P(GifEncodeRoundTrip, FewColoursComeBackClose) {
  const RoundTripCase& c = GetParam();
  const Picture rgb = fewColourPicture(c.width, c.height, c.colours);
  const size_t pixels = size_t(c.width) * c.height;
  Picture p = makePicture(c.width, c.height, c.alpha ? 4 : 3);
  for (size_t i = 0; i < pixels; ++i) {
    memcpy(&p.pixels[i * p.bpp], &rgb.pixels[i * 3], 3);
    if (c.alpha) p.pixels[i * 4 + 3] = i % 7 == 3 ? 0 : 255;
  }
  // Two frames: the second goes on from the first frame's network.
  std::vector<Picture> pics = {p, p};
  const Decoded d = decodeAll(encodeInMemory(pics, {}, c.alpha));
  ASSERT_TRUE(d.opened);
  ASSERT_EQ(d.frames.size(), 2u);
  ASSERT_EQ(d.hasAlpha, c.alpha);
  for (int f = 0; f < 2; ++f) {
    double sum = 0;
    size_t opaque = 0;
    for (size_t i = 0; i < pixels; ++i) {
      const unsigned char* got = &d.frames[f][i * p.bpp];
      const unsigned char* want = &p.pixels[i * p.bpp];
      if (c.alpha) {
        ASSERT_EQ(got[3], want[3]) << "frame " << f << " pixel " << i;
        if (!want[3]) continue;
      }
      ++opaque;
      for (int k = 0; k < 3; ++k) sum += (double(got[k]) - want[k]) * (double(got[k]) - want[k]);
    }
    const double psnr = sum == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * 3.0 * double(opaque) / sum);
    EXPECT_GE(psnr, c.minPsnr) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GifEncodeRoundTrip,
                         ::testing::Values(RoundTripCase{"oneColour", 9, 7, 1, 0, 99},
                                           RoundTripCase{"twoColours", 40, 30, 2, 0, 99},
                                           RoundTripCase{"sixteenColours", 64, 48, 16, 0, 55},
                                           RoundTripCase{"hundredColours", 100, 80, 100, 0, 27},
                                           RoundTripCase{"allColours", 128, 128, 256, 0, 24},
                                           RoundTripCase{"twoColoursAndTransparent", 40, 30, 2, 1, 99},
                                           RoundTripCase{"allButTransparent", 128, 128, 255, 1, 24}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(GifEncode, SmoothPicturesKeepTheirColours) {
  // Three frames: the later ones learn on from the earlier frames' palette.
  // 192x128 samples enough pixels for a 256-entry network (about 33 dB; a
  // median-cut quantiser without dithering reaches 34 dB).
  std::vector<Picture> pics = {smoothPicture(192, 128), smoothPicture(192, 128, 40), smoothPicture(192, 128, 200)};
  const Bytes gif = encodeInMemory(pics, {4, 4, 4}, 0);
  const Decoded d = decodeAll(gif);
  ASSERT_EQ(d.frames.size(), 3u);
  for (size_t f = 0; f < 3; ++f)
    EXPECT_GT(psnrRgb(d.frames[f], d.hasAlpha ? 4 : 3, pics[f].pixels, 3, 192 * 128), 30.0) << "frame " << f;
}

TEST(GifEncode, ImageMagickReadsTheFileForm) {
  const std::string path = scratch("animation.gif");
  std::vector<Picture> pics = {smoothPicture(33, 21), fewColourPicture(33, 21, 5), smoothPicture(33, 21, 90)};
  const int delays[3] = {7, 0, 300};
  GifEncoder* enc = GifEncoderOpen(path.c_str(), 33, 21, 0, nullptr, 0);
  ASSERT_NE(enc, nullptr);
  for (int i = 0; i < 3; ++i) {
    stGifFrame f = frameOf(pics[i], delays[i]);
    ASSERT_EQ(GifEncoderEncodeFrame(enc, &f), 1);
  }
  const unsigned length = GifEncoderClose(enc);
  const Bytes file = readFile(path);
  EXPECT_EQ(length, file.size());

  const Bytes listing = capture("identify -format '%w %h %T\\n' " + path);
  EXPECT_EQ(std::string(listing.begin(), listing.end()), "33 21 7\n33 21 0\n33 21 300\n");
  const Bytes verbose = capture("identify -verbose " + path + " | grep -c 'Iterations: 0'");
  EXPECT_EQ(std::string(verbose.begin(), verbose.end()), "3\n") << "loops for ever";

  // ImageMagick's pixels equal the project decoder's, and the picture of five
  // colours is exact.
  const Bytes magick = capture("convert " + path + " -coalesce -depth 8 rgba:-");
  const Decoded d = decodeAll(file);
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(d.delays, (std::vector<int>{7, 0, 300}));
  ASSERT_EQ(magick.size(), size_t(33 * 21 * 4 * 3));
  for (int f = 0; f < 3; ++f) {
    const Bytes frame(magick.begin() + f * 33 * 21 * 4, magick.begin() + (f + 1) * 33 * 21 * 4);
    EXPECT_TRUE(sameRgb(frame, 4, d.frames[f], d.hasAlpha ? 4 : 3, 33 * 21)) << "frame " << f;
    for (int i = 0; i < 33 * 21; ++i) ASSERT_EQ(frame[i * 4 + 3], 255);
  }
  EXPECT_TRUE(sameRgb(d.frames[1], d.hasAlpha ? 4 : 3, pics[1].pixels, 3, 33 * 21));
}

TEST(GifEncode, ImageMagickSeesTransparency) {
  // A ring: opaque border, transparent inside; then a wholly transparent frame.
  Picture ring = makePicture(12, 10, 4), empty = makePicture(12, 10, 4);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool border = x < 2 || y < 2 || x >= 10 || y >= 8;
      setPixel(ring, x, y, 200, 30, 60, border ? 255 : 0);
      setPixel(empty, x, y, 10 * x, 20 * y, 7, 0);
    }
  std::vector<Picture> pics = {ring, empty};
  const Bytes gif = encodeInMemory(pics, {10, 10}, 1);
  const std::string path = scratch("ring.gif");
  writeFile(path, gif);
  const Bytes magick = capture("convert " + path + " -coalesce -depth 8 rgba:-");
  ASSERT_EQ(magick.size(), size_t(12 * 10 * 4 * 2));
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < 12 * 10; ++i) {
      const unsigned char* got = &magick[(f * 120 + i) * 4];
      const unsigned char* want = &pics[f].pixels[i * 4];
      ASSERT_EQ(got[3], want[3]) << "frame " << f << " pixel " << i;
      if (want[3]) {
        ASSERT_EQ(memcmp(got, want, 3), 0) << "frame " << f << " pixel " << i;
      }
    }

  // The empty frame maps every pixel to the last entry, the transparent one.
  Slurped s;
  ASSERT_TRUE(slurp(s, gif));
  ASSERT_EQ(s.gif->ImageCount, 2);
  const SavedImage& second = s.gif->SavedImages[1];
  for (int i = 0; i < 120; ++i) ASSERT_EQ(second.RasterBits[i], 255);
  const ExtensionBlock* gce = findExtension(second, GRAPHICS_EXT_FUNC_CODE);
  ASSERT_NE(gce, nullptr);
  EXPECT_EQ(gce->Bytes[0] & 1, 1);
  EXPECT_EQ(gce->Bytes[3], 255);
}

// ---------------------------------------------------------------------------
// Colour tables

TEST(GifEncode, TableStartsEveryFrameElseLearningContinues) {
  std::vector<Picture> same = {smoothPicture(192, 128), smoothPicture(192, 128)};
  std::vector<unsigned char> colours;
  for (int i = 0; i < 64; ++i)
    colours.insert(colours.end(), {static_cast<unsigned char>(i * 4), static_cast<unsigned char>(252 - i * 4),
                                   static_cast<unsigned char>((i * 37) & 255)});
  stColorMapObject table = tableOf(colours);

  for (int withTable = 0; withTable < 2; ++withTable) {
    SCOPED_TRACE(withTable ? "with table" : "without table");
    Slurped s;
    ASSERT_TRUE(slurp(s, encodeInMemory(same, {}, 0, withTable ? &table : nullptr, 1)));
    ASSERT_EQ(s.gif->ImageCount, 2);
    const ColorMapObject* first = s.gif->SavedImages[0].ImageDesc.ColorMap;
    const ColorMapObject* second = s.gif->SavedImages[1].ImageDesc.ColorMap;
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->ColorCount, withTable ? 64 : 256);
    const bool samePalette = memcmp(first->Colors, second->Colors, size_t(first->ColorCount) * 3) == 0;
    // With a table both frames learn from the same start and come out alike;
    // without one the second frame goes on from where the first ended.
    EXPECT_EQ(samePalette, withTable == 1);
    const Decoded d = decodeAll(s.data);
    ASSERT_EQ(d.frames.size(), 2u);
    for (int f = 0; f < 2; ++f) {
      EXPECT_GT(psnrRgb(d.frames[f], 3, same[f].pixels, 3, 192 * 128), withTable ? 25.0 : 30.0);
    }
  }
}

TEST(GifEncode, TinyTableKeepsItsColours) {
  // With four or fewer entries every learned entry becomes a table colour:
  // the frame's palette is the table, and pixels scattered around the
  // table's colours come back as their nearest table colour.  The second
  // frame lies around two of the colours only, so the entries of the other
  // two learn colours far from where they started.
  std::vector<unsigned char> colours = {0, 0, 0, 255, 255, 255, 230, 20, 10, 0, 40, 220};
  stColorMapObject table = tableOf(colours);
  std::vector<Picture> pics = {makePicture(120, 80, 3), makePicture(120, 80, 3)};
  std::vector<Bytes> want(2, Bytes(9600 * 3));
  std::mt19937 rng(5);
  for (int f = 0; f < 2; ++f)
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) {
        const unsigned char* c = &colours[size_t((x / 16 + y / 10) % (f ? 2 : 4)) * 3];
        auto jitter = [&](int v) { return std::min(std::max(v + int(rng() % 41) - 20, 0), 255); };
        setPixel(pics[f], x, y, jitter(c[0]), jitter(c[1]), jitter(c[2]));
        memcpy(&want[f][size_t(y * 120 + x) * 3], c, 3);
      }
  Slurped s;
  ASSERT_TRUE(slurp(s, encodeInMemory(pics, {}, 0, &table, 0)));
  ASSERT_EQ(s.gif->ImageCount, 2);
  for (int f = 0; f < 2; ++f) {
    const ColorMapObject* map = s.gif->SavedImages[f].ImageDesc.ColorMap;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->ColorCount, 4);
    EXPECT_EQ(memcmp(map->Colors, colours.data(), 12), 0);
  }
  const Decoded d = decodeAll(s.data);
  ASSERT_EQ(d.frames.size(), 2u);
  for (int f = 0; f < 2; ++f) EXPECT_TRUE(sameRgb(d.frames[f], 3, want[f], 3, 9600)) << "frame " << f;
}

// ---------------------------------------------------------------------------
// Failures

TEST(GifEncode, BadArgumentsFailCleanly) {
  Bytes buffer(4096);
  std::vector<unsigned char> colours(3 * 300, 128);
  stColorMapObject one = {1, 0, false, colours.data()}, tooMany = {257, 0, false, colours.data()},
                   noColours = {16, 0, false, nullptr};
  struct OpenCase {
    const char* name;
    unsigned char* buffer;
    int capacity, width, height;
    stColorMapObject* table;
  } cases[] = {
      {"null buffer", nullptr, 4096, 8, 8, nullptr},
      {"zero capacity", buffer.data(), 0, 8, 8, nullptr},
      {"negative capacity", buffer.data(), -5, 8, 8, nullptr},
      {"header does not fit", buffer.data(), 20, 8, 8, nullptr},
      {"zero width", buffer.data(), 4096, 0, 8, nullptr},
      {"zero height", buffer.data(), 4096, 8, 0, nullptr},
      {"negative width", buffer.data(), 4096, -8, 8, nullptr},
      {"width beyond 16384", buffer.data(), 4096, 16385, 8, nullptr},
      {"height beyond 16384", buffer.data(), 4096, 8, 16385, nullptr},
      {"more than 2^27 pixels", buffer.data(), 4096, 16384, 8193, nullptr},
      {"table of one entry", buffer.data(), 4096, 8, 8, &one},
      {"table of 257 entries", buffer.data(), 4096, 8, 8, &tooMany},
      {"table without colours", buffer.data(), 4096, 8, 8, &noColours},
  };
  for (const OpenCase& c : cases) {
    for (int alpha = 0; alpha < 2; ++alpha) {
      EXPECT_EQ(GifEncoderOpenStream(c.buffer, c.capacity, c.width, c.height, alpha, c.table, 0), nullptr)
          << c.name;
      if (c.buffer && c.capacity == 4096) {
        const std::string path = scratch("bad.gif");
        EXPECT_EQ(GifEncoderOpen(path.c_str(), c.width, c.height, alpha, c.table, 0), nullptr) << c.name;
      }
    }
  }
  EXPECT_EQ(GifEncoderOpen(nullptr, 8, 8, 0, nullptr, 0), nullptr);
  EXPECT_EQ(GifEncoderOpen("", 8, 8, 0, nullptr, 0), nullptr);
  EXPECT_EQ(GifEncoderOpen("/nonexistent-zolvex-dir/out.gif", 8, 8, 0, nullptr, 0), nullptr);
  EXPECT_EQ(GifEncoderOpen(scratchDir().c_str(), 8, 8, 0, nullptr, 0), nullptr) << "a directory";

  // The largest accepted pictures open.
  GifEncoder* largest = GifEncoderOpenStream(buffer.data(), 4096, 16384, 8192, 1, nullptr, 0);
  EXPECT_NE(largest, nullptr);
  EXPECT_GT(GifEncoderClose(largest), 0u);

  // An encoder whose open failed opens again without keeping anything of
  // the failed attempt.
  {
    Bytes first(4096), second(4096);  // outlive the encoders writing into them
    GifEncoder again;
    EXPECT_EQ(again.loadGIF("/nonexistent-zolvex-dir/out.gif", 8, 8, 1, nullptr, 0), 0);
    EXPECT_EQ(again.OpenGifStream(buffer.data(), 20, 8, 8, 1, nullptr, 0), 0);
    EXPECT_EQ(again.GetGifError(), E_GIF_ERR_WRITE_FAILED);
    GifEncoder fresh;
    ASSERT_EQ(fresh.OpenGifStream(first.data(), 4096, 8, 8, 1, nullptr, 0), 1);
    ASSERT_EQ(again.OpenGifStream(second.data(), 4096, 8, 8, 1, nullptr, 0), 1);
    EXPECT_EQ(again.GetGiflength(), fresh.GetGiflength());
    EXPECT_EQ(again.GetGifError(), 0);
    EXPECT_TRUE(first == second);
  }

  // A null encoder or frame is refused everywhere.
  EXPECT_EQ(GifEncoderEncodeFrame(nullptr, nullptr), 0);
  EXPECT_EQ(GifEncoderClose(nullptr), 0u);
  EXPECT_EQ(GifEncoderError(nullptr), 0);
  GifEncoder* enc = GifEncoderOpenStream(buffer.data(), 4096, 8, 8, 0, nullptr, 0);
  ASSERT_NE(enc, nullptr);
  stGifFrame noPixels = {8, 8, nullptr, 0};
  EXPECT_EQ(GifEncoderEncodeFrame(enc, nullptr), 0);
  EXPECT_EQ(GifEncoderEncodeFrame(enc, &noPixels), 0);
  EXPECT_EQ(GifEncoderError(enc), 0);
  GifEncoderClose(enc);
}

TEST(GifEncode, FrameOfAnotherSizeIsRejectedAndNothingWritten) {
  Bytes buffer(1 << 16);
  GifEncoder enc;
  ASSERT_EQ(enc.OpenGifStream(buffer.data(), int(buffer.size()), 16, 12, 0, nullptr, 0), 1);
  const uint32_t afterHeader = enc.GetGiflength();
  Picture right = smoothPicture(16, 12), wider = smoothPicture(17, 12), taller = smoothPicture(16, 13);
  for (Picture* wrong : {&wider, &taller}) {
    stGifFrame f = frameOf(*wrong, 3);
    EXPECT_EQ(enc.EncodeFrame(&f), 0);
    EXPECT_EQ(enc.GetGiflength(), afterHeader);
  }
  stGifFrame f = frameOf(right, 3);
  EXPECT_EQ(enc.EncodeFrame(&f), 1);
  EXPECT_GT(enc.GetGiflength(), afterHeader);
  EXPECT_EQ(enc.CloseGIF(), 1);
  buffer.resize(enc.GetGiflength());
  const Decoded d = decodeAll(buffer);
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_EQ(d.delays[0], 3);
}

TEST(GifEncode, FullBufferFailsTheFrameAndCountsOnlyWrittenBytes) {
  Picture noisy = makePicture(64, 64, 3);
  std::mt19937 rng(7);
  for (unsigned char& b : noisy.pixels) b = static_cast<unsigned char>(rng());
  for (int capacity : {100, 900, 3000}) {
    SCOPED_TRACE(capacity);
    Bytes buffer(size_t(capacity) + 64, 0xA5);  // bytes past the capacity are guards
    GifEncoder* enc = GifEncoderOpenStream(buffer.data(), capacity, 64, 64, 0, nullptr, 0);
    ASSERT_NE(enc, nullptr);
    stGifFrame f = frameOf(noisy, 1);
    EXPECT_EQ(GifEncoderEncodeFrame(enc, &f), 0);
    EXPECT_NE(GifEncoderError(enc), 0);
    const unsigned length = GifEncoderClose(enc);
    EXPECT_LE(length, unsigned(capacity));
    EXPECT_GE(length, 32u) << "the header went out";
    for (int i = 0; i < 64; ++i) ASSERT_EQ(buffer[size_t(capacity) + i], 0xA5);
  }

  // Once a write has not fitted, later ones fail too, even small ones: no
  // block goes missing from the middle of the stream.
  Bytes buffer(64);
  GifEncoder enc;
  ASSERT_EQ(enc.OpenGifStream(buffer.data(), 40, 2, 2, 0, nullptr, 0), 1);
  const uint32_t length = enc.GetGiflength();
  const GifByteType bytes[16] = {};
  EXPECT_EQ(enc.WriteDataCallback(bytes, int(40 - length)), int(40 - length));
  EXPECT_EQ(enc.WriteDataCallback(bytes, 1), 0);
  ASSERT_EQ(enc.OpenGifStream(buffer.data(), 64, 2, 2, 0, nullptr, 0), 0) << "already open";
  GifEncoder small;
  ASSERT_EQ(small.OpenGifStream(buffer.data(), 60, 2, 2, 0, nullptr, 0), 1);
  const uint32_t before = small.GetGiflength();
  EXPECT_EQ(small.WriteDataCallback(bytes, 16 + int(60 - before)), 0);
  EXPECT_EQ(small.WriteDataCallback(bytes, 1), 0);
  EXPECT_EQ(small.GetGiflength(), before);
}

// ---------------------------------------------------------------------------
// Quantiser

TEST(NeuQuant, SearchFindsTheNearestEntry) {
  // A learned network (with duplicates in channel 1) searched for every
  // kind of colour: the entry found is at the smallest city-block distance.
  std::mt19937 rng(99);
  Picture p = makePicture(40, 40, 3);
  for (unsigned char& b : p.pixels) b = static_cast<unsigned char>(rng() % 7 * 40);
  for (int netSize : {256, 37, 5}) {
    SCOPED_TRACE(netSize);
    NeuQuant nq(40, 40, netSize, 0, 0);
    Bytes index(1600), palette(768);
    nq.quantise(index.data(), palette.data(), p.pixels.data(), netSize, 80);
    for (int t = 0; t < 2000; ++t) {
      const int c0 = int(rng() & 255), c1 = int(rng() & 255), c2 = int(rng() & 255);
      int best = 1 << 30;
      for (int i = 0; i < netSize; ++i)
        best = std::min(best, abs(palette[i * 3] - c0) + abs(palette[i * 3 + 1] - c1) + abs(palette[i * 3 + 2] - c2));
      const int got = nq.inxsearch(c0, c1, c2);
      ASSERT_LT(got, netSize);
      ASSERT_EQ(abs(palette[got * 3] - c0) + abs(palette[got * 3 + 1] - c1) + abs(palette[got * 3 + 2] - c2), best)
          << c0 << "," << c1 << "," << c2;
    }
  }
}

TEST(NeuQuant, IndexBuildSortsAndPointsIntoRuns) {
  // Channel-1 values 9, 3, 3, 3, 200: sorted 3 3 3 9 200.
  const unsigned char table[15] = {1, 9, 1, 2, 3, 2, 3, 3, 3, 4, 3, 4, 5, 200, 5};
  NeuQuant nq(1, 1, 5, 1, 0);
  nq.setnet(table, 5);
  nq.inxbuild();
  const int sorted[5] = {3, 3, 3, 9, 200};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nq.channel(i, 1), sorted[i]) << i;
  EXPECT_EQ(nq.origIndex(3), 0);
  EXPECT_EQ(nq.origIndex(4), 4);
  struct {
    int value, start;
  } cases[] = {{0, 0}, {2, 0}, {3, 1}, {4, 3}, {8, 3}, {9, 3}, {10, 4}, {199, 4}, {200, 4}, {255, 4}};
  for (const auto& c : cases) EXPECT_EQ(nq.searchStart(c.value), c.start) << c.value;

  // The default ramp's index: one value per entry, or a span per entry.
  NeuQuant full(1, 1, 256, 0, 0), quarter(1, 1, 64, 0, 0);
  full.inxbiulddefault();
  quarter.inxbiulddefault();
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(full.searchStart(v), v);
    ASSERT_EQ(quarter.searchStart(v), v / 4);
  }
}

TEST(NeuQuant, WindowedContestTouchesOnlyTheWindow) {
  NeuQuant nq(1, 1, 256, 0, 0);
  nq.setnetdefault();
  nq.inxbiulddefault();
  const unsigned char pixel[3] = {100, 100, 100};
  nq.initnetglobal(pixel, 3, 1);
  const int before = nq.frequency(0);
  // Sample grey 100: the start entry 100 wins and moves; entries further
  // than the window are not examined.
  const int winner = nq.contestglobal(100 * 16, 100 * 16, 100 * 16, 8);
  EXPECT_EQ(winner, 100);
  EXPECT_EQ(nq.frequency(100), before + 64);
  EXPECT_EQ(nq.biasOf(100), -65536);
  for (int i : {0, 91, 109, 255}) {
    EXPECT_EQ(nq.frequency(i), before) << i;
    EXPECT_EQ(nq.biasOf(i), 0) << i;
  }
  // A sample far from its start entry's window is won inside the window.
  const int far = nq.contestglobal(255 * 16, 10 * 16, 255 * 16, 4);
  EXPECT_GE(far, 6);
  EXPECT_LE(far, 14);
  nq.altersingle(1024, 7, 50 * 16, 60 * 16, 70 * 16);
  EXPECT_EQ(nq.channel(7, 0), 50 * 16);
  EXPECT_EQ(nq.channel(7, 1), 60 * 16);
  EXPECT_EQ(nq.channel(7, 2), 70 * 16);
}

TEST(NeuQuant, AFrameOfFewColoursIsLearnedToo) {
  // Three colours, far fewer than the 256 entries: the frame still goes
  // through the learning (winners gain frequency), and the colours are
  // mapped to entries near them.
  const unsigned char colours[3][3] = {{200, 30, 40}, {20, 180, 60}, {90, 90, 250}};
  Picture p = makePicture(60, 40, 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const unsigned char* c = colours[(x / 20 + y / 20) % 3];
      setPixel(p, x, y, c[0], c[1], c[2]);
    }
  NeuQuant nq(60, 40, 256, 0, 0);
  nq.setnetdefault();
  nq.copynetwork();
  nq.inxbiulddefault();
  nq.copynetindex();
  Bytes index(60 * 40), palette(768);
  nq.quantiseglobal(index.data(), palette.data(), p.pixels.data(), 256, 81, 24);
  int learned = 0;
  for (int i = 0; i < 256; ++i) learned += nq.frequency(i) != 65536 / 256;
  EXPECT_GT(learned, 0) << "no entry took part in learning";
  Bytes mapped(60 * 40 * 3);
  for (size_t i = 0; i < index.size(); ++i) memcpy(&mapped[i * 3], &palette[index[i] * 3], 3);
  EXPECT_GT(psnrRgb(mapped, 3, p.pixels, 3, 60 * 40), 40.0);
}

TEST(NeuQuant, FullSearchQuantisesAPicture) {
  Picture p = smoothPicture(64, 48);
  NeuQuant nq(64, 48, 256, 0, 0);
  Bytes index(64 * 48), palette(768);
  nq.quantise(index.data(), palette.data(), p.pixels.data(), 256, 90);
  Bytes mapped(64 * 48 * 3);
  for (size_t i = 0; i < index.size(); ++i) memcpy(&mapped[i * 3], &palette[index[i] * 3], 3);
  EXPECT_GT(psnrRgb(mapped, 3, p.pixels, 3, 64 * 48), 30.0);

  // The colour map file holds channel 2, then 1, then 0 of every entry.
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  nq.writecolourmap(f);
  ASSERT_EQ(ftell(f), 768);
  rewind(f);
  Bytes map(768);
  ASSERT_EQ(fread(map.data(), 1, 768, f), 768u);
  fclose(f);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(map[i], nq.channel(i, 2));
    ASSERT_EQ(map[256 + i], nq.channel(i, 1));
    ASSERT_EQ(map[512 + i], nq.channel(i, 0));
  }
}

}  // namespace
