// GIF decoder: composited frames against ImageMagick's -coalesce for files
// made by ImageMagick and gifsicle, and malformed files built byte by byte.
#include <gtest/gtest.h>

#include <string.h>

#include <utility>

#include "gifDecodeSupport.h"
#include "gifTestBuilder.h"
#include "inputTestSupport.h"

using namespace inputtest;
using giftest::GifBuilder;
using giftest::Rgb;

namespace {

typedef DecodedGif Decoded;

// Every frame covers the whole screen.
Decoded decodeAll(Bytes data) {
  // The cap passed here is far above the 4097 frames that any test below builds.
  Decoded d = decodeGifFrames(std::move(data), 5001);
  // Each composited frame must be a full-screen canvas, whatever the rectangle of the frame it
  // came from; a mismatch fails the calling test, but the result is still returned.
  for (const auto& size : d.frameSizes) {
    EXPECT_EQ(size.first, d.width);
    EXPECT_EQ(size.second, d.height);
  }
  return d;
}

// Shell commands that build <name>.gif in the scratch directory.
struct GifCase {
  // Used both as the file's base name and as the test name's suffix.
  const char* name;
  const char* commands;
  // Expected frame count, checked against both the reported count and the frames decoded.
  int frames;
  // An int so that it compares directly with the decoder's hasAlpha.
  int hasAlpha;
};

class GifMatchesCoalesce : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifMatchesCoalesce, SameFrames) {
  const GifCase& c = GetParam();
  // The static initialiser runs once for all parameters and makes the shared inputs that the case
  // commands reuse; ImageMagick's convert must be on the path.
  static const bool made = [] {
    const std::string d = scratchDir();
    return run("cd " + d +
               " && convert -size 41x29 gradient:red-blue -swirl 150 -colors 40 still.gif"
               " && convert -size 41x29 xc:red red.gif && convert -size 12x9 xc:blue blue.gif"
               " && convert -size 7x11 gradient:yellow-green -colors 8 green.gif"
               " && convert -size 41x29 xc:red -fill blue -draw 'rectangle 5,5 20,20' -transparent blue hole.gif"
               " && convert -size 12x9 xc:white -fill black -draw 'rectangle 3,2 8,6' -transparent black ring.gif");
  }();
  ASSERT_TRUE(made);
  // For the still case the command is "true", because still.gif already exists.
  ASSERT_TRUE(run(std::string("cd ") + scratchDir() + " && " + c.commands)) << c.commands;
  const std::string path = scratch(std::string(c.name) + ".gif");
  const Decoded d = decodeAll(readFile(path));
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.frameCount, c.frames);
  ASSERT_EQ(int(d.frames.size()), c.frames);
  EXPECT_EQ(d.hasAlpha, c.hasAlpha);

  const size_t pixels = size_t(d.width) * d.height;
  const Bytes ref = capture("convert " + path + " -coalesce -depth 8 rgba:-");
  // The reference is 8-bit RGBA for every coalesced frame: for example, 41x29 with three frames
  // gives 1189 × 4 × 3 = 14268 bytes.
  ASSERT_EQ(ref.size(), pixels * 4 * d.frames.size());
  const int bpp = d.hasAlpha ? 4 : 3;
  for (size_t f = 0; f < d.frames.size(); ++f) {
    size_t mismatches = 0;
    for (size_t i = 0; i < pixels; ++i) {
      const unsigned char* want = &ref[(f * pixels + i) * 4];
      const unsigned char* got = &d.frames[f][i * bpp];
      // Frames without alpha are packed RGB, so every pixel counts as opaque.
      const unsigned char alpha = d.hasAlpha ? got[3] : 255;
      // Transparent pixels carry no colour worth comparing.
      mismatches += alpha != want[3] || (alpha == 255 && memcmp(got, want, 3) != 0);
    }
    EXPECT_EQ(mismatches, 0u) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, GifMatchesCoalesce,
    ::testing::Values(
        GifCase{"still", "true", 1, 0},
        GifCase{"interlaced", "gifsicle --interlace still.gif > interlaced.gif", 1, 0},
        GifCase{"transparent", "cp hole.gif transparent.gif", 1, 1},
        GifCase{"keep", "gifsicle --delay 7 --disposal asis red.gif -p 5,6 blue.gif -p 30,15 green.gif > keep.gif", 3, 0},
        GifCase{"keepTransparentLater",
                "gifsicle --delay 5 --disposal none red.gif -p 3,3 ring.gif -p 20,10 ring.gif > keepTransparentLater.gif",
                3, 0},
        GifCase{"background",
                "gifsicle --delay 4 red.gif --disposal background -p 5,6 blue.gif --disposal none -p 30,15 green.gif"
                " > background.gif",
                3, 1},
        GifCase{"previous",
                "gifsicle --delay 4 red.gif --disposal previous -p 5,6 blue.gif --disposal none -p 8,8 green.gif"
                " > previous.gif",
                3, 0},
        GifCase{"interlacedAnimation",
                "gifsicle --interlace --delay 3 still.gif -p 2,2 blue.gif -p 20,3 green.gif > interlacedAnimation.gif", 3,
                0}),
    [](const ::testing::TestParamInfo<GifCase>& info) { return std::string(info.param.name); });

