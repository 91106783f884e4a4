// Per-CTB cost of the in-loop filter steps on the centre CTB of a 3x3-CTB
// picture with random chosen CUs: the deblocking edge walk with its
// boundary strengths and filters, the SAO decision (statistics and choice),
// and the whole driver step.  Each iteration works on samples the previous
// one left behind, which changes the filter decisions little.
// Run: build/bench/loop_filter_ctb_bench
#include <benchmark/benchmark.h>

#include "EncLoopFilter.h"
#include "encDeblockFilter.h"
#include "encGlobeVar.h"
#include "loopFilterPicture.h"

using namespace h265_codec;

namespace {

// Runs body on the centre CTB after the CTBs before it were deblocked.
template <typename Body>
void onCentreCtb(benchmark::State& state, bool sao, Body body) {
    InitEncGlobeVar(nullptr);
    lf_test::LoopFilterPicture pic(192, 192, sao);
    pic.setRandomDecisions(uint32_t(state.range(0)));
    pic.param_.iQp = 27;
    CLoopFilterCtb lf(&pic.param_, pic.info_);
    lf.reconfig();
    lf.InitOnTaskStart();
    pic.run([&](TCtbInfo* info) {
        if (info->pCurAddr->ctbX == 1 && info->pCurAddr->ctbY == 1) {
            body(pic, lf, info);
        } else {
            lf.Execute();
        }
    });
}

void BM_DeblockCtb(benchmark::State& state) {
    onCentreCtb(state, false, [&](lf_test::LoopFilterPicture& pic, CLoopFilterCtb&, TCtbInfo* info) {
        for (auto _ : state) {
            CtbDeblockFilterVer(&pic.param_, info);
            CtbDeblockFilterHor(&pic.param_, info);
        }
    });
}

void BM_SaoDecisionCtb(benchmark::State& state) {
    onCentreCtb(state, true, [&](lf_test::LoopFilterPicture&, CLoopFilterCtb& lf, TCtbInfo*) {
        for (auto _ : state) lf.m_pEncSao->modeDecisionCtb();
    });
}

// Deblocking, SAO decision and the SAO application of CTB (0, 0).
void BM_LoopFilterExecute(benchmark::State& state) {
    onCentreCtb(state, true, [&](lf_test::LoopFilterPicture&, CLoopFilterCtb& lf, TCtbInfo*) {
        for (auto _ : state) benchmark::DoNotOptimize(lf.Execute());
    });
}

BENCHMARK(BM_DeblockCtb)->Arg(1)->Arg(2);
BENCHMARK(BM_SaoDecisionCtb)->Arg(1)->Arg(2);
BENCHMARK(BM_LoopFilterExecute)->Arg(1);

}  // namespace
