// Wavefront hand-over through the frame info on real threads: one thread per
// CTB row writes its bottom line and context snapshot with plain stores and
// publishes its progress; the row below reads them only after waiting for
// the row above to be two CTBs ahead.  Every value read must be the one the
// row above wrote; under the thread sanitizer a missing release/acquire pair
// shows as a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frameInfo.h"
#include "memAlloc.h"

using namespace h265_codec;

namespace {

uint8_t mark(int picture, int row, int col) { return static_cast<uint8_t>(picture * 59 + row * 31 + col * 7 + 1); }

// Codes one row: per CTB wait for the row above, check what it left in the
// bottom line (this column and the next) and, at the first CTB, in the
// context snapshot; then store this row's values and publish.
void runRow(TFrameInfo* fi, const std::atomic<bool>* go, int picture, int row, int cols, int* errors) {
    while (!go->load(std::memory_order_acquire)) std::this_thread::yield();  // all rows start together
    for (int x = 0; x < cols; ++x) {
        if (row > 0) {
            waitWppRowProgress(fi, row - 1, x + 2 < cols ? x + 2 : cols);
            for (int c = x; c <= x + 1 && c < cols; ++c) {
                if (fi->pBtmLineY[c * 64] != mark(picture, row - 1, c) ||
                    fi->pBtmLineY[c * 64 + 63] != mark(picture, row - 1, c)) {
                    ++*errors;
                }
            }
            if (x == 0) {
                for (int i = 0; i < 185; ++i) {
                    if (fi->pWppCtxBuf[i] != mark(picture, row - 1, 1)) ++*errors;
                }
            }
        }
        // Some work per CTB, so the rows really run side by side.
        volatile uint32_t work = 0;
        for (int i = 0; i < 2000; ++i) work = work + static_cast<uint32_t>(i);
        // Plain stores in loops (a memset could be expanded inline where the
        // thread sanitizer does not see it).
        for (int i = 0; i < 64; ++i) fi->pBtmLineY[x * 64 + i] = mark(picture, row, x);
        if (x == 1 || (cols == 1 && x == 0)) {
            for (int i = 0; i < 185; ++i) fi->pWppCtxBuf[i] = mark(picture, row, 1);
        }
        publishWppRowProgress(fi, row, x + 1);
    }
}

TEST(FrameInfoWavefront, RowsSeeWhatTheRowAboveStoredBeforePublishing) {
    TEncParam param;
    std::memset(&param, 0, sizeof(param));
    TMemPool* pool = createMemPool();
    param.pMemPool = pool;
    param.iPicWidth = 24 * 64;
    param.iPicHeight = 6 * 64;
    param.iPicWidthbyCtb = 24;
    param.iPicHeightbyCtb = 6;
    param.iNumCtbInPic = 24 * 6;
    param.bWppEnable = 1;
    TFrameInfo* fi = createFrameInfo(&param);
    ASSERT_NE(fi, nullptr);

    for (int picture = 0; picture < 20; ++picture) {
        InitFrameInfoOnFrameStart(&param, fi);
        std::vector<int> errors(param.iPicHeightbyCtb, 0);
        std::vector<std::thread> rows;
        std::atomic<bool> go{false};
        for (int y = 0; y < param.iPicHeightbyCtb; ++y) {
            rows.emplace_back(runRow, fi, &go, picture, y, param.iPicWidthbyCtb, &errors[y]);
        }
        go.store(true, std::memory_order_release);
        for (std::thread& t : rows) t.join();
        for (int y = 0; y < param.iPicHeightbyCtb; ++y) {
            EXPECT_EQ(errors[y], 0) << "picture " << picture << " row " << y;
            EXPECT_EQ(readWppRowProgress(fi, y), param.iPicWidthbyCtb);
        }
    }
    destroyFrameInfo(param.pFrameInfo);
    deleteMemPool(pool);
}

}  // namespace