// Four entries fill a two-bit table exactly, so the builder adds no black padding.
const std::vector<Rgb> kTable = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

std::vector<unsigned char> fill(int w, int h, unsigned char index) {
  return std::vector<unsigned char>(size_t(w) * h, index);
}

TEST(GifDecode, DelaysAndHandMadeFrames) {
  GifBuilder g(4, 2, kTable);
  // Disposal 1 keeps the first frame under the second; delay 0x1234 checks that both bytes of the
  // little-endian field are read.
  g.control(1, 10).frame(0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}).control(1, 0x1234).frame(1, 0, 2, 1, {3, 3}).trailer();
  const Decoded d = decodeAll(g.bytes());
  ASSERT_TRUE(d.opened);
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.delays, (std::vector<int>{10, 0x1234}));
  const Bytes first = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
  EXPECT_TRUE(d.frames[0] == first);
  Bytes second = first;
  // The 2x1 frame at x = 1 paints pixels 1 and 2 blue, which are bytes 3 to 8 of the RGB canvas.
  second[3] = 0, second[4] = 0, second[5] = 255, second[6] = 0, second[7] = 0, second[8] = 255;
  EXPECT_TRUE(d.frames[1] == second);
}

TEST(GifDecode, FramesReachingOffTheScreenAreClipped) {
  // Frame 2 hangs over the right and bottom edges, frame 3 lies wholly
  // outside: both decode, and only the visible part is drawn.
  GifBuilder g(4, 3, kTable);
  g.control(1, 5).frame(0, 0, 4, 3, fill(4, 3, 1));
  // The 5x4 frame at (2,1) covers only columns 2–3 and rows 1–2 of the 4x3 screen.
  g.control(1, 5).frame(2, 1, 5, 4, fill(5, 4, 3));
  // It is interlaced, so the pass order is also decoded for a frame that draws nothing.
  g.control(1, 5).frame(10, 20, 6, 6, fill(6, 6, 2), true);
  // A zero-sized frame: its LZW data holds only the clear and end codes.
  g.control(1, 5).frame(0, 0, 0, 0, {});
  g.trailer();
  const Decoded d = decodeAll(g.bytes());
  ASSERT_TRUE(d.opened);
  ASSERT_EQ(d.frameCount, 4);
  ASSERT_EQ(d.frames.size(), 4u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const unsigned char* p = &d.frames[1][(y * 4 + x) * 3];
      const bool covered = x >= 2 && y >= 1;
      EXPECT_EQ(p[0], covered ? 0 : 255) << x << "," << y;
      EXPECT_EQ(p[2], covered ? 255 : 0) << x << "," << y;
    }
  // With disposal 1 and nothing visible drawn, the last two frames equal the second.
  EXPECT_TRUE(d.frames[2] == d.frames[1]);
  EXPECT_TRUE(d.frames[3] == d.frames[1]);
}

TEST(GifDecode, MalformedFilesFailCleanly) {
  const std::vector<unsigned char> ok = fill(2, 2, 1);
  GifBuilder tooMany(1, 1, kTable);
  // This is one frame more than the 4096 allowed.
  for (int i = 0; i < 4097; ++i) tooMany.frame(0, 0, 1, 1, {1});
  tooMany.trailer();
  struct Case {
    const char* what;
    Bytes data;
  };
  const Case cases[] = {
      {"colour index beyond the table", GifBuilder(2, 2, kTable).frame(0, 0, 2, 2, {0, 1, 2, 200}).trailer().bytes()},
      {"no colour table at all", GifBuilder(2, 2, {}).frame(0, 0, 2, 2, ok).trailer().bytes()},
      {"empty graphics control extension", GifBuilder(2, 2, kTable).emptyControl().frame(0, 0, 2, 2, ok).trailer().bytes()},
      {"short graphics control extension", GifBuilder(2, 2, kTable).control(1, 5, -1, 2).frame(0, 0, 2, 2, ok).trailer().bytes()},
      {"screen wider than 16384", GifBuilder(20000, 2, kTable).frame(0, 0, 2, 2, ok).trailer().bytes()},
      {"screen area above 2^27", GifBuilder(16000, 16000, kTable).frame(0, 0, 2, 2, ok).trailer().bytes()},
      {"zero-sized screen", GifBuilder(0, 0, kTable).frame(0, 0, 2, 2, ok).trailer().bytes()},
      {"more than 4096 frames", tooMany.bytes()},
      {"not a GIF", Bytes{'J', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0}},
      {"header cut short", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}},
  };
  for (const Case& c : cases) {
    const Decoded d = decodeAll(c.data);
    EXPECT_FALSE(d.opened) << c.what;
  }
}

