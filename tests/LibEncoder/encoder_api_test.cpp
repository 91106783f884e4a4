// The encoder's object interface and C entry points: opening, coding an I
// picture and closing at the sizes the tool meets; refusals of bad
// arguments, sizes and frame types; allocation failures during creation;
// reconfiguration; the run-time setters.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "ZU265Encoder.h"
#include "encoderTestSupport.h"
#include "h265Result.h"
#include "picBufferRefPicture.h"
#include "refManager.h"

namespace {

using namespace enc_test;

// Integer form of H265_ERR_FAIL, for comparing with the int results of encodeFrame and
// DelayedFrames; calls that return the enum itself (setConfig, ZU265EncoderReconfig) are compared
// with H265_ERR_FAIL directly.
constexpr int kFail = static_cast<int>(H265_ERR_FAIL);

// Builds a zeroed input descriptor that points at p.yuv, so p must outlive it. The user data 77 is
// a marker that the intra test expects to see again on the slice NAL.
ZU265Picture pictureOf(Picture& p, EmFrameType type) {
    ZU265Picture in;
    memset(&in, 0, sizeof(in));
    in.iFrameType = type;
    in.pYuv = &p.yuv;
    in.iUserData = 77;
    return in;
}

// A width and height pair. Used for sizes that must be coded and for sizes that must be refused.
struct SizeCase {
    int w, h;
};
// The smallest size, one block-aligned size, a size whose width and height are not multiples of 8
// (100x50), and a full HD size.
const SizeCase kSizes[] = {{8, 8}, {64, 64}, {100, 50}, {1920, 1080}};

// Checks that the header count is 3 and that their byte total is the sum of the three NAL sizes.
// The single slice NAL is 4 bytes longer than the returned count. NAL type 19 is the HEVC
// IDR_W_RADL type and slice type 2 is I. The QP must be 30, because publicConfig sets both the
// minimum and the maximum to it.
TEST(EncoderApi, ObjectInterfaceCodesAnIntraPictureAtEverySize) {
    for (const SizeCase& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        TEncConfigExt cfg = extConfig(APP_TYPE_STILL, s.w, s.h, 30);
        IHevcEncode* enc = createHevcEncoder(&cfg);
        ASSERT_NE(enc, nullptr);
        ZU265Nal* hdr = nullptr;
        int hdrCount = 0;
        const int hdrBytes = enc->encodeHeaders(&hdr, &hdrCount);
        ASSERT_EQ(hdrCount, 3);
        EXPECT_EQ(hdrBytes, hdr[0].iSize + hdr[1].iSize + hdr[2].iSize);
        Picture pic(s.w, s.h);
        fillPicture(pic, 0);
        ZU265Picture in = pictureOf(pic, FRAME_TYPE_KEY), out;
        memset(&out, 0, sizeof(out));
        ZU265Nal* nals = nullptr;
        int count = 0;
        const int bytes = enc->encodeFrame(&nals, &count, &in, &out);
        ASSERT_GT(bytes, 1);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(nals[0].iSize, bytes + 4);
        EXPECT_EQ(nals[0].iUserData, 77);
        EXPECT_EQ(nals[0].iNalType, 19);
        EXPECT_EQ(out.iSliceType, 2);
        EXPECT_EQ(out.iPoc, 0);
        EXPECT_EQ(out.iQp, 30);
        EXPECT_EQ(enc->delayedFrames(), 0);
        EXPECT_GT(enc->get_avg_qp(), 0.0f);
        destroyHevcEncoder(enc);
    }
}

// The same check through the C handle at QP 26. The second picture on the handle must come out as
// a P slice (type 1) with POC 1, so state carries over between calls.
TEST(EncoderApi, CInterfaceCodesAnIntraPictureAtEverySize) {
    for (const SizeCase& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        ZU265EncConfig cfg = publicConfig(APP_TYPE_STILL, s.w, s.h, 26);
        void* h = ZU265EncoderOpen(&cfg);
        ASSERT_NE(h, nullptr);
        ZU265Nal* nals = nullptr;
        int count = 0;
        EXPECT_GT(ZU265EncoderEncodeHeaders(h, &nals, &count), 0);
        EXPECT_EQ(count, 3);
        Picture pic(s.w, s.h);
        fillPicture(pic, 1);
        ZU265Picture in = pictureOf(pic, FRAME_TYPE_KEY), out;
        memset(&out, 0, sizeof(out));
        EXPECT_GT(ZU265EncoderEncodeFrame(h, &nals, &count, &in, &out), 1);
        EXPECT_EQ(out.iQp, 26);
        EXPECT_EQ(ZU265EncoderDelayedFrames(h), 0);
        // A following P picture on the same handle.
        fillPicture(pic, 2);
        in = pictureOf(pic, FRAME_TYPE_P_T1B);
        EXPECT_GT(ZU265EncoderEncodeFrame(h, &nals, &count, &in, &out), 1);
        EXPECT_EQ(out.iSliceType, 1);
        EXPECT_EQ(out.iPoc, 1);
        ZU265EncoderClose(h);
    }
}

// For a null handle, EncodeFrame and EncodeHeaders give 0, but DelayedFrames gives kFail.
// KeyFrameRequest and Close on null are only required to return.
TEST(EncoderApi, NullHandlesAndArgumentsAreRefused) {
    EXPECT_EQ(ZU265EncoderOpen(nullptr), nullptr);
    ZU265Nal* nals = nullptr;
    int count = 0;
    ZU265Picture pic;
    memset(&pic, 0, sizeof(pic));
    EXPECT_EQ(ZU265EncoderEncodeFrame(nullptr, &nals, &count, &pic, &pic), 0);
    EXPECT_EQ(ZU265EncoderEncodeHeaders(nullptr, &nals, &count), 0);
    EXPECT_EQ(ZU265EncoderDelayedFrames(nullptr), kFail);
    ZU265EncConfig cfg = publicConfig(APP_TYPE_STILL, 64, 64, 30);
    EXPECT_EQ(ZU265EncoderReconfig(nullptr, &cfg), H265_ERR_FAIL);
    ZU265EncoderKeyFrameRequest(nullptr);
    ZU265EncoderClose(nullptr);
    EXPECT_EQ(createHevcEncoder(nullptr), nullptr);

    TEncConfigExt ext = extConfig(APP_TYPE_STILL, 64, 64, 30);
    IHevcEncode* enc = createHevcEncoder(&ext);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->encodeFrame(nullptr, &count, &pic, &pic), kFail);
    EXPECT_EQ(enc->encodeFrame(&nals, nullptr, &pic, &pic), kFail);
    EXPECT_EQ(enc->encodeFrame(&nals, &count, nullptr, &pic), kFail);
    // The zeroed descriptor has a null pYuv, so even with every out-pointer valid the frame must
    // be refused.
    EXPECT_EQ(enc->encodeFrame(&nals, &count, &pic, &pic), kFail) << "no plane record";
    EXPECT_EQ(enc->setConfig(nullptr), H265_ERR_FAIL);
    destroyHevcEncoder(enc);
}

