// The level-0 codec adapters over the own encoder: H265Enc (VCodec) and the
// encoder driver CH265Encoder.  Settings, refusals, frame selectors, the
// callback's bytes, the key-picture buffer and size changes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "H265Enc.h"
#include "H265Encoder.h"

namespace {

using namespace h265_codec;

// Aggregate-initialises the writer-side parameter block. GettersAndVersion reads width, height and
// bit rate 512 back from it. The mode argument goes straight into the block, and the first test
// overwrites the QP range and option after building it.
tagEncParam writerParam(int w, int h, int mode) {
    return tagEncParam{6, w, h, 512, 8, 51, 0, mode, 0, {0, 0, 0}};
}

// Builds a w*h*3/2-byte picture, a w*h luma plane followed by the remaining bytes, every byte 128
// at first. It then fills only the luma plane with the ramp x*2+y plus a seeded random term in [0,
// noise], wrapped to 8 bits; 64x48 gives 4608 bytes. The same seed always gives the same picture,
// noise 0 gives a smooth ramp, and noise 255 makes luma close to random.
std::vector<uint8_t> picture(int w, int h, uint32_t seed, int noise = 8) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x * 2 + y + static_cast<int>(rng() % (noise + 1))) & 255);
    return p;
}

// Each callback invocation adds one entry to every vector, in call order, so index i of all three
// describes the same coded picture.
struct Calls {
    std::vector<std::vector<uint8_t>> data;
    std::vector<int> frameIndex;
    std::vector<float> avgQp;
};

// Matches the callback signature, with ctx being the Calls object handed to SetCodecCallBack. It
// copies data[0, length) into its own vector so the bytes stay available after the call returns.
void collect(void* ctx, uint8_t* data, int length, int frameIndex, float avgQp) {
    Calls* c = static_cast<Calls*>(ctx);
    c->data.emplace_back(data, data + length);
    c->frameIndex.push_back(frameIndex);
    c->avgQp.push_back(avgQp);
}

// Reads the NAL unit type from bits 1..6 of the first header byte after a four-byte start code at
// offset at. For example, 0x40 gives (0x40 >> 1) & 63 = 32, a VPS, and 0x02 gives 1, a non-IDR
// trailing slice. The vector must hold at least at + 5 bytes.
int nalType(const std::vector<uint8_t>& bytes, size_t at) { return (bytes[at + 4] >> 1) & 63; }

