// Container bytes written through the C interface at levels 1 and 2, checked
// against the file layout: header flags and sizes, animation block and
// palette, user-data block, picture headers, delays, end marker; the
// "count but do not write" protocol when the buffer is too small; argument
// refusals; odd-size padding; failures of the colour converters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "H265Enc2.h"
#include "containerTestSupport.h"
#include "rgb2yuv.h"
#include "zolvexEnc.h"
#include "zolvexEncWriter.h"

using namespace zvx_test;

// Reaches the writer's converter pointers so a test can make them fail.
struct zolvexEncTestAccess {
    // Replaces the converter the writer calls for colour pictures; the test below installs one
    // that always fails.
    static void setRgbConverter(zolvexEnc& w, PFN_ConvertToYCbCr f) { w.m_pfnRGB2YCbCr = f; }
    // Replaces the converter used to make alpha pictures from four-byte input.
    static void setRgbaAlpha(zolvexEnc& w, PFN_ConvertToAlpha f) { w.m_pfnRGBA2Alpha = f; }
};

namespace {

// Each entry is distinct within 256 entries because Red equals the index; i * 7 wraps modulo 256
// when narrowed to uint8_t.
std::vector<GifColorType> makePalette(int n) {
    std::vector<GifColorType> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        p[size_t(i)] = GifColorType{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
    return p;
}

std::vector<uint8_t> makeUserData(int n) {
    std::vector<uint8_t> d(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) d[size_t(i)] = uint8_t(i * 31 + 7);
    return d;
}

bool isAnimation(enumImageMode m) { return m == IMAGE_MODE_ANIM || m == IMAGE_MODE_ANIM_ALPHA; }
bool hasAlphaBlocks(enumImageMode m) { return m == IMAGE_MODE_ALPHA || m == IMAGE_MODE_ANIM_ALPHA; }

// HEVC NAL unit types below 32 are coded slice segments, so this counts the slices in a payload.
int sliceCount(const std::vector<int>& types) {
    int n = 0;
    for (int t : types) n += t < 32;
    return n;
}
// HEVC types 32, 33 and 34 are the VPS, SPS and PPS. All three are required before a picture can
// be decoded on its own.
bool hasParameterSets(const std::vector<int>& types) {
    bool vps = false, sps = false, pps = false;
    for (int t : types) {
        vps |= t == 32;
        sps |= t == 33;
        pps |= t == 34;
    }
    return vps && sps && pps;
}

// Creation parameters of a level-1 writer at scale 1: w x h pictures of
// `mode` in `layers` layers, written into buf.
_ZolvexEncInitParam level1Param(int w, int h, enumImageMode mode, int layers, std::vector<uint8_t>& buf) {
    // Value-initialising zeroes every field not set below, e.g. the frame count and the colour map
    // pointer.
    _ZolvexEncInitParam p{};
    p.iWidth = w;
    p.iHeight = h;
    p.iLevel = 1;
    p.fScale = 1.0f;
    p.pOutBuf = buf.data();
    p.iOutBufSize = int(buf.size());
    p.iLayers = layers;
    p.eImageMode = mode;
    return p;
}

// ---------------------------------------------------------------------------
// Layout of every image mode at levels 1 and 2.

struct LayoutCase {
    const char* name;
    WriteRequest request;
    // Expected header flags. In the cases below the low bits equal the layer count (0x11, 0x12,
    // 0x13), alpha adds 0x20 and animation adds 0x40.
    uint32_t flags;
    // The stored size: the scaled size before rounding to even, e.g. 47x33 stays 47x33 and 101 at
    // scale 0.5 becomes 51.
    uint32_t headerWidth, headerHeight;
    std::vector<int> storedDelays;  // animations
};

// The size is left at the WriteRequest default; the cases that do not set one expect a 48x32
// header.
WriteRequest request(enumImageMode mode, tagRawDataFormat format, int level, int layers = 1) {
    WriteRequest s;
    s.mode = mode;
    s.format = format;
    s.level = level;
    s.layers = layers;
    return s;
}

std::vector<LayoutCase> layoutCases() {
    std::vector<LayoutCase> cases;
    for (int level : {1, 2}) {
        WriteRequest s = request(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, level);
        cases.push_back({"opaque_1layer", s, 0x11, 48, 32, {}});

        s = request(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, level, 3);
        s.qps = {34, 28, 22};
        // 300 bytes is past the 255 that one byte could count, so the block's length takes more
        // than one byte.
        s.userData = makeUserData(300);  // an Exif-like block
        cases.push_back({"opaque_3layers_userdata", s, 0x13, 48, 32, {}});

        s = request(IMAGE_MODE_OPAQUE, RAW_FORMAT_BGR, level, 2);
        s.width = 47;
        s.height = 33;
        cases.push_back({"opaque_odd_size_bgr", s, 0x12, 47, 33, {}});

        s = request(IMAGE_MODE_BLEND, RAW_FORMAT_RGBA, level);
        cases.push_back({"blend", s, 0x11, 48, 32, {}});

        s = request(IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, level);
        // A QP of 0 for the unused layers 1 and 2; with one layer only the first entry matters.
        s.qps = {23, 0, 0};
        cases.push_back({"alpha_rgba", s, 0x31, 48, 32, {}});

        s = request(IMAGE_MODE_ALPHA, RAW_FORMAT_BGRA, level);
        s.width = 33;
        s.height = 17;
        cases.push_back({"alpha_bgra_odd", s, 0x31, 33, 17, {}});

        s = request(IMAGE_MODE_ANIM, RAW_FORMAT_RGB, level);
        s.frames = 4;
        s.delays = {0, 1, 2, 100};
        s.palette = makePalette(256);
        s.qps = {27, 0, 0};
        // Requested delays of 0 and 1 are stored as 10, while 2 and 100 are kept.
        cases.push_back({"anim_palette256", s, 0x51, 48, 32, {10, 10, 2, 100}});

        s = request(IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_RGBA, level);
        s.frames = 4;
        s.delays = {1, 7, -3, 2};
        s.palette = makePalette(256);
        // The negative delay -3 is also stored as 10, as is the delay of 1; 7 and 2 are kept.
        cases.push_back({"anim_alpha_palette256", s, 0x71, 48, 32, {10, 7, 10, 2}});

        s = request(IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_BGRA, level);
        s.frames = 2;
        s.delays = {3, 4};
        // Without a palette the animation block holds no colour entries, and delays of 3 and 4 are
        // kept as given.
        cases.push_back({"anim_alpha_no_palette", s, 0x71, 48, 32, {3, 4}});

        s = request(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, level);
        s.width = s.height = 101;
        s.scale = 0.5f;
        cases.push_back({"scaled_half", s, 0x11, 51, 51, {}});

        s = request(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, level);
        s.scale = 0.9999999f;
        // A scale just under one leaves 48x32 unchanged.
        cases.push_back({"scale_almost_one", s, 0x11, 48, 32, {}});

        s = request(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, level);
        s.scale = 0.0f;
        // A scale of 0 is accepted and writes the unscaled size, unlike the negative scales
        // refused at creation.
        cases.push_back({"scale_zero", s, 0x11, 48, 32, {}});
    }
    return cases;
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ContainerLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ContainerLayout, BytesFollowTheLayout) {
    const LayoutCase& c = GetParam();
    const WriteRequest& s = c.request;
    WriteOutcome out = writeContainer(s);
    ASSERT_TRUE(out.created);
    ASSERT_EQ(ZolvexResultStatus(out.result), 0u);
    // Checks that the bytes past the given capacity still hold the guard value.
    ASSERT_TRUE(out.guardIntact());
    if (!s.userData.empty()) {
        EXPECT_EQ(out.userDataResult, 0);
    }

    Walk w = walk(out.bytes);
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.flags, c.flags);
    EXPECT_EQ(w.width, c.headerWidth);
    EXPECT_EQ(w.height, c.headerHeight);

    const bool anim = isAnimation(s.mode);
    // The file header is 21 bytes. An animation adds 4 bytes plus 3 per palette entry, so 256
    // entries put the next block at 21 + 4 + 768 = 793.
    size_t afterHeader = 21;
    if (anim) {
        EXPECT_EQ(w.frameCount, s.frames);
        EXPECT_EQ(w.paletteCount, int(s.palette.size()));
        ASSERT_EQ(w.palette.size(), 3 * s.palette.size());
        for (size_t i = 0; i < s.palette.size(); ++i) {
            EXPECT_EQ(w.palette[3 * i + 0], s.palette[i].Red);
            EXPECT_EQ(w.palette[3 * i + 1], s.palette[i].Green);
            EXPECT_EQ(w.palette[3 * i + 2], s.palette[i].Blue);
        }
        afterHeader += 4 + 3 * s.palette.size();
    } else {
        EXPECT_EQ(w.frameCount, -1);
    }

    if (s.userData.empty()) {
        EXPECT_TRUE(w.userData.empty());
    } else {
        ASSERT_EQ(w.userData.size(), 1u);
        EXPECT_EQ(w.userData[0].first, 0x1000);
        EXPECT_EQ(w.userData[0].second, s.userData);
        // The block sits right after the header.
        EXPECT_EQ(out.bytes[afterHeader], 0x00);
        EXPECT_EQ(out.bytes[afterHeader + 1], 0x10);
    }

    const bool alpha = hasAlphaBlocks(s.mode);
    // An animation has one block per frame, two with alpha. A still image has one per layer plus a
    // single alpha block, e.g. 3 layers give 3 blocks and 1 layer with alpha gives 2.
    const size_t expectedBlocks =
        anim ? size_t(s.frames) * (alpha ? 2 : 1) : size_t(s.layers) + (alpha ? 1 : 0);
    ASSERT_EQ(w.blocks.size(), expectedBlocks);
    for (size_t i = 0; i < w.blocks.size(); ++i) {
        const Block& b = w.blocks[i];
        SCOPED_TRACE("block " + std::to_string(i));
        // Animation picture headers are two bytes longer than still ones; the walker reads the
        // frame delay from them.
        EXPECT_EQ(b.headerLength, anim ? 9 : 7);
        ASSERT_GT(b.payloadLength, 4u);
        const uint8_t* payload = &out.bytes[b.offset + size_t(b.headerLength)];
        // Read little-endian, 0x01000000 is the byte sequence 00 00 00 01.
        EXPECT_EQ(le(payload, 4), 0x01000000u) << "payload starts with a 4-byte start code";
        std::vector<int> types = nalTypes(payload, b.payloadLength);
        EXPECT_EQ(sliceCount(types), 1) << "one coded picture per block";
        if (i == 0) {
            EXPECT_TRUE(hasParameterSets(types));
            // Types 19 and 20 are the two HEVC IDR slice types, so the first picture decodes with
            // no reference.
            EXPECT_TRUE(types.back() == 19 || types.back() == 20) << "IDR slice";
        } else {
            EXPECT_FALSE(hasParameterSets(types)) << "only the first picture is a key picture";
        }
        if (anim) {
            // Colour and alpha blocks alternate in an alpha animation, so two blocks share a
            // frame's delay.
            const size_t frame = alpha ? i / 2 : i;
            EXPECT_EQ(b.delay, c.storedDelays[frame]);
        }
    }
    // The end marker is the last two bytes of the file.
    EXPECT_EQ(w.endMarker + 2, out.bytes.size());
    if (anim) {
        // Animations are written one call per frame, and the counts those calls return must add up
        // to the file size.
        EXPECT_EQ(out.summedCount, out.bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndLevels, ContainerLayout, ::testing::ValuesIn(layoutCases()),
    [](const ::testing::TestParamInfo<LayoutCase>& i) {
        return std::string(i.param.name) + "_level" + std::to_string(i.param.request.level);
    });

// The alpha pictures of a multi-layer still picture share one header whose
// length is their sum; the file stays walkable to its end marker.
TEST(ContainerLayoutAlpha, SeveralLayersShareOneAlphaHeaderCarryingTheSum) {
    WriteRequest s = request(IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 1, 3);
    s.qps = {30, 26, 22};
    WriteOutcome out = writeContainer(s);
    ASSERT_EQ(ZolvexResultStatus(out.result), 0u);
    Walk w = walk(out.bytes);
    ASSERT_EQ(w.error, "");
    // Three colour layers with alpha: flags 0x33 and four blocks, the alpha block last.
    EXPECT_EQ(w.flags, 0x33u);
    ASSERT_EQ(w.blocks.size(), 4u);
    const Block& a = w.blocks[3];
    // The alpha block's single 7-byte header and its payload reach exactly to the end marker, so
    // its length covers all three alpha pictures.
    EXPECT_EQ(a.offset + 7 + a.payloadLength, w.endMarker);
    std::vector<int> types = nalTypes(&out.bytes[a.offset + 7], a.payloadLength);
    // Three slices in that one payload: one alpha picture per layer.
    EXPECT_EQ(sliceCount(types), 3);
}

// The container's mode decides whether alpha pictures follow, whatever a
// frame's format: the header promised them for every frame.
TEST(ContainerLayoutAnimation, FrameFormatDoesNotChangeTheBlockStructure) {
    // Each case pairs a mode with a frame format of the opposite kind.
    struct Case {
        enumImageMode mode;
        tagRawDataFormat format;
        size_t blocksPerFrame;
    } cases[] = {
        {IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_RGB, 2},   // opaque alpha pictures
        {IMAGE_MODE_ANIM, RAW_FORMAT_RGBA, 1},        // alpha channel ignored
    };
    for (const Case& c : cases) {
        WriteRequest s = request(c.mode, c.format, 1);
        s.frames = 3;
        WriteOutcome out = writeContainer(s);
        ASSERT_EQ(ZolvexResultStatus(out.result), 0u);
        Walk w = walk(out.bytes);
        ASSERT_EQ(w.error, "");
        EXPECT_EQ(w.blocks.size(), 3 * c.blocksPerFrame);
    }
}

// ---------------------------------------------------------------------------
// Capacity: exact fit, every too-small capacity, retry.

struct CapacityCase {
    const char* name;
    WriteRequest request;
};

std::vector<CapacityCase> capacityCases() {
    std::vector<CapacityCase> v;
    WriteRequest s = request(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 1, 3);
    s.userData = makeUserData(40);
    v.push_back({"still_3layers_userdata", s});
    s = request(IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 2);
    v.push_back({"still_alpha", s});
    s = request(IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_RGBA, 1);
    s.frames = 3;
    s.palette = makePalette(4);
    v.push_back({"anim_alpha", s});
    return v;
}

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class ContainerCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(ContainerCapacity, CountsWhatDoesNotFitAndNeverWritesPastTheBuffer) {
    WriteRequest s = GetParam().request;
    const bool anim = isAnimation(s.mode);
    WriteOutcome full = writeContainer(s);
    ASSERT_EQ(ZolvexResultStatus(full.result), 0u);
    const size_t N = full.bytes.size();
    Walk w = walk(full.bytes);
    ASSERT_EQ(w.error, "");

    // Where each call's bytes end (animations report per call).
    std::vector<size_t> callEnds;
    if (anim) {
        const size_t per = hasAlphaBlocks(s.mode) ? 2 : 1;
        for (size_t f = 0; f < size_t(s.frames); ++f) {
            const Block& last = w.blocks[(f + 1) * per - 1];
            callEnds.push_back(last.offset + size_t(last.headerLength) + last.payloadLength);
        }
        // With a capacity of N - 1, for example, every earlier call still fits, so the call that
        // fails is the last one and the count it reports is N.
        callEnds.back() += 2;
    } else {
        callEnds.push_back(N);
    }

    // Exact fit.
    s.capacity = int(N);
    WriteOutcome exact = writeContainer(s);
    EXPECT_EQ(ZolvexResultStatus(exact.result), 0u);
    EXPECT_EQ(exact.bytes, full.bytes);
    EXPECT_TRUE(exact.guardIntact());

    // Too small at every structural boundary: inside the end marker, the
    // last payload, the last picture header, the user data, the file header.
    std::vector<size_t> capacities = {N - 1, N - 2, N - 3};
    const Block& last = w.blocks.back();
    // Capacities at the start of the last block and 1, 3 and 8 bytes into it. Whether offset + 8
    // falls in the header or the payload depends on the header's length (7 or 9).
    for (size_t o : {last.offset + 8, last.offset + 3, last.offset + 1, last.offset})
        capacities.push_back(o);
    const Block& first = w.blocks.front();
    capacities.push_back(first.offset + 20);
    capacities.push_back(first.offset);
    // Around the 21-byte file header: 20 cuts it, 21 holds it exactly and 23 is two bytes past it.
    // Capacities 1 and 0 leave room for almost nothing.
    capacities.push_back(23);
    capacities.push_back(21);
    capacities.push_back(20);
    capacities.push_back(1);
    capacities.push_back(0);
    for (size_t cap : capacities) {
        SCOPED_TRACE("capacity " + std::to_string(cap));
        s.capacity = int(cap);
        WriteOutcome small = writeContainer(s);
        ASSERT_TRUE(small.created);
        EXPECT_EQ(ZolvexResultStatus(small.result), 1u);
        size_t expected = N;
        // A still picture reports the whole size N. An animation reports the end of the first call
        // that did not fit: with call ends of 300, 600 and 902, a capacity of 450 expects 600.
        if (anim) {
            for (size_t e : callEnds)
                if (e > cap) {
                    expected = e;
                    break;
                }
        }
        EXPECT_EQ(ZolvexResultCount(small.result), expected) << "count of the bytes needed";
        EXPECT_TRUE(small.guardIntact()) << "wrote past the buffer";
        // Whatever was written is what the full container holds there.
        for (size_t i = 0; i < cap; ++i)
            if (small.buffer[i] != WriteOutcome::kGuardByte) {
                ASSERT_EQ(small.buffer[i], full.bytes[i]) << "byte " << i;
            }
    }

    // The caller's retry with the count it was given succeeds identically.
    s.capacity = int(N - 1);
    WriteOutcome small = writeContainer(s);
    ASSERT_EQ(ZolvexResultStatus(small.result), 1u);
    // The retry uses the count the failed call returned, which for N - 1 is N in both kinds of
    // file.
    s.capacity = int(ZolvexResultCount(small.result));
    WriteOutcome retry = writeContainer(s);
    EXPECT_EQ(ZolvexResultStatus(retry.result), 0u);
    EXPECT_EQ(retry.bytes, full.bytes);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerCapacity, ::testing::ValuesIn(capacityCases()),
                         [](const ::testing::TestParamInfo<CapacityCase>& i) {
                             return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Creation refusals: nothing is made, nothing written.

TEST(ContainerCreate, RefusesBadArguments) {
    struct Case {
        const char* name;
        void (*edit)(_ZolvexEncInitParam&, ColorMapObject&);
    } cases[] = {
        {"null buffer", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.pOutBuf = nullptr; }},
        {"negative capacity", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iOutBufSize = -1; }},
        {"width 0", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iWidth = 0; }},
        {"height 0", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iHeight = 0; }},
        {"negative width", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iWidth = -64; }},
        {"width 16385", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iWidth = 16385; }},
        {"height 16385", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iHeight = 16385; }},
        {"more than 2^27 pixels",
         [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iWidth = 16384; p.iHeight = 8193; }},
        {"negative level", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iLevel = -1; }},
        {"scale 1.5", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.fScale = 1.5f; }},
        {"negative scale", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.fScale = -0.5f; }},
        {"scale NaN",
         [](_ZolvexEncInitParam& p, ColorMapObject&) { p.fScale = std::nanf(""); }},
        {"scale infinite",
         [](_ZolvexEncInitParam& p, ColorMapObject&) {
             p.fScale = std::numeric_limits<float>::infinity();
         }},
        {"0 layers", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iLayers = 0; }},
        {"4 layers", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iLayers = 4; }},
        {"image mode 5",
         [](_ZolvexEncInitParam& p, ColorMapObject&) { p.eImageMode = enumImageMode(5); }},
        {"negative image mode",
         [](_ZolvexEncInitParam& p, ColorMapObject&) { p.eImageMode = enumImageMode(-1); }},
        {"animation of 0 frames",
         [](_ZolvexEncInitParam& p, ColorMapObject&) {
             p.eImageMode = IMAGE_MODE_ANIM;
             p.iFrameCount = 0;
         }},
        {"animation of 4097 frames",
         [](_ZolvexEncInitParam& p, ColorMapObject&) {
             p.eImageMode = IMAGE_MODE_ANIM;
             p.iFrameCount = 4097;
         }},
        {"empty colour map",
         [](_ZolvexEncInitParam& p, ColorMapObject& m) {
             p.eImageMode = IMAGE_MODE_ANIM;
             m.ColorCount = 0;
             p.pColorMap = &m;
         }},
        {"colour map of 257 entries",
         [](_ZolvexEncInitParam& p, ColorMapObject& m) {
             p.eImageMode = IMAGE_MODE_ANIM;
             m.ColorCount = 257;
             p.pColorMap = &m;
         }},
        {"1x1 at level 1",
         [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iWidth = p.iHeight = 1; }},
        {"1x1 at level 2",
         [](_ZolvexEncInitParam& p, ColorMapObject&) {
             p.iWidth = p.iHeight = 1;
             p.iLevel = 2;
         }},
        {"14 wide at level 1", [](_ZolvexEncInitParam& p, ColorMapObject&) { p.iWidth = 14; }},
        {"13 high at level 2",
         [](_ZolvexEncInitParam& p, ColorMapObject&) {
             p.iHeight = 13;
             p.iLevel = 2;
         }},
        {"scaled below one CTU",
         [](_ZolvexEncInitParam& p, ColorMapObject&) { p.fScale = 0.2f; }},
    };
    std::vector<GifColorType> colours = makePalette(257);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xC3 marks every byte, so any write by a refused creation would show.
        std::vector<uint8_t> buf(4096, 0xC3);
        ColorMapObject map{};
        map.ColorCount = 4;
        map.Colors = colours.data();
        _ZolvexEncInitParam p = level1Param(48, 32, IMAGE_MODE_OPAQUE, 1, buf);
        p.iFrameCount = 2;
        c.edit(p, map);
        zolvexEnc* w = zolvexEncCreate(&p);
        EXPECT_EQ(w, nullptr);
        // zolvexEncDestroy is handed the null result as it would be by a caller; this must be
        // harmless.
        zolvexEncDestroy(w);
        for (uint8_t b : buf) ASSERT_EQ(b, 0xC3) << "nothing is written";
    }
    // A null parameter pointer is refused as well.
    EXPECT_EQ(zolvexEncCreate(nullptr), nullptr);
}