// The list covers zero and negative sizes, one past 16384 in each dimension, and a very large
// width. Each must be refused by both creation paths and by both application types.
TEST(EncoderApi, SizesOutsideTheRangeAreRefused) {
    const SizeCase bad[] = {{0, 64}, {64, 0}, {-8, 64}, {64, -1}, {16385, 64}, {64, 16385}, {1 << 20, 8}};
    for (const SizeCase& s : bad) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        TEncConfigExt ext = extConfig(APP_TYPE_STILL, s.w, s.h, 30);
        EXPECT_EQ(createHevcEncoder(&ext), nullptr);
        ZU265EncConfig cfg = publicConfig(APP_TYPE_ANIMATION, s.w, s.h, 30);
        EXPECT_EQ(ZU265EncoderOpen(&cfg), nullptr);
    }
    // A reconfiguration to a bad size is refused and leaves the encoder usable.
    ZU265EncConfig cfg = publicConfig(APP_TYPE_STILL, 64, 64, 30);
    void* h = ZU265EncoderOpen(&cfg);
    ASSERT_NE(h, nullptr);
    // 16392 is a multiple of 8 but is above 16384, so alignment alone does not make a size
    // acceptable.
    ZU265EncConfig badCfg = publicConfig(APP_TYPE_STILL, 16392, 64, 30);
    EXPECT_EQ(ZU265EncoderReconfig(h, &badCfg), H265_ERR_FAIL);
    Picture pic(64, 64);
    fillPicture(pic, 0);
    ZU265Picture in = pictureOf(pic, FRAME_TYPE_KEY), out;
    ZU265Nal* nals = nullptr;
    int count = 0;
    EXPECT_GT(ZU265EncoderEncodeFrame(h, &nals, &count, &in, &out), 1);
    ZU265EncoderClose(h);
}

