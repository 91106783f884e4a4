// The reference rule of animations with alpha, read back from the coded
// slice headers with ffmpeg's trace_headers: colour pictures sit at even
// POCs, alpha pictures at odd ones, and from POC 2 on each picture's
// reference picture set holds exactly the two previous pictures with only
// the older one (the same kind as itself) used.  Pictures without the flag
// keep x265's usual set.
#include <gtest/gtest.h>

#include <string>

#include "containerTestSupport.h"
#include "hevcToolSupport.h"

using namespace zvx_test;
using namespace hevc_tools;

namespace {

StreamTrace traceContainer(const WriteRequest& s) {
    StreamTrace trace;
    WriteOutcome out = writeContainer(s);
    EXPECT_EQ(ZolvexResultStatus(out.result), 0u);
    ScratchDir dir;
    EXPECT_TRUE(dir.ok());
    EXPECT_TRUE(writeFile(dir.file("a.zvx"), out.bytes));
    EXPECT_TRUE(extractStream(dir.file("a.zvx"), dir.file("a.hevc")));
    EXPECT_TRUE(traceHeaders(dir.file("a.hevc"), &trace));
    return trace;
}

class AlphaReferenceRule : public ::testing::TestWithParam<int> {};

TEST_P(AlphaReferenceRule, ThreeFramesWithAlphaReferTwoPicturesBack) {
    WriteRequest s;
    s.level = GetParam();
    s.mode = IMAGE_MODE_ANIM_ALPHA;
    s.format = RAW_FORMAT_RGBA;
    s.frames = 3;
    s.width = 64;
    s.height = 48;
    StreamTrace t = traceContainer(s);
    ASSERT_EQ(t.slices.size(), 6u);
    // The set holds two pictures: the decoded picture buffer must have room
    // for them and the current picture.
    EXPECT_GE(t.maxDecPicBufferingMinus1, 2);

    // POC 0: the colour picture of frame 0, an IDR picture.
    EXPECT_TRUE(t.slices[0].nalType == 19 || t.slices[0].nalType == 20);
    EXPECT_EQ(t.slices[0].sliceType, 2);
    // POC 1: the alpha picture of frame 0, an I picture keeping POC 0.
    EXPECT_EQ(t.slices[1].pocLsb, 1);
    EXPECT_EQ(t.slices[1].sliceType, 2);

    for (int poc = 2; poc < 6; ++poc) {
        const SliceHeader& h = t.slices[size_t(poc)];
        SCOPED_TRACE("POC " + std::to_string(poc));
        EXPECT_EQ(h.pocLsb, poc);
        EXPECT_EQ(h.sliceType, 1) << "P picture";
        EXPECT_FALSE(h.rpsFromSps);
        EXPECT_EQ(h.numNegative, 2);
        EXPECT_EQ(h.numPositive, 0);
        ASSERT_EQ(h.deltaPocS0.size(), 2u);
        ASSERT_EQ(h.usedS0.size(), 2u);
        EXPECT_EQ(h.deltaPocS0[0], -1);
        EXPECT_EQ(h.usedS0[0], 0) << "the picture one place back stays unused";
        EXPECT_EQ(h.deltaPocS0[1], -2);
        EXPECT_EQ(h.usedS0[1], 1) << "predicted from the picture of its own kind";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, AlphaReferenceRule, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "level" + std::to_string(i.param);
                         });

// Without alpha pictures of an animation nothing is flagged: every picture
// keeps the picture just before it as a used reference, as x265 does by
// itself.
TEST(AlphaReferenceRuleControl, UnflaggedPicturesKeepTheUsualSet) {
    struct Case {
        enumImageMode mode;
        tagRawDataFormat format;
        int layers, frames;
    } cases[] = {
        {IMAGE_MODE_ANIM, RAW_FORMAT_RGB, 1, 3},
        {IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 3, 1},
        {IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        WriteRequest s;
        s.mode = c.mode;
        s.format = c.format;
        s.layers = c.layers;
        s.frames = c.frames;
        StreamTrace t = traceContainer(s);
        ASSERT_GE(t.slices.size(), 3u);
        for (size_t poc = 1; poc < t.slices.size(); ++poc) {
            const SliceHeader& h = t.slices[poc];
            EXPECT_EQ(h.pocLsb, int(poc));
            ASSERT_GE(h.deltaPocS0.size(), 1u) << "POC " << poc;
            EXPECT_EQ(h.deltaPocS0[0], -1);
            EXPECT_EQ(h.usedS0[0], 1) << "POC " << poc;
        }
    }
}

// The QP handed to the adapter is the slice QP x265 codes: still layers at
// their own QP, animation pictures two above the first QP (capped at 51).
TEST(X265SliceQp, ForcedQpReachesTheSliceHeader) {
    struct Case {
        enumImageMode mode;
        tagRawDataFormat format;
        int layers, frames;
        std::vector<int> qps;
        std::vector<int> sliceQps;
    } cases[] = {
        {IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 3, 1, {34, 28, 22}, {34, 28, 22}},
        {IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 1, 1, {30, 0, 0}, {30, 30}},
        {IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_RGBA, 1, 2, {27, 0, 0}, {29, 29, 29, 29}},
        {IMAGE_MODE_ANIM, RAW_FORMAT_RGB, 1, 2, {50, 0, 0}, {51, 51}},
        {IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 2, 1, {0, 51}, {0, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        WriteRequest s;
        s.mode = c.mode;
        s.format = c.format;
        s.layers = c.layers;
        s.frames = c.frames;
        s.qps = c.qps;
        s.qps.resize(3, 0);
        StreamTrace t = traceContainer(s);
        ASSERT_EQ(t.slices.size(), c.sliceQps.size());
        for (size_t i = 0; i < t.slices.size(); ++i)
            EXPECT_EQ(26 + t.initQpMinus26 + t.slices[i].sliceQpDelta, c.sliceQps[i]) << i;
    }
}

}  // namespace