// The smallest sizes x265 takes: one 16x16 CTU after rounding up to even.
TEST(ContainerCreate, AcceptsPicturesOfOneCtu) {
    // 15 is stored as 15 in the header but coded as 16, the same CTU as 16 itself.
    for (int side : {15, 16}) {
        WriteRequest s;
        s.width = side;
        s.height = side;
        WriteOutcome out = writeContainer(s);
        ASSERT_TRUE(out.created) << side;
        EXPECT_EQ(ZolvexResultStatus(out.result), 0u);
        Walk w = walk(out.bytes);
        EXPECT_EQ(w.error, "");
        EXPECT_EQ(w.width, uint32_t(side));
    }
}

// Scaling never makes a side vanish.
TEST(ContainerCreate, ScaledSideIsAtLeastOnePixel) {
    std::vector<uint8_t> buf(4096);
    // 4000 x 0.1 = 400 and 2 x 0.1 = 0.2; the height is raised to 1 pixel and coded as 2.
    _ZolvexEncInitParam p = level1Param(4000, 2, IMAGE_MODE_OPAQUE, 1, buf);
    p.fScale = 0.1f;
    zolvexEnc w;
    // Create is called on a stack object, so the scaled sizes can be read even though creation
    // fails.
    EXPECT_NE(w.Create(&p), 0);  // 400 x 1 is below one CTU for x265
    EXPECT_EQ(w.ScaledWidth(), 400);
    EXPECT_EQ(w.ScaledHeight(), 1);
    EXPECT_EQ(w.CodedHeight(), 2);
}