TEST(Level0Codec, InitNormalisesTheQpRangeModeAndOption) {
    struct Case {
        int minQp, maxQp, mode, option;
        int wantMin, wantMax, wantMode, wantOption;
    };
    // Each row is the input min, max, mode and option, followed by the expected values. A reversed
    // range or a bound outside 0..51 falls back to 0..51, and mode 1 replaces the range with
    // 30..45. The unknown mode 7 becomes 0, options 9 and -3 both become 1, and option 2 is kept.
    const Case cases[] = {
        {0, 51, 3, 0, 0, 51, 3, 0},   {20, 40, 4, 2, 20, 40, 4, 2},  {40, 30, 3, 0, 0, 51, 3, 0},
        {52, 51, 3, 0, 0, 51, 3, 0},  {-1, 51, 3, 0, 0, 51, 3, 0},   {0, 52, 3, 0, 0, 51, 3, 0},
        {10, 20, 1, 0, 30, 45, 1, 0}, {10, 20, 7, 9, 10, 20, 0, 1},  {10, 20, 2, -3, 10, 20, 2, 1},
    };
    for (const Case& c : cases) {
        tagEncParam p = writerParam(64, 48, c.mode);
        p.iMinQp = c.minQp;
        p.iMaxQp = c.maxQp;
        p.iOption = c.option;
        const tagh265EncParam r = h265EncParamFrom(p);
        SCOPED_TRACE(std::to_string(c.minQp) + ".." + std::to_string(c.maxQp) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(r.iMinQp, c.wantMin);
        EXPECT_EQ(r.iMaxQp, c.wantMax);
        EXPECT_EQ(r.iMode, c.wantMode);
        EXPECT_EQ(r.iOption, c.wantOption);
        // These three come out the same for every row, whatever the input block holds.
        EXPECT_EQ(r.iFixed2, 2);
        EXPECT_EQ(r.iGopSize, 16);
        EXPECT_EQ(r.iThreadNum, 1);
    }
}

TEST(Level0Codec, FrameSelectorsMapToFrameTypes) {
    // Selector s indexes this table, so 0 is a key picture and 1 is FRAME_TYPE_P_T1B; 5 and -1 lie
    // outside it and are refused.
    const EmFrameType want[5] = {FRAME_TYPE_KEY, FRAME_TYPE_P_T1B, FRAME_TYPE_P_T2, FRAME_TYPE_P_T1, FRAME_TYPE_P_T0};
    for (int s = 0; s < 5; ++s) {
        EmFrameType t = FRAME_TYPE_KEY;
        EXPECT_TRUE(frameTypeOfSelector(s, &t));
        EXPECT_EQ(t, want[s]);
    }
    EmFrameType t;
    EXPECT_FALSE(frameTypeOfSelector(5, &t));
    EXPECT_FALSE(frameTypeOfSelector(-1, &t));
}

TEST(Level0Codec, CodesAKeyPictureWithParameterSetsAndThenPPictures) {
    H265Enc codec;
    Calls calls;
    ASSERT_EQ(codec.Init(writerParam(96, 64, 4)), 1);
    // Returns 1 but keeps the first configuration, as the width check below shows (96, not 8).
    EXPECT_EQ(codec.Init(writerParam(8, 8, 3)), 1) << "a second Init does nothing";
    EXPECT_EQ(codec.param().iWidth, 96);
    ASSERT_EQ(codec.SetCodecCallBack(&calls, ICodecCallback{&collect, 0}), 1);
    // Min and max QP are both set to 27 before each picture, so the average QP the callback
    // reports must be 27.
    int qp = 27;
    for (int i = 0; i < 3; ++i) {
        int selector = i == 0 ? 0 : 1;
        // The selector stays in force until the next CODEC_CMD_FRAME_TYPE, as the refusal test's
        // selector 5 shows.
        ASSERT_EQ(codec.CallMethod(CODEC_CMD_FRAME_TYPE, reinterpret_cast<uint8_t*>(&selector), nullptr), 1);
        ASSERT_EQ(codec.CallMethod(CODEC_CMD_MIN_QP, reinterpret_cast<uint8_t*>(&qp), nullptr), 1);
        ASSERT_EQ(codec.CallMethod(CODEC_CMD_MAX_QP, reinterpret_cast<uint8_t*>(&qp), nullptr), 1);
        std::vector<uint8_t> pic = picture(96, 64, static_cast<uint32_t>(i));
        // The frame index 10 + i reaches the callback unchanged.
        ASSERT_EQ(codec.DoCodec(pic.data(), static_cast<int>(pic.size()), 10 + i, 0), 1);
    }
    ASSERT_EQ(calls.data.size(), 3u);
    // Key picture: VPS, SPS, PPS, then the IDR slice; later ones one slice.
    const std::vector<uint8_t>& key = calls.data[0];
    ASSERT_GT(key.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    // A key picture starts with NAL type 32 (VPS) right after the start code, while the P
    // picture's first NAL is type 1.
    EXPECT_EQ(nalType(key, 0), 32);
    EXPECT_EQ(nalType(calls.data[1], 0), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls.frameIndex[static_cast<size_t>(i)], 10 + i);
        EXPECT_NEAR(calls.avgQp[static_cast<size_t>(i)], 27.0f, 0.01f);
    }
    int out = 0;
    EXPECT_EQ(codec.CallMethod(CODEC_CMD_GET_NO_OUTPUT, reinterpret_cast<uint8_t*>(&out), nullptr), 1);
    EXPECT_EQ(out, 0);
}

TEST(Level0Codec, RefusalsReturnZeroWithoutCoding) {
    H265Enc codec;
    Calls calls;
    std::vector<uint8_t> pic = picture(64, 48, 1);
    EXPECT_EQ(codec.DoCodec(pic.data(), static_cast<int>(pic.size()), 0, 0), 0) << "not initialised";
    ASSERT_EQ(codec.Init(writerParam(64, 48, 3)), 1);
    codec.SetCodecCallBack(&calls, ICodecCallback{&collect, 0});
    // A 64x48 picture needs 64*48*3/2 = 4608 bytes. A zero length, 4607 bytes and a null pointer
    // are each refused below.
    const int full = 64 * 48 * 3 / 2;
    EXPECT_EQ(codec.DoCodec(pic.data(), 0, 0, 0), 0);
    EXPECT_EQ(codec.DoCodec(pic.data(), full - 1, 0, 0), 0);
    EXPECT_EQ(codec.DoCodec(nullptr, full, 0, 0), 0);
    int selector = 5;
    // The return value is ignored: selector 5 is out of range, and the DoCodec that follows
    // refuses.
    codec.CallMethod(CODEC_CMD_FRAME_TYPE, reinterpret_cast<uint8_t*>(&selector), nullptr);
    EXPECT_EQ(codec.DoCodec(pic.data(), full, 0, 0), 0);
    EXPECT_TRUE(calls.data.empty());
    // Command numbers 0, 4, 10, 43 and 100 are not handled, so CallMethod returns 0 for them.
    for (int command : {0, 4, 10, 43, 100}) EXPECT_EQ(codec.CallMethod(command, nullptr, nullptr), 0) << command;
    selector = 0;
    // Restoring selector 0 makes the same picture code, so the refusals left the codec usable.
    codec.CallMethod(CODEC_CMD_FRAME_TYPE, reinterpret_cast<uint8_t*>(&selector), nullptr);
    EXPECT_EQ(codec.DoCodec(pic.data(), full, 0, 0), 1);
    EXPECT_EQ(calls.data.size(), 1u);
    EXPECT_EQ(codec.UnInit(), 1);
    EXPECT_EQ(codec.DoCodec(pic.data(), full, 0, 0), 0) << "after UnInit";
}

TEST(Level0Codec, GettersAndVersion) {
    H265Enc codec;
    ASSERT_EQ(codec.Init(writerParam(64, 48, 3)), 1);
    int v = 300;
    // The setter takes an int, but the getter below writes a single byte: 300 mod 256 = 44, and
    // bytes[1] keeps its 0xEE marker.
    ASSERT_EQ(codec.CallMethod(CODEC_CMD_FRAME_RATE, reinterpret_cast<uint8_t*>(&v), nullptr), 1);
    uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(codec.CallMethod(CODEC_CMD_GET_FRAME_RATE, bytes, nullptr), 1);
    EXPECT_EQ(bytes[0], 44);
    EXPECT_EQ(bytes[1], 0xEE) << "one byte only";
    int w = 0, h = 0, rate = 0, version = 0;
    codec.CallMethod(CODEC_CMD_GET_WIDTH, reinterpret_cast<uint8_t*>(&w), nullptr);
    codec.CallMethod(CODEC_CMD_GET_HEIGHT, reinterpret_cast<uint8_t*>(&h), nullptr);
    codec.CallMethod(CODEC_CMD_GET_BIT_RATE, reinterpret_cast<uint8_t*>(&rate), nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(rate, 512);
    EXPECT_EQ(codec.GetVersion(&version), 1);
    EXPECT_EQ(version, 11);
    // Only the first two inputs are set, 320x240. GetAbility fills slot 3 with 30, slot 2 with
    // 320*240*30/256 = 9000 and slot 5 with 6.
    tagAbilityParam ability{{320, 240, 0, 0, 0, 0, 0, 0}};
    tagAbilityParam* pa = &ability;
    EXPECT_EQ(codec.GetAbility(&pa), 1);
    EXPECT_EQ(ability.aiValue[3], 30);
    EXPECT_EQ(ability.aiValue[2], 320 * 240 * 30 / 256);
    EXPECT_EQ(ability.aiValue[5], 6);
}

TEST(Level0Driver, SetParamReconfiguresOnlyOnRealChanges) {
    CH265Encoder enc;
    // SetParam takes bit rate, frame rate, min QP and max QP, and returns 0 before Init.
    EXPECT_EQ(enc.SetParam(512, 8, 10, 20), 0) << "no encoder";
    tagh265EncParam p = defaultH265EncParam();
    p.iWidth = 64;
    p.iHeight = 48;
    p.iBitRate = 512;
    p.iFrameRate = 8;
    p.iMode = 3;
    ASSERT_EQ(enc.Init(p), 1);
    // Values equal to the stored ones (min 0, max 51) return 0. The next five calls are refused
    // for min above max, min below 0, max above 51, frame rate 0 and bit rate 0.
    EXPECT_EQ(enc.SetParam(512, 8, 0, 51), 0) << "the stored values";
    EXPECT_EQ(enc.SetParam(512, 8, 52, 51), 0);
    EXPECT_EQ(enc.SetParam(512, 8, -1, 51), 0);
    EXPECT_EQ(enc.SetParam(512, 8, 10, 52), 0);
    EXPECT_EQ(enc.SetParam(512, 0, 10, 20), 0);
    EXPECT_EQ(enc.SetParam(0, 8, 10, 20), 0);
    EXPECT_EQ(enc.param().iMinQp, 0) << "refused values are not kept";
    // Only a real, valid change returns 1 and is stored.
    EXPECT_EQ(enc.SetParam(512, 8, 10, 20), 1);
    EXPECT_EQ(enc.param().iMinQp, 10);
    float qp = -1;
    // Returns 1 for any non-null pointer, before and after UnInit, and 0 for a null one.
    EXPECT_EQ(enc.GetFrameAvgQP(&qp), 1);
    enc.UnInit();
    EXPECT_EQ(enc.GetFrameAvgQP(nullptr), 0);
    EXPECT_EQ(enc.GetFrameAvgQP(&qp), 1);
}

TEST(Level0Driver, AlphaModeMarksOnlyTheNextPicture) {
    CH265Encoder enc;
    tagh265EncParam p = defaultH265EncParam();
    p.iWidth = 32;
    p.iHeight = 32;
    p.iFrameRate = 8;
    p.iBitRate = 512;
    p.iMode = 4;
    p.iMinQp = p.iMaxQp = 30;
    ASSERT_EQ(enc.Init(p), 1);
    std::vector<uint8_t> pic = picture(32, 32, 4);
    uint8_t* out = nullptr;
    long len = 0;
    ASSERT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()), &out, &len, FRAME_TYPE_KEY), 1);
    // Sets bAlphaNext to 1; the next successful Encode clears it to 0, so only that picture is
    // marked.
    enc.SetAlphaMode();
    EXPECT_EQ(enc.param().bAlphaNext, 1);
    ASSERT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()), &out, &len, FRAME_TYPE_P_T1B), 1);
    EXPECT_EQ(enc.param().bAlphaNext, 0);
    EXPECT_GT(len, 0);
    // Each of these is refused: one byte short of 32*32*3/2 = 1536, a null output pointer, and
    // frame type value 7.
    EXPECT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()) - 1, &out, &len, FRAME_TYPE_P_T1B), 0);
    EXPECT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()), nullptr, &len, FRAME_TYPE_P_T1B), 0);
    EXPECT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()), &out, &len, static_cast<EmFrameType>(7)), 0);
}

