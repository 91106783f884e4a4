// Per-picture work of the rate control on a 1920x1080 picture: the
// complexity analysis of an I picture (intra estimates) and of a P picture
// (intra estimates and the diamond search against a reference), and the
// adaptive-quantisation offsets of every 16x16 block.
#include <benchmark/benchmark.h>

#include <cstring>

#include "encGlobeVar.h"
#include "encRateControl.h"
#include "inputPicManager.h"
#include "picBuffer.h"

using namespace h265_codec;

namespace {

constexpr int kW = 1920, kH = 1080;

// Coordinates are clamped to the plane, so padding samples repeat the nearest edge sample; for
// example, x = -3 takes the value at cx = 0, and shift varies the pattern between planes.
void fillPlane(uint8_t* org, int stride, int w, int h, int padX, int padY, int shift) {
    for (int y = -padY; y < h + padY; ++y)
        for (int x = -padX; x < w + padX; ++x) {
            const int cx = x < 0 ? 0 : (x >= w ? w - 1 : x), cy = y < 0 ? 0 : (y >= h ? h - 1 : y);
            // & 0xFF keeps the low byte of the pattern.
            org[intptr_t(y) * stride + x] = uint8_t((cx * 3 + cy * 5 + (((cx + shift) * 7) ^ (cy * 13)) % 23) & 0xFF);
        }
}

struct Pictures {
    // The source has no padding and the reference is padded; only the reference's luma is filled,
    // and the zeroed input picture gets the source planes.
    Pictures() {
        InitEncGlobeVar(nullptr);
        src = CreateYUV(kW, kH, nullptr, kInputPicAlign, 0, 0);
        ref = CreateYUV(kW, kH, nullptr, kRefPicAlign, kRefPicPadX, kRefPicPadY);
        fillPlane(src->pOrgY, src->iStrideY, kW, kH, 0, 0, 0);
        fillPlane(src->pOrgU, src->iStrideC, kW / 2, kH / 2, 0, 0, 1);
        fillPlane(src->pOrgV, src->iStrideC, kW / 2, kH / 2, 0, 0, 2);
        fillPlane(ref->pOrgY, ref->iStrideY, kW, kH, ref->iPadX, ref->iPadY, 2);
        memset(&pic, 0, sizeof(pic));
        pic.pYuv = src;
    }
    ~Pictures() {
        DestoryYUV(src);
        DestoryYUV(ref);
    }
    YUV* src;
    YUV* ref;
    TInputPic pic;
};

void BM_AnalysePicture(benchmark::State& state) {
    Pictures p;
    TEncRateControl rc;
    rc.create(30, 30, 0, 51, kW, kH, 30, 8, 4000, 1);
    const SLICE_TYPE type = state.range(0) ? P_SLICE : I_SLICE;
    p.pic.eSliceType = type;
    for (auto _ : state) {
        // The frame cost is cleared in every iteration, so each analysis starts from the same
        // accumulated cost.
        rc.m_FrameCost = 0;
        // Only the P-picture case passes the reference, for the diamond search.
        benchmark::DoNotOptimize(rc.hm_rc_analyse_slice(&p.pic, type, type == P_SLICE ? p.ref : nullptr));
    }
}
BENCHMARK(BM_AnalysePicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AdaptiveQuantPicture(benchmark::State& state) {
    Pictures p;
    TEncRateControl rc;
    rc.create(30, 30, 0, 51, kW, kH, 30, 8, 4000, 1);
    for (auto _ : state) {
        rc.rc_calc_adaptive_quant_frame(&p.pic);
        benchmark::DoNotOptimize(rc.m_pAqOffset[0]);
    }
}
BENCHMARK(BM_AdaptiveQuantPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