// ---------------------------------------------------------------------------
// Coding-call refusals.

TEST(ContainerEncode, RefusesBadArguments) {
    std::vector<uint8_t> buf(1 << 20);
    _ZolvexEncInitParam p = level1Param(32, 32, IMAGE_MODE_OPAQUE, 2, buf);
    zolvexEnc* w = zolvexEncCreate(&p);
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> px = makePicture(32, 32, RAW_FORMAT_RGB);
    int good[3] = {22, 22, 22}, high[3] = {22, 52, 22}, low[3] = {-1, 22, 22};
    _ZolvexInFrame f{px.data(), RAW_FORMAT_RGB, 0};
    _ZolvexInFrame nullPixels{nullptr, RAW_FORMAT_RGB, 0};
    _ZolvexInFrame badFormat{px.data(), tagRawDataFormat(7), 0};
    // A refusal is status 2 in the upper 32 bits of the result with a zero count in the lower 32.
    const uint64_t refused = uint64_t(2) << 32;
    EXPECT_EQ(zolvexEncodeImage(nullptr, &f, good, 0), refused);
    EXPECT_EQ(zolvexEncodeImage(w, nullptr, good, 0), refused);
    EXPECT_EQ(zolvexEncodeImage(w, &nullPixels, good, 0), refused);
    EXPECT_EQ(zolvexEncodeImage(w, &badFormat, good, 0), refused);
    EXPECT_EQ(zolvexEncodeImage(w, &f, nullptr, 0), refused);
    // With two layers, index 1 is checked; 52 is above the 51 limit. The low array puts -1 at
    // layer 0.
    EXPECT_EQ(zolvexEncodeImage(w, &f, high, 0), refused) << "QP of layer 1 above 51";
    EXPECT_EQ(zolvexEncodeImage(w, &f, low, 0), refused);
    // The refusals wrote nothing: the picture still codes into a clean file.
    uint64_t r = zolvexEncodeImage(w, &f, good, 0);
    zolvexEncDestroy(w);
    ASSERT_EQ(ZolvexResultStatus(r), 0u);
    Walk walked = walk(std::vector<uint8_t>(buf.begin(), buf.begin() + ZolvexResultCount(r)));
    EXPECT_EQ(walked.error, "");
    EXPECT_EQ(walked.blocks.size(), 2u);
    // Destroying a null writer must be accepted.
    zolvexEncDestroy(nullptr);
}