TEST(GifDecode, ScreenWithoutFramesHasNone) {
  // The trailer follows the screen descriptor directly, with no image block.
  const Decoded d = decodeAll(GifBuilder(2, 2, kTable).trailer().bytes());
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.frameCount, 0);
  EXPECT_TRUE(d.frames.empty());
}

TEST(GifDecode, StreamCutShortKeepsTheFramesBeforeIt) {
  GifBuilder g(8, 8, kTable);
  g.control(1, 5).frame(0, 0, 8, 8, fill(8, 8, 1)).control(1, 5).frame(0, 0, 8, 8, fill(8, 8, 2)).trailer();
  const Bytes full = g.bytes();
  // Each 8x8 frame codes 66 nine-bit codes (clear, 64 pixels, end) in 75 bytes, so dropping 30
  // bytes removes the trailer, the block terminator and the last 28 data bytes of the second
  // frame.
  const Bytes cut(full.begin(), full.end() - 30);  // inside the second frame's data
  const Decoded d = decodeAll(cut);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.frameCount, 1);
  ASSERT_EQ(d.frames.size(), 1u);
  // Byte 0 is the red channel of index 1.
  EXPECT_EQ(d.frames[0][0], 255);
}

TEST(GifDecode, BackgroundIndexBeyondTheTableStopsTheFrames) {
  // The second frame restores the first one's rectangle to a background
  // colour that the table does not hold: the decoder stops there.
  GifBuilder g(2, 2, kTable, 77);
  // The first frame's disposal 2 restores its rectangle to background index 77, which lies far
  // outside the four-entry table.
  g.control(2, 5).frame(0, 0, 2, 2, fill(2, 2, 1)).control(1, 5).frame(0, 0, 1, 1, {2}).trailer();
  const Decoded d = decodeAll(g.bytes());
  ASSERT_TRUE(d.opened);
  // The count still includes the second frame, even though only the first is composited.
  EXPECT_EQ(d.frameCount, 2);
  EXPECT_EQ(d.frames.size(), 1u);
}

TEST(GifDecode, FileFormMatchesStreamForm) {
  GifBuilder g(3, 3, kTable);
  g.control(1, 9).frame(0, 0, 3, 3, {0, 1, 2, 3, 0, 1, 2, 3, 0}).control(1, 9).frame(1, 1, 1, 1, {3}).trailer();
  writeFile(scratch("fileform.gif"), g.bytes());
  GifDecoder* dec = GifDecoderOpenFileName(scratch("fileform.gif").c_str());
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(GifDecoderGetFrameCount(dec), 2);
  // The builder wrote only a global table, and neither frame has a local one.
  EXPECT_EQ(GifDecoderUseLocalColorMap(dec), 0);
  ASSERT_NE(GifDecoderGetGlobalColorMap(dec), nullptr);
  EXPECT_EQ(GifDecoderGetGlobalColorMap(dec)->ColorCount, 4);
  // 27 bytes hold 3x3 RGB, the layout of the stream form's frames, since the file has no
  // transparency.
  Bytes canvas(27);
  stGifFrame frame = {0, 0, canvas.data(), 0};
  int frames = 0;
  const Decoded viaStream = decodeAll(g.bytes());
  // Each call composites the next frame into the same canvas, so it is compared against the stream
  // result before the next call overwrites it.
  while (GifDecoderDecodeFrame(dec, &frame)) {
    ASSERT_LT(size_t(frames), viaStream.frames.size());
    EXPECT_TRUE(canvas == viaStream.frames[size_t(frames)]);
    ++frames;
  }
  EXPECT_EQ(frames, 2);
  GifDecoderClose(dec);
  // A file that does not exist yields null, and closing a null decoder is accepted.
  EXPECT_EQ(GifDecoderOpenFileName(scratch("missing.gif").c_str()), nullptr);
  GifDecoderClose(nullptr);
}

}  // namespace