// A key picture beyond 999,999 bytes moves to a buffer of exactly its size;
// a smaller key picture afterwards stays in that buffer.
TEST(Level0Driver, LargeKeyPicturesGetABufferOfTheirSize) {
    CH265Encoder enc;
    tagh265EncParam p = defaultH265EncParam();
    p.iWidth = 1280;
    p.iHeight = 720;
    p.iFrameRate = 8;
    p.iBitRate = 512;
    p.iMode = 3;
    // QP pinned at 0 together with noise 255 over 1280x720 makes the key picture exceed 999,999
    // bytes; the ASSERT below guards that.
    p.iMinQp = p.iMaxQp = 0;
    ASSERT_EQ(enc.Init(p), 1);
    EXPECT_EQ(enc.outBufSize(), CH265Encoder::kFirstOutBufSize);
    std::vector<uint8_t> noisy = picture(1280, 720, 9, 255);
    uint8_t* out = nullptr;
    long len = 0;
    ASSERT_EQ(enc.Encode(noisy.data(), static_cast<long>(noisy.size()), &out, &len, FRAME_TYPE_KEY), 1);
    ASSERT_GT(len, 999999) << "the fixture must make a large picture";
    // The output buffer grows to exactly the coded length, not a rounded size.
    EXPECT_EQ(enc.outBufSize(), len);
    const long big = len;
    // QP 40 and a noise-free picture give a key picture under 999,999 bytes, and the buffer keeps
    // its larger size instead of shrinking.
    EXPECT_EQ(enc.SetParam(512, 8, 40, 40), 1);
    std::vector<uint8_t> flat = picture(1280, 720, 9, 0);
    ASSERT_EQ(enc.Encode(flat.data(), static_cast<long>(flat.size()), &out, &len, FRAME_TYPE_KEY), 1);
    EXPECT_LT(len, 999999);
    EXPECT_EQ(enc.outBufSize(), big);
}