// Refused pictures must neither consume a POC nor break the handle.
TEST(EncoderApi, BadPicturesAreRefusedAndTheNextGoodOneIsCoded) {
    ZU265EncConfig cfg = publicConfig(APP_TYPE_ANIMATION, 64, 48, 30);
    void* h = ZU265EncoderOpen(&cfg);
    ASSERT_NE(h, nullptr);
    ZU265Nal* nals = nullptr;
    int count = 0;
    ZU265Picture out;
    Picture pic(64, 48);
    fillPicture(pic, 0);
    // Frame types outside the enum's range. Each refusal must also leave the NAL count at 0.
    for (int type : {5, -1, 100}) {
        ZU265Picture in = pictureOf(pic, static_cast<EmFrameType>(type));
        EXPECT_EQ(ZU265EncoderEncodeFrame(h, &nals, &count, &in, &out), kFail) << "frame type " << type;
        EXPECT_EQ(count, 0);
    }
    // Wider (72) than the configured 64, so it is refused even as a key picture.
    Picture big(72, 48);
    ZU265Picture in = pictureOf(big, FRAME_TYPE_KEY);
    EXPECT_EQ(ZU265EncoderEncodeFrame(h, &nals, &count, &in, &out), kFail) << "larger than configured";
    in = pictureOf(pic, FRAME_TYPE_KEY);
    EXPECT_GT(ZU265EncoderEncodeFrame(h, &nals, &count, &in, &out), 1);
    EXPECT_EQ(out.iPoc, 0) << "refused pictures take no POC";
    ZU265EncoderClose(h);
}

