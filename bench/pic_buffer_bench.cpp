// Per-picture work of the picture buffers at 1920x1088: border padding of a
// reference picture (whole picture and per 64-row CTB row), the input copy
// with edge replication from a 1920x1080 source, and the picture PSNR.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ZU265EncDef.h"
#include "encGlobeVar.h"
#include "inputPicManager.h"
#include "memAlloc.h"
#include "picBuffer.h"
#include "picBufferPsnr.h"
#include "picBufferRefPicture.h"

using namespace h265_codec;

namespace {

constexpr short kW = 1920, kH = 1088;

void BM_PaddingWholePicture(benchmark::State& state) {
    TMemPool* pool = createMemPool();
    auto* picture = new SRefPicture(kW, kH, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    SRefPicture& pic = *picture;
    memset(pic.pYuv->pBufY, 90, static_cast<size_t>(pic.pYuv->iBufSize));
    for (auto _ : state) {
        paddingLeftRightOfPic(&pic, 0, kH);
        paddingTopOfPic(&pic);
        paddingBottomOfPic(&pic);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    delete picture;  // its buffer goes back to the pool before the pool goes
    deleteMemPool(pool);
}
BENCHMARK(BM_PaddingWholePicture);

void BM_PaddingPerCtbRow(benchmark::State& state) {
    TMemPool* pool = createMemPool();
    auto* picture = new SRefPicture(kW, kH, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    SRefPicture& pic = *picture;
    memset(pic.pYuv->pBufY, 90, static_cast<size_t>(pic.pYuv->iBufSize));
    for (auto _ : state) {
        for (int y = 0; y < kH; y += 64) {
            paddingLeftRightOfPic(&pic, y, 64);
            if (y == 0) paddingTopOfPic(&pic);
        }
        paddingBottomOfPic(&pic);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    delete picture;  // its buffer goes back to the pool before the pool goes
    deleteMemPool(pool);
}
BENCHMARK(BM_PaddingPerCtbRow);

void BM_InputCopy(benchmark::State& state) {
    TMemPool* pool = createMemPool();
    YUV* dst = CreateYUV(kW, kH, pool, kInputPicAlign, 0, 0);
    std::vector<uint8_t> y(1920 * 1080, 50), u(960 * 540, 100), v(960 * 540, 150);
    ZU265YUV src = {1920, 1080, y.data(), u.data(), v.data(), 1920, 960, 960};
    for (auto _ : state) {
        benchmark::DoNotOptimize(CInputPicManageP::CopyZU265YUV2YUV(dst, &src));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    DestoryYUV(dst);
    deleteMemPool(pool);
}
BENCHMARK(BM_InputCopy);

void BM_PicturePsnr(benchmark::State& state) {
    InitEncGlobeVar(nullptr);
    TMemPool* pool = createMemPool();
    YUV* a = CreateYUV(kW, kH, pool, kInputPicAlign, 0, 0);
    YUV* b = CreateYUV(kW, kH, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    memset(a->pBufY, 80, static_cast<size_t>(a->iBufSize));
    memset(b->pBufY, 83, static_cast<size_t>(b->iBufSize));
    a->iValidWidth = 1920;
    a->iValidHeight = 1080;
    double psnr[3];
    for (auto _ : state) {
        CPSNR_I420::CalcPSNR(a, b, psnr);
        benchmark::DoNotOptimize(psnr);
    }
    state.SetItemsProcessed(state.iterations());
    DestoryYUV(a);
    DestoryYUV(b);
    deleteMemPool(pool);
}
BENCHMARK(BM_PicturePsnr);

}  // namespace