TEST(ContainerEncode, AnimationFrameIndexMustBeInRange) {
    std::vector<uint8_t> buf(1 << 20);
    _ZolvexEncInitParam p = level1Param(32, 32, IMAGE_MODE_ANIM, 1, buf);
    p.bAnimation = 1;
    p.iFrameCount = 2;
    zolvexEnc* w = zolvexEncCreate(&p);
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> px = makePicture(32, 32, RAW_FORMAT_RGB);
    int qps[3] = {27, 0, 0};
    _ZolvexInFrame f{px.data(), RAW_FORMAT_RGB, 5};
    // With two frames the valid indices are 0 and 1, so -1 and 2 are refused with status 2.
    EXPECT_EQ(ZolvexResultStatus(zolvexEncodeImage(w, &f, qps, -1)), 2u);
    EXPECT_EQ(ZolvexResultStatus(zolvexEncodeImage(w, &f, qps, 2)), 2u);
    zolvexEncDestroy(w);
}

// Planar input is coded as it is; it cannot feed alpha or animation
// containers, whose headers promise pictures it does not have.
TEST(ContainerEncode, PlanarInput) {
    struct Case {
        enumImageMode mode;
        uint32_t status;
    } cases[] = {{IMAGE_MODE_OPAQUE, 0}, {IMAGE_MODE_ALPHA, 2}, {IMAGE_MODE_ANIM, 2}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(1 << 20);
        _ZolvexEncInitParam p = level1Param(32, 16, c.mode, 2, buf);
        p.iFrameCount = 1;
        zolvexEnc* w = zolvexEncCreate(&p);
        ASSERT_NE(w, nullptr);
        // A 32x16 I420 picture is 512 luma and 2 x 128 chroma bytes, 768 in all.
        std::vector<uint8_t> yuv(32 * 16 * 3 / 2);
        for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = uint8_t(100 + (i % 32));
        int qps[3] = {30, 24, 0};
        _ZolvexInFrame f{yuv.data(), RAW_FORMAT_I420, 0};
        uint64_t r = zolvexEncodeImage(w, &f, qps, 0);
        // The writer is destroyed first, but buf belongs to the test and still holds the written
        // bytes.
        zolvexEncDestroy(w);
        EXPECT_EQ(ZolvexResultStatus(r), c.status) << c.mode;
        if (c.status == 0) {
            Walk walked = walk(std::vector<uint8_t>(buf.begin(), buf.begin() + ZolvexResultCount(r)));
            EXPECT_EQ(walked.error, "");
            EXPECT_EQ(walked.blocks.size(), 2u);
        }
    }
}

