// The x265 adapter on its own: CTU size by picture size, refusals at
// creation, and the copy of NAL units into a destination of limited room
// (exact fit, one byte short, no room at all, negative room).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "H265Enc2.h"
#include "zolvexEnc.h"

namespace {

std::vector<uint8_t> makeI420(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t(40 + x + 2 * y);
    for (size_t i = size_t(w) * h; i < p.size(); ++i) p[i] = uint8_t(100 + i % 13);
    return p;
}

TEST(X265Adapter, CtuSizeFollowsThePictureSize) {
    struct Case {
        int w, h;
        uint32_t ctu;
    } cases[] = {{16, 16, 16}, {40, 40, 32}, {64, 48, 32}, {64, 64, 64}, {30, 200, 16},
                 {200, 30, 16}, {32, 32, 32}, {1920, 1080, 64}, {62, 64, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(H265Enc2::CtuSizeFor(c.w, c.h), c.ctu) << c.w << "x" << c.h;
    }
    // And x265 is opened with it.
    for (const Case& c : {cases[0], cases[1], cases[3]}) {
        H265Enc2 enc;
        ASSERT_EQ(enc.create(c.w, c.h, 22, 1), 0);
        ASSERT_NE(enc.param(), nullptr);
        EXPECT_EQ(enc.param()->maxCUSize, c.ctu);
        enc.close();
        EXPECT_EQ(enc.param(), nullptr);
        enc.close();  // a second close does nothing
    }
}

TEST(X265Adapter, RefusesWhatX265CannotCode) {
    struct Case {
        int w, h, qp;
    } cases[] = {{14, 16, 22}, {16, 14, 22}, {17, 16, 22}, {16, 17, 22}, {0, 0, 22},
                 {16386, 16, 22}, {16, 16, -1}, {16, 16, 52}};
    for (const Case& c : cases) {
        H265Enc2 enc;
        EXPECT_EQ(enc.create(c.w, c.h, c.qp, 1), -1) << c.w << "x" << c.h << " qp " << c.qp;
        EXPECT_EQ(enc.param(), nullptr);
    }
    H265Enc2 open;
    ASSERT_EQ(open.create(16, 16, 22, 2), 0);
    EXPECT_EQ(open.create(16, 16, 22, 2), -1) << "already open";
}

// Sizes that need 16x16 CTUs at a level from 5 up (wider or taller than
// 4222 samples with the other side under 32), or that exceed every level's
// picture size, are still opened and coded.
TEST(X265Adapter, CodesSizesBeyondTheLevelLimits) {
    struct Case {
        int w, h, level;
    } cases[] = {{8000, 16, 1}, {16, 4400, 2}, {16384, 30, 1}, {4224, 24, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        H265Enc2 enc;
        ASSERT_EQ(enc.create(c.w, c.h, 22, c.level), 0);
        std::vector<uint8_t> yuv = makeI420(c.w, c.h), dst(size_t(c.w) * c.h * 2);
        const uint64_t r = enc.encodeFrame(yuv.data(), 30, dst.data(), int64_t(dst.size()),
                                           H265Enc2::kSliceIdr, false);
        EXPECT_EQ(ZolvexResultStatus(r), 0u);
        EXPECT_GT(ZolvexResultCount(r), 20u);
    }
}

TEST(X265Adapter, CodingWithoutAnEncoderFails) {
    H265Enc2 enc;
    std::vector<uint8_t> yuv = makeI420(16, 16), dst(4096);
    EXPECT_EQ(enc.encodeFrame(yuv.data(), 22, dst.data(), int64_t(dst.size()), H265Enc2::kSliceIdr,
                              false),
              ZolvexMakeResult(ZOLVEX_STATUS_ENCODER_FAILED, 0));
}

// End offsets of the NAL units (with their start codes) in an Annex B
// stream of n bytes.
std::vector<size_t> unitEnds(const std::vector<uint8_t>& b, size_t n) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= n; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i > 0 && b[i - 1] == 0 && (starts.empty() || i - 1 > starts.back())
                                 ? i - 1
                                 : i);
            i += 2;
        }
    std::vector<size_t> ends(starts.begin() + 1, starts.end());
    ends.push_back(n);
    return ends;
}

// Codes the same first picture with a fresh encoder into `capacity` bytes
// of a guarded buffer.
struct Coded {
    uint64_t result;
    std::vector<uint8_t> buf;
};
Coded codeFirstPicture(int64_t capacity, size_t room) {
    H265Enc2 enc;
    EXPECT_EQ(enc.create(48, 32, 22, 1), 0);
    std::vector<uint8_t> yuv = makeI420(48, 32);
    Coded c;
    c.buf.assign(room + 64, 0xA5);
    c.result = enc.encodeFrame(yuv.data(), 30, c.buf.data(), capacity, H265Enc2::kSliceIdr, false);
    return c;
}

TEST(X265Adapter, CopiesNalUnitsOnlyWhileTheyFit) {
    Coded full = codeFirstPicture(1 << 16, 1 << 16);
    ASSERT_EQ(ZolvexResultStatus(full.result), 0u);
    const uint32_t total = ZolvexResultCount(full.result);
    ASSERT_GT(total, 20u);

    Coded exact = codeFirstPicture(total, total);
    EXPECT_EQ(exact.result, full.result) << "a total equal to the room still fits";
    EXPECT_TRUE(std::equal(exact.buf.begin(), exact.buf.begin() + total, full.buf.begin()));

    for (int64_t capacity : {int64_t(total) - 1, int64_t(10), int64_t(0), int64_t(-5)}) {
        SCOPED_TRACE(capacity);
        const size_t room = size_t(std::max<int64_t>(capacity, 0));
        Coded small = codeFirstPicture(capacity, room);
        EXPECT_EQ(ZolvexResultStatus(small.result), 1u);
        EXPECT_EQ(ZolvexResultCount(small.result), total) << "the full total is reported";
        for (size_t i = room; i < small.buf.size(); ++i)
            ASSERT_EQ(small.buf[i], 0xA5) << "wrote past the room at " << i;
        // The units that fit are copied whole and in order, the rest not at
        // all.
        size_t copied = 0;
        for (size_t end : unitEnds(full.buf, total))
            if (end <= room) copied = end;
        EXPECT_TRUE(std::equal(small.buf.begin(), small.buf.begin() + copied, full.buf.begin()));
        for (size_t i = copied; i < room; ++i) ASSERT_EQ(small.buf[i], 0xA5) << "partial unit";
    }
}

}  // namespace
