// Picture buffers: geometry and alignment, border padding at every edge and
// corner, the raw dump and read, copies, reference pictures and failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "addressSpaceCap.h"
#include "h265Result.h"
#include "memAlloc.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"

using namespace h265_codec;

namespace {

class PicBufferTest : public testing::Test {
protected:
    void SetUp() override { pool = createMemPool(); ASSERT_NE(pool, nullptr); }
    void TearDown() override {
        // Every picture and record went back to the pool.
        for (int k = 0; k < kMemPoolClassNum; k++) EXPECT_EQ(pool->apUsedList[k], nullptr) << k;
        deleteMemPool(pool);
    }
    TMemPool* pool = nullptr;
};

struct PlaneView {
    uint8_t* org;
    int stride;
    int width, height;  // visible size
    int padX, padY;     // border actually padded
};

PlaneView plane(const YUV* y, int c) {
    if (c == 0) return {y->pOrgY, y->iStrideY, y->iWidth, y->iHeight, y->iPadX, y->iPadY};
    return {c == 1 ? y->pOrgU : y->pOrgV, c == 1 ? y->iStrideC : y->iStrideCr, y->iWidth / 2,
            y->iHeight / 2, y->iPadXC, y->iPadY / 2};
}

uint8_t& at(const PlaneView& p, int x, int y) { return p.org[static_cast<ptrdiff_t>(y) * p.stride + x]; }

// Visible samples random, every other byte of the buffer a sentinel.
void fillPicture(YUV* yuv, unsigned seed) {
    memset(yuv->pBufY, 0xEE, static_cast<size_t>(yuv->iBufSize));
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; c++) {
        const PlaneView p = plane(yuv, c);
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) at(p, x, y) = static_cast<uint8_t>(rng() % 200);
    }
}

// Every sample of the padded area equals the visible sample at the clamped
// position: this covers the four edges and the four corners.
void expectPadded(const YUV* yuv) {
    for (int c = 0; c < 3; c++) {
        const PlaneView p = plane(yuv, c);
        if (p.width < 1 || p.height < 1) continue;
        int wrong = 0;
        for (int y = -p.padY; y < p.height + p.padY; y++) {
            for (int x = -p.padX; x < p.width + p.padX; x++) {
                const int cx = std::clamp(x, 0, p.width - 1);
                const int cy = std::clamp(y, 0, p.height - 1);
                if (at(p, x, y) != at(p, cx, cy) && wrong++ < 3) {
                    ADD_FAILURE() << "plane " << c << " sample (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "plane " << c;
    }
}

// The planes as tightly packed I420 bytes over w x h (integer chroma halves).
std::vector<uint8_t> packedI420(const YUV* yuv, int w, int h) {
    std::vector<uint8_t> out;
    for (int c = 0; c < 3; c++) {
        if (c > 0 && h == 1) break;
        const PlaneView p = plane(yuv, c);
        const int pw = c ? w / 2 : w, ph = c ? h / 2 : h;
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++) out.push_back(at(p, x, y));
    }
    return out;
}

std::vector<uint8_t> readAll(FILE* f) {
    std::vector<uint8_t> bytes;
    rewind(f);
    int ch;
    while ((ch = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(ch));
    return bytes;
}

}  // namespace

TEST_F(PicBufferTest, GeometryAlignmentAndLayout) {
    const struct {
        short w, h, align, padX, padY;
        int padXL, padXC, strideY, strideC, bufSize;
    } table[] = {
        // Reference picture of 104x56 with the standard borders.
        {104, 56, 16, 80, 72, 80, 48, 272, 160, 86400},
        // Input copy of 104x56: alignment 32, no border.
        {104, 56, 32, 0, 0, 0, 0, 128, 64, 10752},
        // Odd sizes: integer chroma halves, strides still aligned.
        {13, 7, 16, 80, 72, 80, 48, 176, 112, 151 * 176 + 151 * 112},
        {1, 1, 32, 0, 0, 0, 0, 32, 0, 32},
        // A border that is not a multiple of the alignment is rounded up.
        {64, 64, 16, 70, 8, 80, 48, 224, 128, 80 * 224 + 80 * 128},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " align " << r.align);
        YUV* yuv = CreateYUV(r.w, r.h, pool, r.align, r.padX, r.padY);
        ASSERT_NE(yuv, nullptr);
        EXPECT_EQ(yuv->iWidth, r.w);
        EXPECT_EQ(yuv->iHeight, r.h);
        EXPECT_EQ(yuv->iPadX, r.padXL);
        EXPECT_EQ(yuv->iPadXC, r.padXC);
        EXPECT_EQ(yuv->iPadY, r.padY);
        EXPECT_EQ(yuv->iStrideY, r.strideY);
        EXPECT_EQ(yuv->iStrideC, r.strideC);
        EXPECT_EQ(yuv->iStrideCr, r.strideC);
        EXPECT_EQ(yuv->iAlign, r.align);
        EXPECT_EQ(yuv->iBufSize, r.bufSize);
        EXPECT_EQ(yuv->iValidWidth, 0);
        const int rows = r.h + 2 * r.padY;
        EXPECT_EQ(yuv->pBufU, yuv->pBufY + rows * r.strideY);
        EXPECT_EQ(yuv->pBufV, yuv->pBufU + (rows / 2) * r.strideC);
        EXPECT_EQ(yuv->pOrgY, yuv->pBufY + r.padY * r.strideY + r.padXL);
        EXPECT_EQ(yuv->pOrgU, yuv->pBufU + (r.padY / 2) * r.strideC + r.padXC);
        EXPECT_EQ(yuv->pOrgV, yuv->pBufV + (r.padY / 2) * r.strideC + r.padXC);
        // Every plane origin and row start is aligned.
        for (const uint8_t* p : {yuv->pBufY, yuv->pOrgY, yuv->pOrgU, yuv->pOrgV}) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(r.align), 0u);
        }
        // The last padded chroma sample of Cr lies inside the buffer.
        const uint8_t* lastCr = yuv->pOrgV + (r.h / 2 + r.padY / 2 - 1) * r.strideC + r.w / 2 + r.padXC - 1;
        if (r.w / 2 > 0) {
            EXPECT_LT(lastCr, yuv->pBufY + yuv->iBufSize);
        }
        DestoryYUV(yuv);
    }
    DestoryYUV(nullptr);
}

