// Shared set-up of the motion compensation and motion search tests: padded
// reference pictures filled by a function, an aligned CTB cache, a parameter
// block with list-0 references, and switching the kernel tables between
// portable-only and the processor's own set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CtbDefine.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "memAlloc.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "refManager.h"

namespace motion_test {

using namespace h265_codec;

// Kernel sets the tests run with: portable members only, and what the
// processor offers.
struct KernelSet {
    const char* name;
    CPU_INFO_ALTER cpu;
};
inline std::vector<KernelSet> kernelSets() {
    CPU_INFO_ALTER none;
    memset(&none, 0, sizeof(none));
    return {{"portable", none}, {"detected", cpu_feature_detect_alter()}};
}
// Leaves the detected kernels in the tables when a test ends.
struct RestoreKernels {
    ~RestoreKernels() { InitEncGlobeVar(nullptr, cpu_feature_detect_alter()); }
};

// Fills the kernel tables once before the first test, as encoder
// initialisation does, so every test (also when run alone) finds them set.
class KernelTablesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(InitEncGlobeVar(nullptr), 0u); }
};
inline ::testing::Environment* const g_kernelTablesEnvironment =
    ::testing::AddGlobalTestEnvironment(new KernelTablesEnvironment);

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A reference picture whose visible samples come from f(plane, x, y) and
// whose borders are padded as the encoder pads them.
class RefPicture {
public:
    RefPicture(TMemPool* pool, int width, int height, int poc,
               const std::function<uint8_t(int plane, int x, int y)>& f)
        : pic(new SRefPicture(short(width), short(height), pool, kRefPicAlign, kRefPicPadX, kRefPicPadY)) {
        EXPECT_TRUE(pic->isValid());
        pic->iPoc = poc;
        YUV* yuv = pic->pYuv;
        memset(yuv->pBufY, 0, size_t(yuv->iBufSize));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) yuv->pOrgY[y * yuv->iStrideY + x] = f(0, x, y);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                yuv->pOrgU[y * yuv->iStrideC + x] = f(1, x, y);
                yuv->pOrgV[y * yuv->iStrideC + x] = f(2, x, y);
            }
        paddingLeftRightOfPic(pic.get(), 0, height);
        paddingTopOfPic(pic.get());
        paddingBottomOfPic(pic.get());
    }
    // Sample of the plane at (x, y) with HEVC's clipped reference
    // coordinates: positions outside the picture take the nearest edge sample.
    int clipped(int plane, int x, int y) const {
        const YUV* yuv = pic->pYuv;
        const int w = plane ? yuv->iWidth / 2 : yuv->iWidth, h = plane ? yuv->iHeight / 2 : yuv->iHeight;
        x = clampInt(x, 0, w - 1);
        y = clampInt(y, 0, h - 1);
        const uint8_t* org = plane == 0 ? yuv->pOrgY : (plane == 1 ? yuv->pOrgU : yuv->pOrgV);
        return org[y * (plane ? yuv->iStrideC : yuv->iStrideY) + x];
    }
    std::unique_ptr<SRefPicture> pic;
};

// A CTB cache on the heap, 64-byte aligned, cleared.
struct CacheBlock {
    CacheBlock() {
        mem = std::aligned_alloc(64, (sizeof(TCtbCache) + 63) / 64 * 64);
        memset(mem, 0, sizeof(TCtbCache));
        cache = static_cast<TCtbCache*>(mem);
    }
    ~CacheBlock() { std::free(mem); }
    CacheBlock(const CacheBlock&) = delete;
    CacheBlock& operator=(const CacheBlock&) = delete;
    void* mem;
    TCtbCache* cache;
};

// A pool, a parameter block and list-0 references built from it.
struct MotionBench {
    MotionBench() {
        pool = createMemPool();
        param = TEncParam();
        param.pMemPool = pool;
        lists = TRefListLX();
        param.pRefPicList = &lists;
    }
    ~MotionBench() {
        refs.clear();
        deleteMemPool(pool);
    }
    RefPicture& addRef(int width, int height, int poc, const std::function<uint8_t(int, int, int)>& f) {
        param.iPicWidth = width;
        param.iPicHeight = height;
        refs.emplace_back(new RefPicture(pool, width, height, poc, f));
        lists.apRefPicL0[lists.aiNumRefIdx[0]++] = refs.back()->pic.get();
        return *refs.back();
    }
    TMemPool* pool;
    TEncParam param;
    TRefListLX lists;
    std::vector<std::unique_ptr<RefPicture>> refs;
};

}  // namespace motion_test
