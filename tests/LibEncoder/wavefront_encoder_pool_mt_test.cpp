// The wavefront CTB encoders running short.  Each CTB encoder makes its
// loop-filter driver with the nothrow operator new, and nothing else of that
// size is made that way.  This program replaces that operator so that a test
// can cap how many more drivers, and so encoders, can be made: an encoder
// without its driver reports itself invalid, as when memory runs out, and
// the pool drops it.
//
// - A picture whose row finds the pool empty and cannot build another
//   encoder fails with H265_ERR_NO_MEM; the rows below give up without
//   waiting or asking, every encoder a row took goes back, and the next
//   pictures come out as a fresh encoder codes them.
// - Creation fails with H265_ERR_NO_MEM unless the pool holds one encoder
//   per row that may run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#include "ctbEncoder.h"
#include "encoderTestSupport.h"
#include "taskManager.h"

namespace {

std::atomic<int> g_encodersLeft{-1};  // CTB encoders that can still be made; -1: no cap
std::atomic<int> g_encodersMade{0};
std::atomic<int> g_encodersRefused{0};

bool mayMakeEncoder() {
    int left = g_encodersLeft.load();
    for (;;) {
        if (left < 0) return true;
        if (left == 0) return false;
        if (g_encodersLeft.compare_exchange_weak(left, left - 1)) return true;
    }
}

// Caps the CTB encoders made while it lives and counts them.
class EncoderCap {
public:
    explicit EncoderCap(int encoders) {
        g_encodersMade = 0;
        g_encodersRefused = 0;
        g_encodersLeft = encoders;
    }
    ~EncoderCap() { g_encodersLeft = -1; }
    EncoderCap(const EncoderCap&) = delete;
    EncoderCap& operator=(const EncoderCap&) = delete;
    int made() const { return g_encodersMade; }
    int refused() const { return g_encodersRefused; }
};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size == sizeof(h265_codec::CLoopFilterCtb)) {
        if (!mayMakeEncoder()) {
            ++g_encodersRefused;
            return nullptr;
        }
        ++g_encodersMade;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using namespace enc_test;

// 20 x 5 CTBs on four threads: four encoders, one row waiting for one.
constexpr int kW = 1280, kH = 320, kThreads = 4;

TEST(WavefrontEncoderPool, ARowWithoutAnEncoderFailsItsPictureOnly) {
    const struct {
        const char* name;
        int copies;  // encoders that can still be built while the picture runs
    } cases[] = {
        {"none: the first row fails and no row below asks", 0},
        // A row asks once the row above has coded two CTBs, so the first two
        // rows get the two encoders.  Whether a row further down then finds
        // none free depends on timing: one whose worker starts late finds an
        // encoder a finished row gave back.  Either way a refusal must fail
        // the picture and no refusal must not.
        {"two: a row further down fails while the rows above code", 2},
    };
    Picture first(kW, kH), failing(kW, kH), key(kW, kH), next(kW, kH);
    fillPicture(first, 0);
    fillPicture(failing, 1);
    fillPicture(key, 2);
    fillPicture(next, 3);
    const TEncConfigExt cfg = extConfig(APP_TYPE_ANIMATION, kW, kH, 30, kThreads);

    // The pictures after the failure, as a fresh encoder codes them.
    StreamSession fresh(cfg);
    ASSERT_TRUE(fresh.ok());
    ASSERT_GT(fresh.code(key, FRAME_TYPE_KEY), 1);
    ASSERT_GT(fresh.code(next, FRAME_TYPE_P_T1B), 1);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamSession s(cfg);
        ASSERT_TRUE(s.ok());
        auto* tasks = dynamic_cast<CEncTaskManageWpp*>(s.enc()->taskManager());
        ASSERT_NE(tasks, nullptr);
        ASSERT_EQ(tasks->numCtbEnc(), kThreads);
        ASSERT_GT(s.code(first, FRAME_TYPE_KEY), 1);

        // The test holds every pooled encoder, so each row must build its own.
        std::vector<CCtbEncWpp*> held;
        for (int i = 0; i < kThreads; ++i) held.push_back(tasks->GetCtbEncResource());
        for (CCtbEncWpp* e : held) ASSERT_NE(e, nullptr);
        {
            EncoderCap cap(c.copies);
            const int r = s.code(failing, FRAME_TYPE_P_T1B);
            const int refused = cap.refused();
            if (c.copies == 0) {
                EXPECT_EQ(r, static_cast<int>(H265_ERR_NO_MEM));
                EXPECT_EQ(refused, 1) << "a row below the first asked for an encoder";
            } else if (refused > 0) {
                EXPECT_EQ(r, static_cast<int>(H265_ERR_NO_MEM));
            } else {
                EXPECT_GT(r, 1) << "no row went without an encoder, yet the picture failed";
            }
            // The encoders the rows built are back in the pool: taking
            // encoders until none is left yields them and then what the cap
            // still allows, `copies` in all.
            int taken = 0;
            while (CCtbEncWpp* e = tasks->GetCtbEncResource()) {
                held.push_back(e);
                ++taken;
            }
            EXPECT_EQ(taken, c.copies) << "an encoder a row took was not given back";
        }
        for (CCtbEncWpp* e : held) EXPECT_EQ(tasks->ReturnCtbEncResource(e), H265_OK);

        const size_t mark = s.stream().size();
        EXPECT_GT(s.code(key, FRAME_TYPE_KEY), 1);
        EXPECT_GT(s.code(next, FRAME_TYPE_P_T1B), 1);
        const std::vector<uint8_t> after(s.stream().begin() + static_cast<std::ptrdiff_t>(mark), s.stream().end());
        EXPECT_TRUE(after == fresh.stream()) << "the pictures after the failure differ from a fresh encoder's";
        s.check(c.name);
    }
}

TEST(WavefrontEncoderPool, CreationNeedsOneEncoderPerRowThatMayRun) {
    TEncConfigExt cfg = extConfig(APP_TYPE_ANIMATION, kW, kH, 30, kThreads);
    for (int encoders : {0, 1, kThreads - 1}) {
        SCOPED_TRACE(encoders);
        EncoderCap cap(encoders);
        CHevcEncode enc;
        EXPECT_EQ(enc.init(&cfg), H265_ERR_NO_MEM);
        EXPECT_EQ(cap.made(), encoders);
        EXPECT_EQ(cap.refused(), 1);
    }
    // Uncapped, creation makes one encoder per thread (and nothing else of
    // the size the cap counts) and codes.
    EncoderCap counting(-1);
    StreamSession s(cfg);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(counting.made(), kThreads);
    Picture pic(kW, kH);
    fillPicture(pic, 0);
    EXPECT_GT(s.code(pic, FRAME_TYPE_KEY), 1);
    s.check("after the failed creations");
}

}  // namespace