// Creation under an address-space limit, in a child process: every limit
// makes some allocation of the 16384 x 2048 encoder fail at another stage;
// creation must return null (no crash), and the child then reports 0.
TEST(EncoderApi, AllocationFailuresDuringCreationAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not combine with the address sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "an address-space limit does not combine with a sanitizer";
#endif
#endif
    // Headroom above the current size, in MiB. Growing amounts shift the point of failure to a
    // later allocation inside creation.
    for (long extraMb : {1L, 8L, 24L, 48L, 64L, 80L, 96L, 128L}) {
        SCOPED_TRACE(extraMb);
        fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Child process. The limit stays local to it, and a crash shows up as a signal rather than
        // as a test crash.
        if (pid == 0) {
            // Touch what the child needs before the limit.
            TEncConfigExt ext = extConfig(APP_TYPE_STILL, 16384, 2048, 30);
            std::vector<char> sink(1 << 20, 1);
            // The first field of /proc/self/statm is the total program size in pages. The limit is
            // therefore the current address space plus extraMb MiB.
            FILE* status = fopen("/proc/self/statm", "r");
            long pages = 0;
            if (!status || fscanf(status, "%ld", &pages) != 1) _exit(3);
            fclose(status);
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max =
                static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (extraMb << 20);
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
            IHevcEncode* enc = createHevcEncoder(&ext);
            // Exit status 1 means creation succeeded despite the limit. Exit statuses 3 and 4 mark
            // setup failures and are reported as nonzero too.
            const int code = enc ? 1 : 0;
            destroyHevcEncoder(enc);
            _exit(code);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // WIFEXITED is false when the child died from a signal, for example a segfault after an
        // unchecked allocation.
        ASSERT_TRUE(WIFEXITED(st)) << "the child crashed";
        EXPECT_EQ(WEXITSTATUS(st), 0) << "creation succeeded under the limit";
    }
}

// A substream that cannot grow during a picture fails that picture (not
// the process), on one thread and with wavefront rows; once memory is back
// the encoder codes the next key picture.  Run in a child process whose
// address-space limit is lowered after the encoder was made.
TEST(EncoderApi, APictureWhoseSubstreamCannotGrowFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not combine with the address sanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "an address-space limit does not combine with a sanitizer";
#endif
#endif
    // One thread, and three threads, which the test's comment ties to wavefront rows.
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Noise at QP 0 needs several times the substream buffers' first size.
            TEncConfigExt ext = extConfig(APP_TYPE_ANIMATION, 1280, 704, 0, threads);
            IHevcEncode* enc = createHevcEncoder(&ext);
            if (!enc) _exit(10);
            Picture noisy(1280, 704), flat(1280, 704);
            uint32_t seed = 99;
            // LCG noise in the luma and U planes. V keeps its initial 128.
            for (uint8_t& v : noisy.y) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
            for (uint8_t& v : noisy.u) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
            fillPicture(flat, 0);
            FILE* status = fopen("/proc/self/statm", "r");
            long pages = 0;
            if (!status || fscanf(status, "%ld", &pages) != 1) _exit(11);
            fclose(status);
            struct rlimit old, lim;
            getrlimit(RLIMIT_AS, &old);
            lim = old;
            // Only the soft limit is lowered, to 1 MiB above the current size. rlim_max stays at
            // its old value, so raising the soft limit back at the restore step is allowed.
            lim.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(12);
            ZU265Nal* nals = nullptr;
            int count = 0;
            ZU265Picture in = pictureOf(noisy, FRAME_TYPE_KEY), out;
            // Expected to return H265_ERR_BUF_GROW. The result is checked only after the limit is
            // restored and the encoder destroyed, so the child can still run the later steps.
            const int failed = enc->encodeFrame(&nals, &count, &in, &out);
            if (setrlimit(RLIMIT_AS, &old) != 0) _exit(13);
            in = pictureOf(flat, FRAME_TYPE_KEY);
            // A flat key picture with memory back must code to a single NAL. This proves the
            // failed picture left the encoder usable.
            const int coded = enc->encodeFrame(&nals, &count, &in, &out);
            destroyHevcEncoder(enc);
            // Distinct exit codes tell the parent which expectation failed: 20 for the failure
            // code, 21 for the recovery, and 10 to 13 for setup.
            if (failed != static_cast<int>(H265_ERR_BUF_GROW)) _exit(20);
            if (coded <= 1 || count != 1) _exit(21);
            _exit(0);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << "the child crashed";
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
}

TEST(EncoderApi, ReconfigurationInPlaceMakesTheNextPictureAKeyPicture) {
    TEncConfigExt ext = extConfig(APP_TYPE_ANIMATION, 128, 96, 30);
    CHevcEncode* enc = static_cast<CHevcEncode*>(createHevcEncoder(&ext));
    ASSERT_NE(enc, nullptr);
    ZU265Nal* nals = nullptr;
    int count = 0;
    ZU265Picture out;
    {
        Picture pic(128, 96);
        fillPicture(pic, 0);
        ZU265Picture in = pictureOf(pic, FRAME_TYPE_KEY);
        ASSERT_GT(enc->encodeFrame(&nals, &count, &in, &out), 1);
    }
    struct Step {
        int w, h, threads;
        const char* what;
    };
    const Step steps[] = {
        {64, 40, 1, "smaller, in place"},
        {128, 96, 1, "back to the allocated size, in place"},
        {200, 96, 1, "wider than allocated: rebuilt"},
        {200, 96, 3, "thread count changed: rebuilt"},
        {136, 72, 3, "smaller with wavefront rows, in place"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ZU265EncConfig cfg = publicConfig(APP_TYPE_ANIMATION, s.w, s.h, 30, s.threads);
        ASSERT_EQ(enc->setConfig(&cfg), H265_OK);
        // The stored width is the requested width rounded up to a multiple of 8, for example 100
        // to 104. Every step width here is already a multiple of 8.
        EXPECT_EQ(enc->param()->iPicWidth, (s.w + 7) & ~7);
        EXPECT_EQ(enc->param()->iThreadNum, s.threads);
        Picture pic(s.w, s.h);
        fillPicture(pic, 1);
        ZU265Picture in = pictureOf(pic, FRAME_TYPE_P_T1B);
        ASSERT_GT(enc->encodeFrame(&nals, &count, &in, &out), 1);
        EXPECT_EQ(out.iSliceType, 2) << "the first picture after a new size is a key picture";
        EXPECT_EQ(out.iPoc, 0);
        ZU265Nal* hdr = nullptr;
        int n = 0;
        // Headers are fetched for the new geometry. The following P request must then really give
        // a P slice (type 1).
        EXPECT_GT(enc->encodeHeaders(&hdr, &n), 0);
        in = pictureOf(pic, FRAME_TYPE_P_T1B);
        ASSERT_GT(enc->encodeFrame(&nals, &count, &in, &out), 1);
        EXPECT_EQ(out.iSliceType, 1);
    }
    destroyHevcEncoder(enc);
}

// A reconfiguration to a smaller picture keeps the pooled buffers; a
// picture the pool then copies has the small geometry, and growing back must
// give it a buffer of the full size again (found through the encoder's
// reconfiguration: the padding wrote past the small picture's rows).
TEST(EncoderApi, ReferencePoolPicturesCopiedAtASmallSizeGrowBack) {
    // Works on the reference manager directly. Shrinking keeps the pooled buffers, and a picture
    // taken at the small size must receive a full-size buffer after growing.
    TMemPool* pool = createMemPool();
    ASSERT_NE(pool, nullptr);
    {
        CComRefManagerBase mgr(pool);
        ASSERT_EQ(mgr.init(pool), H265_OK);
        // The tests treat 80 and 72 as horizontal and vertical margins: the assertions below
        // expect a stride of at least 128 + 2*80 = 288 and at least 96 + 2*72 = 240 luma rows.
        ASSERT_EQ(mgr.reallocBufferOnSizeChanged(128, 96, 16, 80, 72, 1), H265_OK);
        ASSERT_EQ(mgr.reallocBufferOnSizeChanged(64, 40, 16, 80, 72, 1), H265_OK);
        SRefPicture* first = mgr.pPicPool->GetItem();
        SRefPicture* copy = mgr.pPicPool->GetItem();
        ASSERT_NE(copy, nullptr);
        // The second item was made at the small geometry, so its stride is below 288. That is the
        // case the grow step must repair.
        ASSERT_LT(copy->pYuv->iStrideY, 128 + 2 * 80);
        mgr.pPicPool->ReturnItem(copy);
        mgr.pPicPool->ReturnItem(first);
        // Both items go back to the pool before growing, so both are candidates to be resized by
        // the reallocation.
        ASSERT_EQ(mgr.reallocBufferOnSizeChanged(128, 96, 16, 80, 72, 1), H265_OK);
        for (SRefPicture* pic : {mgr.pPicPool->GetItem(), mgr.pPicPool->GetItem()}) {
            ASSERT_NE(pic, nullptr);
            EXPECT_EQ(pic->pYuv->iWidth, 128);
            EXPECT_GE(pic->pYuv->iStrideY, 128 + 2 * 80);
            // The number of luma rows is measured as the distance from the Y buffer to the U
            // buffer divided by the stride.
            EXPECT_GE((pic->pYuv->pBufU - pic->pYuv->pBufY) / pic->pYuv->iStrideY, 96 + 2 * 72);
            // The padding writes into the margins, so an undersized buffer shows up here as an
            // out-of-bounds write.
            paddingLeftRightOfPic(pic, 0, 96);
            paddingTopOfPic(pic);
            paddingBottomOfPic(pic);
        }
        mgr.uninit();
    }
    deleteMemPool(pool);
}

// The quality factor maps to a floating QP: 75 gives 32.2, which rounds to 32; 100 gives 6; 0
// gives 133, which is clamped to 51. A GOP of 16 gives the frame ratios 1.6 and 0.96, while a GOP
// of 3 gives 1.0 for both.
TEST(EncoderApi, SettersFollowTheirFormulas) {
    TEncConfigExt ext = extConfig(APP_TYPE_DEFAULT, 64, 64, 30);
    CHevcEncode* enc = static_cast<CHevcEncode*>(createHevcEncoder(&ext));
    ASSERT_NE(enc, nullptr);
    struct QualityCase {
        int q;
        float qualityQp;
        int qp;
    };
    for (const QualityCase& c : {QualityCase{75, 32.2f, 32}, QualityCase{100, 6.0f, 6}, QualityCase{0, 133.0f, 51}}) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(enc->SetQualityFactor(c.q), H265_OK);
        EXPECT_NEAR(enc->param()->fQualityQp, c.qualityQp, 0.05f);
        EXPECT_EQ(enc->param()->iQp, c.qp);
        EXPECT_EQ(enc->param()->iQualityFactor, c.q);
    }
    EXPECT_EQ(enc->SetGOPSize(16), H265_OK);
    EXPECT_NEAR(enc->rateControl().m_IFrameRatio, 1.6, 1e-9);
    EXPECT_NEAR(enc->rateControl().m_PFrameRatio, 0.96, 1e-9);
    EXPECT_EQ(enc->param()->iGopSize, 16);
    EXPECT_EQ(enc->SetGOPSize(3), H265_OK);
    EXPECT_EQ(enc->rateControl().m_IFrameRatio, 1.0);
    EXPECT_EQ(enc->rateControl().m_PFrameRatio, 1.0);
    EXPECT_EQ(enc->SetPeriod(5, 6, 7), H265_OK);
    EXPECT_EQ(enc->param()->aiPeriod[2], 7);
    enc->ResetRCOverflow();
    EXPECT_EQ(enc->rateControl().m_OverflowRatio, 1.0);
    EXPECT_EQ(enc->SetAlphaRefStruct(), H265_OK);
    EXPECT_EQ(enc->param()->bAlphaRefStruct, 1);

    // The directory does not exist, so opening the dump file fails. The exact stdout message is
    // part of what the test checks.
    char missing[] = "/nonexistent-dir-zvx/rec.yuv";
    testing::internal::CaptureStdout();
    EXPECT_EQ(enc->SetOutPutYuvFileName(missing), H265_ERR_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: failed to open output YUV file /nonexistent-dir-zvx/rec.yuv\n");
    destroyHevcEncoder(enc);

    // The same unusable path with dumping turned on at creation must make creation return null.
    TEncConfigExt dump = extConfig(APP_TYPE_STILL, 64, 64, 30);
    dump.bReconDump = 1;
    dump.pReconPath = missing;
    testing::internal::CaptureStdout();
    EXPECT_EQ(createHevcEncoder(&dump), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: failed to open output YUV file /nonexistent-dir-zvx/rec.yuv\n");
}

// In the still application with minimum 22 and maximum 40, every picture is coded at 22, whether
// it is requested as key or as P.
TEST(EncoderApi, StillPicturesTakeTheMinimumQp) {
    TEncConfigExt ext = extConfig(APP_TYPE_STILL, 64, 64, 30);
    ext.iMinQp = 22;
    ext.iMaxQp = 40;
    IHevcEncode* enc = createHevcEncoder(&ext);
    ASSERT_NE(enc, nullptr);
    Picture pic(64, 64);
    ZU265Nal* nals = nullptr;
    int count = 0;
    for (EmFrameType t : {FRAME_TYPE_KEY, FRAME_TYPE_P_T1B, FRAME_TYPE_P_T1B}) {
        fillPicture(pic, 3);
        ZU265Picture in = pictureOf(pic, t), out;
        ASSERT_GT(enc->encodeFrame(&nals, &count, &in, &out), 1);
        EXPECT_EQ(out.iQp, 22);
    }
    destroyHevcEncoder(enc);
}

}  // namespace