// ---------------------------------------------------------------------------
// User data.

TEST(ContainerUserData, LengthTagAndOrderRules) {
    struct Case {
        int length;  // -1: null data
        int tag;
        int result;
    } cases[] = {
        {1, 0x1000, 0}, {65535, 0x1000, 0}, {65536, 0x1000, 2}, {0, 0x1000, 2},
        {-1, 0x1000, 2}, {10, 0x10000, 2}, {10, -1, 2}, {10, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " tag " + std::to_string(c.tag));
        std::vector<uint8_t> buf(1 << 20);
        _ZolvexEncInitParam p = level1Param(32, 32, IMAGE_MODE_OPAQUE, 1, buf);
        zolvexEnc* w = zolvexEncCreate(&p);
        ASSERT_NE(w, nullptr);
        // The buffer always has at least one byte, so the zero-length case passes non-null data
        // and is refused for its length alone.
        std::vector<uint8_t> data = makeUserData(c.length > 0 ? c.length : 1);
        EXPECT_EQ(zolvexWriteAdditionalInfo(w, nullptr, 0, c.length < 0 ? nullptr : data.data(),
                                            c.length, c.tag),
                  c.result);
        std::vector<uint8_t> px = makePicture(32, 32, RAW_FORMAT_RGB);
        int qps[3] = {22, 0, 0};
        _ZolvexInFrame f{px.data(), RAW_FORMAT_RGB, 0};
        uint64_t r = zolvexEncodeImage(w, &f, qps, 0);
        // Once pictures are coded a block would land behind them.
        EXPECT_EQ(zolvexWriteAdditionalInfo(w, nullptr, 0, data.data(), 1, 0x1000), 2);
        zolvexEncDestroy(w);
        ASSERT_EQ(ZolvexResultStatus(r), 0u);
        Walk walked = walk(std::vector<uint8_t>(buf.begin(), buf.begin() + ZolvexResultCount(r)));
        ASSERT_EQ(walked.error, "");
        // A refused block leaves no trace, and the picture that follows still walks cleanly.
        if (c.result == 0) {
            ASSERT_EQ(walked.userData.size(), 1u);
            EXPECT_EQ(walked.userData[0].first, c.tag);
            EXPECT_EQ(walked.userData[0].second, data);
        } else {
            EXPECT_TRUE(walked.userData.empty());
        }
    }
    // A null writer is refused.
    EXPECT_EQ(zolvexWriteAdditionalInfo(nullptr, nullptr, 0, nullptr, 1, 0x1000), 2);
}