TEST(Level0Driver, ResetEncoderChangesTheSizePicturesAreReadAt) {
    CH265Encoder enc;
    tagh265EncParam p = defaultH265EncParam();
    p.iWidth = 320;
    p.iHeight = 240;
    p.iFrameRate = 8;
    p.iBitRate = 512;
    p.iMode = 4;
    p.iMinQp = p.iMaxQp = 30;
    ASSERT_EQ(enc.Init(p), 1);
    struct Size {
        int w, h;
    };
    // First grows from 320x240 to 640x480, then shrinks to 160x120, so ResetEncoder is run in both
    // directions.
    for (const Size& size : {Size{640, 480}, Size{160, 120}}) {
        enc.ResetEncoder(size.w, size.h);
        EXPECT_EQ(enc.param().iWidth, size.w);
        std::vector<uint8_t> pic = picture(size.w, size.h, 2);
        uint8_t* out = nullptr;
        long len = 0;
        // The expected input length follows the new size: 640x480 needs 460,800 bytes, so one byte
        // fewer is refused.
        EXPECT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()) - 1, &out, &len, FRAME_TYPE_KEY), 0);
        ASSERT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()), &out, &len, FRAME_TYPE_KEY), 1);
        EXPECT_GT(len, 0);
        ASSERT_EQ(enc.Encode(pic.data(), static_cast<long>(pic.size()), &out, &len, FRAME_TYPE_P_T1B), 1);
        // The P picture after the key comes out as a single trailing slice, NAL type 1.
        EXPECT_EQ(nalType(std::vector<uint8_t>(out, out + len), 0), 1);
    }
}

}  // namespace
