// NAL unit output: emulation prevention throughput on CABAC-like bytes and
// on zero-rich bytes, and the assembly of a 1920x1088 wavefront slice unit
// (17 substreams) behind its header.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "frameInfo.h"
#include "memAlloc.h"
#include "nalOutput.h"
#include "paramSets.h"
#include "sliceHeader.h"

using namespace h265_codec;

namespace {

// The fixed seed gives the same bytes on every run; a byte is zero with a probability of
// zeroPercent/100, and otherwise it is the low byte of a fresh draw, which is itself zero about 1
// time in 256.
std::vector<uint8_t> sourceBytes(size_t n, int zeroPercent) {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<int>(rng() % 100) < zeroPercent ? 0 : static_cast<uint8_t>(rng());
    return v;
}

void BM_EmulationPrevention(benchmark::State& state) {
    const std::vector<uint8_t> src = sourceBytes(1 << 20, static_cast<int>(state.range(0)));
    // Emulation prevention inserts at most one byte for every two input bytes, so 1.5 times the
    // input plus one is enough.
    std::vector<uint8_t> dst(src.size() * 3 / 2 + 1);
    for (auto _ : state) {
        // Every pass starts with a fresh zero counter, so no pass depends on the tail of the
        // previous one.
        uint8_t zeros = 0;
        benchmark::DoNotOptimize(
            copyWithEmulationPrevention(dst.data(), src.data(), static_cast<uint32_t>(src.size()), zeros));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
// Percent of zero bytes: CABAC output is close to uniform (about 0.4 %).
BENCHMARK(BM_EmulationPrevention)->Arg(0)->Arg(1)->Arg(50);

void BM_SliceUnit1080pWavefront(benchmark::State& state) {
    TEncParam param;
    // All fields not set below stay zero.
    std::memset(&param, 0, sizeof(param));
    VPS vps;
    SPS sps;
    PPS pps;
    std::memset(&vps, 0, sizeof(vps));
    std::memset(&sps, 0, sizeof(sps));
    std::memset(&pps, 0, sizeof(pps));
    sps.chroma_format_idc = 1;
    sps.pic_width_in_luma_samples = 1920;
    sps.pic_height_in_luma_samples = 1088;
    sps.log2_max_pic_order_cnt_lsb = 8;
    pps.entropy_coding_sync_enabled_flag = 1;
    TMemPool* pool = createMemPool();
    param.pMemPool = pool;
    param.iPicWidth = 1920;
    param.iPicHeight = 1088;
    // 1920/64 = 30 and 1088/64 = 17 CTBs give 510 in all; with wavefronts each CTB row is one
    // substream, giving 17.
    param.iPicWidthbyCtb = 30;
    param.iPicHeightbyCtb = 17;
    param.iNumCtbInPic = 510;
    param.bWppEnable = 1;
    param.iThreadNum = 1;
    param.iQp = 30;
    param.pVps[0] = &vps;
    param.pSps = &sps;
    param.pPps = &pps;
    createFrameInfo(&param);
    param.pSliceHeader = create_enc_slice_segment_header(&param);
    CH265_Output_bs out(&param);
    if (!param.pFrameInfo || !param.pSliceHeader || out.init() != H265_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Each substream gets the same row of state.range(0) bytes with 1% zeros; for example, 4000
    // bytes per row give 68000 bytes per picture.
    const std::vector<uint8_t> row = sourceBytes(static_cast<size_t>(state.range(0)), 1);
    int64_t bytes = 0;
    for (int i = 0; i < param.pFrameInfo->iNumSubstream; ++i) {
        TCabacBsBuf& b = param.pFrameInfo->pSubstreamBuf[i];
        std::memcpy(b.pBufStart, row.data(), row.size());
        b.iBsSize = static_cast<int32_t>(row.size());
        bytes += b.iBsSize;
    }
    ShortTermRefPicSet rps{};
    const int32_t refs[2] = {0, 0};
    InitSliceHeaderForPic(param.pSliceHeader, &param, I_SLICE, 0, 0, refs, &rps, -1);
    for (auto _ : state) {
        ZU265Nal* nals = nullptr;
        int n = 0;
        benchmark::DoNotOptimize(out.onFrameEncoded(param.pSliceHeader, 0, 0, &nals, &n));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    // Teardown runs in the reverse order of set-up, with the pool deleted last.
    out.uninit();
    destroy_slice_segment_header(param.pSliceHeader);
    destroyFrameInfo(param.pFrameInfo);
    deleteMemPool(pool);
}
// Bytes per CTB row: a low-rate and a high-rate picture.
BENCHMARK(BM_SliceUnit1080pWavefront)->Arg(4000)->Arg(60000);

}  // namespace