// ---------------------------------------------------------------------------
// Picture preparation: odd sizes are padded by repeating the last column and
// row before conversion.

TEST(ContainerPrepare, OddSizesRepeatTheLastColumnAndRow) {
    struct Case {
        int w, h;
        tagRawDataFormat format;
    } cases[] = {{17, 21, RAW_FORMAT_RGB}, {15, 16, RAW_FORMAT_BGR}, {16, 17, RAW_FORMAT_RGBA},
                 {33, 33, RAW_FORMAT_BGRA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> buf(1 << 16);
        // Alpha mode makes PreparePicture fill both the colour and the alpha output.
        _ZolvexEncInitParam p = level1Param(c.w, c.h, IMAGE_MODE_ALPHA, 1, buf);
        zolvexEnc w;
        ASSERT_EQ(w.Create(&p), 0);
        const int W = (c.w + 1) & ~1, H = (c.h + 1) & ~1;
        EXPECT_EQ(w.CodedWidth(), W);
        EXPECT_EQ(w.CodedHeight(), H);

        std::vector<uint8_t> px = makePicture(c.w, c.h, c.format);
        const int bpp = bytesPerPixel(c.format);
        // Builds the expected input by hand: each padded pixel copies the nearest source pixel,
        // repeating the last column and row.
        std::vector<uint8_t> padded(size_t(W) * H * bpp);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                memcpy(&padded[(size_t(y) * W + x) * bpp],
                       &px[(size_t(std::min(y, c.h - 1)) * c.w + std::min(x, c.w - 1)) * bpp],
                       size_t(bpp));
        std::vector<uint8_t> expectColour(size_t(W) * H * 3 / 2), expectAlpha(expectColour.size());
        switch (c.format) {
            case RAW_FORMAT_RGB: ConvertRGB2YCbCr(padded.data(), expectColour.data(), W, H); break;
            case RAW_FORMAT_BGR: ConvertBGR2YCbCr(padded.data(), expectColour.data(), W, H); break;
            case RAW_FORMAT_RGBA: ConvertRGBA2YCbCr(padded.data(), expectColour.data(), W, H); break;
            default: ConvertBGRA2YCbCr(padded.data(), expectColour.data(), W, H); break;
        }
        if (bpp == 4) {
            ConvertRGBA2ALPHA(padded.data(), expectAlpha.data(), W, H);
        } else {
            // Three-byte input yields an opaque alpha picture: luma 255 and chroma 128.
            std::fill(expectAlpha.begin(), expectAlpha.begin() + W * H, 255);
            std::fill(expectAlpha.begin() + W * H, expectAlpha.end(), 128);
        }
        RawBytes colour, alpha;
        ASSERT_TRUE(w.PreparePicture(px.data(), c.format, true, colour, &alpha));
        EXPECT_EQ(std::vector<uint8_t>(colour.begin(), colour.end()), expectColour);
        EXPECT_EQ(std::vector<uint8_t>(alpha.begin(), alpha.end()), expectAlpha);
    }
}

// Blending works on a private copy: the caller's pixels stay as they were.
TEST(ContainerPrepare, BlendLeavesTheCallersPixelsAlone) {
    std::vector<uint8_t> buf(1 << 16);
    _ZolvexEncInitParam p = level1Param(32, 16, IMAGE_MODE_BLEND, 1, buf);
    zolvexEnc w;
    ASSERT_EQ(w.Create(&p), 0);
    std::vector<uint8_t> px = makePicture(32, 16, RAW_FORMAT_RGBA);
    const std::vector<uint8_t> before = px;
    std::vector<uint8_t> blended = px;
    // The expected result blends a copy with the library routine before converting it, so px
    // itself must come back unchanged.
    BlendRGBAAlpha(blended.data(), 32, 16);
    std::vector<uint8_t> expect(32 * 16 * 3 / 2);
    ConvertRGBA2YCbCr(blended.data(), expect.data(), 32, 16);
    RawBytes colour;
    ASSERT_TRUE(w.PreparePicture(px.data(), RAW_FORMAT_RGBA, true, colour, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(colour.begin(), colour.end()), expect);
    EXPECT_EQ(px, before);
}

// ---------------------------------------------------------------------------
// A failing converter fails the picture (status 2) instead of coding
// whatever the buffer held.

uint32_t failingConverter(const uint8_t*, uint8_t*, uint16_t, uint16_t) { return RGB2YUV_ERR_PARAM; }

TEST(ContainerEncode, FailedConversionFailsThePicture) {
    for (int which = 0; which < 2; ++which) {
        std::vector<uint8_t> buf(1 << 20, 0xC3);
        _ZolvexEncInitParam p = level1Param(32, 32, which == 0 ? IMAGE_MODE_OPAQUE : IMAGE_MODE_ALPHA, 1, buf);
        zolvexEnc* w = zolvexEncCreate(&p);
        ASSERT_NE(w, nullptr);
        tagRawDataFormat format = which == 0 ? RAW_FORMAT_RGB : RAW_FORMAT_RGBA;
        if (which == 0)
            zolvexEncTestAccess::setRgbConverter(*w, &failingConverter);
        else
            zolvexEncTestAccess::setRgbaAlpha(*w, &failingConverter);
        std::vector<uint8_t> px = makePicture(32, 32, format);
        int qps[3] = {22, 0, 0};
        _ZolvexInFrame f{px.data(), format, 0};
        // The result is status 2 with a zero count.
        EXPECT_EQ(zolvexEncodeImage(w, &f, qps, 0), uint64_t(2) << 32) << which;
        zolvexEncDestroy(w);
        // Only the first 21 bytes, the length of the file header, may differ from 0xC3; no picture
        // block may follow them.
        for (size_t i = 21; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xC3) << "nothing coded";
    }
}

}  // namespace