TEST_F(PicBufferTest, BorderPaddingCoversEveryEdgeAndCorner) {
    // Coded sizes (multiples of 8) and odd sizes, including pictures
    // narrower than a chroma sample.
    const struct { short w, h; } sizes[] = {{104, 56}, {8, 8}, {64, 64}, {136, 72}, {13, 7},
                                            {17, 9}, {1, 1}, {2, 3}, {3, 2}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        SRefPicture pic(s.w, s.h, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
        ASSERT_TRUE(pic.isValid());
        fillPicture(pic.pYuv, s.w * 131u + s.h);
        paddingLeftRightOfPic(&pic, 0, s.h);
        paddingTopOfPic(&pic);
        paddingBottomOfPic(&pic);
        expectPadded(pic.pYuv);
        // (-1, -1) repeats (0, 0); (w + 79, h + 71) repeats the last sample.
        const PlaneView y = plane(pic.pYuv, 0);
        EXPECT_EQ(at(y, -1, -1), at(y, 0, 0));
        EXPECT_EQ(at(y, s.w + 79, s.h + 71), at(y, s.w - 1, s.h - 1));
    }
}

TEST_F(PicBufferTest, RowWisePaddingMatchesWholePicture) {
    // The wavefront path pads each 64-row CTB row as it finishes, top after
    // the first row and bottom after the last; the result must equal padding
    // the whole picture at once.  Rows of other pictures' padding must not
    // be touched before their turn.
    const short w = 200, h = 136;
    SRefPicture whole(w, h, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    SRefPicture rows(whole);
    ASSERT_TRUE(whole.isValid());
    ASSERT_TRUE(rows.isValid());
    fillPicture(whole.pYuv, 7);
    fillPicture(rows.pYuv, 7);
    paddingLeftRightOfPic(&whole, 0, h);
    paddingTopOfPic(&whole);
    paddingBottomOfPic(&whole);

    paddingLeftRightOfPic(&rows, 0, 64);
    paddingTopOfPic(&rows);
    // Rows 64.. are not padded yet: their left border still holds the sentinel.
    const PlaneView y = plane(rows.pYuv, 0);
    EXPECT_EQ(at(y, -1, 63), at(y, 0, 63));
    EXPECT_EQ(at(y, -1, 64), 0xEE);
    EXPECT_EQ(at(plane(rows.pYuv, 1), -1, 32), 0xEE);
    paddingLeftRightOfPic(&rows, 64, 64);
    paddingLeftRightOfPic(&rows, 128, 64);  // last row is only 8 rows high: clipped
    paddingBottomOfPic(&rows);
    EXPECT_EQ(0, memcmp(whole.pYuv->pBufY, rows.pYuv->pBufY, static_cast<size_t>(whole.pYuv->iBufSize)));
}

TEST_F(PicBufferTest, DumpWritesExactlyTheCroppedPlanarPicture) {
    // The reconstruction dump narrows the size to the cropped picture first.
    const struct { short cw, ch; } crops[] = {{104, 56}, {100, 50}, {98, 1}, {3, 5}};
    for (const auto& c : crops) {
        SCOPED_TRACE(testing::Message() << c.cw << "x" << c.ch);
        YUV* yuv = CreateYUV(104, 56, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
        ASSERT_NE(yuv, nullptr);
        fillPicture(yuv, 3);
        yuv->iWidth = c.cw;
        yuv->iHeight = c.ch;
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(DumpYUV(yuv, f), 1);
        const std::vector<uint8_t> expected = packedI420(yuv, c.cw, c.ch);
        const size_t chroma = c.ch == 1 ? 0 : 2u * (c.cw / 2) * (c.ch / 2);
        EXPECT_EQ(expected.size(), static_cast<size_t>(c.cw) * c.ch + chroma);
        EXPECT_EQ(readAll(f), expected);

        // Reading the file back into a clean picture gives the same samples.
        YUV* back = CreateYUV(c.cw, c.ch, pool, kInputPicAlign, 0, 0);
        ASSERT_NE(back, nullptr);
        memset(back->pBufY, 0, static_cast<size_t>(back->iBufSize));
        rewind(f);
        EXPECT_EQ(ReadYUVFromFile(back, f), H265_OK);
        EXPECT_EQ(packedI420(back, c.cw, c.ch), expected);
        // A file one picture long has no second picture: a short read fails.
        EXPECT_EQ(ReadYUVFromFile(back, f), H265_ERR_FAIL);
        fclose(f);
        DestoryYUV(back);
        DestoryYUV(yuv);
    }
    EXPECT_EQ(DumpYUV(nullptr, stdout), 0);
    EXPECT_EQ(ReadYUVFromFile(nullptr, stdin), H265_ERR_FAIL);
}

TEST_F(PicBufferTest, DumpReportsAFailedWrite) {
    YUV* yuv = CreateYUV(16, 16, pool, kInputPicAlign, 0, 0);
    ASSERT_NE(yuv, nullptr);
    FILE* full = fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(DumpYUV(yuv, full), 0);
    fclose(full);
    DestoryYUV(yuv);
}

TEST_F(PicBufferTest, CopyTakesTheSourceGeometryAndRefusesASmallerBuffer) {
    YUV* small = CreateYUV(24, 16, pool, kInputPicAlign, 0, 0);
    YUV* big = CreateYUV(104, 56, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    fillPicture(small, 11);
    small->iValidWidth = 20;
    small->iValidHeight = 15;
    const int32_t bigCapacity = big->iBufSize;

    EXPECT_EQ(CopyYUV(big, small), 1);
    EXPECT_EQ(big->iWidth, 24);
    EXPECT_EQ(big->iHeight, 16);
    EXPECT_EQ(big->iStrideY, small->iStrideY);
    EXPECT_EQ(big->iPadX, 0);
    EXPECT_EQ(big->iValidWidth, 20);
    EXPECT_EQ(big->iBufSize, bigCapacity);
    EXPECT_EQ(big->pOrgY, big->pBufY);
    EXPECT_EQ(packedI420(big, 24, 16), packedI420(small, 24, 16));

    testing::internal::CaptureStdout();
    YUV* other = CreateYUV(104, 56, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(CopyYUV(small, other), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CopyYUV failed, src YUV is bigger than dst YUV! \n");
    EXPECT_EQ(CopyYUV(nullptr, small), 0);
    EXPECT_EQ(CopyYUV(small, nullptr), 0);
    DestoryYUV(other);
    DestoryYUV(small);
    DestoryYUV(big);
}

TEST_F(PicBufferTest, UnusableGeometryIsRefused) {
    const struct { short w, h, align, padX, padY; } bad[] = {
        {0, 8, 16, 80, 72},    {8, -1, 16, 80, 72},   {8, 8, 12, 80, 72},  {8, 8, 0, 0, 0},
        {8, 8, 64, 0, 0},      {8, 8, 16, -2, 72},    {8, 8, 16, 80, -1},
        {32767, 8, 16, 80, 0},  // luma stride beyond 16 bits
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.w << "x" << b.h << " align " << b.align << " pad "
                                        << b.padX << "/" << b.padY);
        testing::internal::CaptureStdout();
        EXPECT_EQ(CreateYUV(b.w, b.h, pool, b.align, b.padX, b.padY), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: InitYUV failed!\n");
    }
}

TEST_F(PicBufferTest, ReferencePictureStateAndCopies) {
    SRefPicture proto(104, 56, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    ASSERT_TRUE(proto.isValid());
    EXPECT_EQ(proto.pPool, pool);
    EXPECT_EQ(proto.iPoc, 0);
    EXPECT_EQ(proto.iTemporalId, 0);
    EXPECT_EQ(proto.eSliceType, kNoSliceType);
    EXPECT_EQ(proto.bWaitOutput, 0);
    EXPECT_EQ(proto.bUsedForRef, 0);
    EXPECT_EQ(proto.iRefListIdx, 0);

    proto.iPoc = 9;
    proto.iTemporalId = 2;
    proto.eSliceType = 1;
    proto.bUsedForRef = 1;
    proto.bWaitOutput = 1;
    // A border that rounds differently for luma and chroma is kept exactly.
    SRefPicture odd(40, 24, pool, 16, 65, 10);
    ASSERT_TRUE(odd.isValid());
    ASSERT_EQ(odd.pYuv->iPadX, 80);
    ASSERT_EQ(odd.pYuv->iPadXC, 32);
    for (SRefPicture* src : {&proto, &odd}) {
        SRefPicture copy(*src);
        ASSERT_TRUE(copy.isValid());
        EXPECT_NE(copy.pYuv, src->pYuv);
        EXPECT_NE(copy.pYuv->pBufY, src->pYuv->pBufY);
        EXPECT_EQ(copy.iPoc, src->iPoc);
        EXPECT_EQ(copy.iTemporalId, src->iTemporalId);
        EXPECT_EQ(copy.eSliceType, src->eSliceType);
        EXPECT_EQ(copy.bUsedForRef, src->bUsedForRef);
        EXPECT_EQ(copy.bWaitOutput, 0);
        for (auto f : {&YUV::iWidth, &YUV::iHeight, &YUV::iPadX, &YUV::iPadXC, &YUV::iPadY,
                       &YUV::iStrideY, &YUV::iStrideC, &YUV::iAlign}) {
            EXPECT_EQ(copy.pYuv->*f, src->pYuv->*f);
        }
        EXPECT_EQ(copy.pYuv->iBufSize, src->pYuv->iBufSize);
    }

    // A failed init leaves no buffer and reports the allocation failure.
    testing::internal::CaptureStdout();
    EXPECT_EQ(proto.init(0, 56, kRefPicAlign, kRefPicPadX, kRefPicPadY), H265_ERR_NO_MEM);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: InitYUV failed!\nERROR: bad pointer\n");
    EXPECT_FALSE(proto.isValid());
    EXPECT_EQ(proto.iPoc, 0);
    EXPECT_EQ(proto.eSliceType, kNoSliceType);
    // Padding a picture without a buffer does nothing.
    paddingLeftRightOfPic(&proto, 0, 8);
    paddingTopOfPic(&proto);
    paddingBottomOfPic(&proto);
    paddingTopOfPic(nullptr);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs in a child process whose address space is capped just above what it
// already uses, so the picture buffer allocation itself fails.
TEST(PicBufferAllocTest, BufferAllocationFailureIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TMemPool* pool = createMemPool();
            capAddressSpace();
            // 8192 x 4096 with borders needs about 52 MB.
            YUV* yuv = CreateYUV(8192, 4096, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
            SRefPicture pic(8192, 4096, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
            const bool ok = yuv == nullptr && !pic.isValid();
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif
