// Cost of one fork-and-join call of the thread pool: handing out the tasks,
// running them and waiting for the last one.  Empty tasks show the pure
// overhead per call; tasks with a fixed amount of arithmetic show how much
// of a CTB-row sized job the hand-over costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "threadPool.h"

using namespace h265_codec;

namespace {

struct SpinTask : ITask {
    int iterations = 0;
    volatile uint32_t sink = 0;
    uint32_t Execute() override {
        uint32_t x = 1;
        for (int i = 0; i < iterations; ++i) x = x * 1664525u + 1013904223u;
        sink = x;
        return 0;
    }
};

// Arguments: workers, tasks per call, iterations per task.
void BM_ForkJoin(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int taskNum = static_cast<int>(state.range(1));
    ThreadPool pool(workers);
    if (pool.initResult() != 0) {
        state.SkipWithError("pool could not start its workers");
        return;
    }
    std::vector<SpinTask> tasks(taskNum);
    std::vector<ITask*> list;
    for (SpinTask& t : tasks) {
        t.iterations = static_cast<int>(state.range(2));
        list.push_back(&t);
    }
    for (auto _ : state) pool.executeTasks(list);
    state.SetItemsProcessed(state.iterations() * taskNum);
}

BENCHMARK(BM_ForkJoin)
    ->ArgNames({"workers", "tasks", "work"})
    ->Args({1, 1, 0})
    ->Args({2, 2, 0})
    ->Args({4, 17, 0})
    ->Args({8, 17, 0})
    ->Args({2, 17, 20000})
    ->Args({4, 17, 20000})
    ->UseRealTime();

}  // namespace
