// Worker threads and the fork-and-join pool: every task of a call runs
// exactly once and the call returns only after the last one, tasks go out in
// list order (to the longest-idle worker, later ones to a worker that has
// just finished), at most one task per worker runs at a time, failures to make a semaphore or a thread fail the pool's
// initialisation cleanly, and a deleted pool leaves no thread and no
// semaphore name behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "h265Result.h"
#include "ownSemaphores.h"
#include "threadPool.h"

using namespace h265_codec;

namespace {

int processThreadCount() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// The thread count before a test's own threads.  Some sanitizers start a
// helper thread of their own at the first thread creation of a process, so
// one thread is created and joined first.
int baseThreadCount() {
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return processThreadCount();
}

// The kernel may list a joined thread for a moment after the join returns.
bool threadCountSettlesAt(int expected) {
    for (int i = 0; i < 200; ++i) {
        if (processThreadCount() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Counts its runs and notes the thread it ran on; optionally tracks how
// many tasks of its group run at once.
struct CountingTask : ITask {
    std::atomic<int> runs{0};
    std::atomic<pthread_t> lastThread{};
    std::atomic<int>* running = nullptr;
    std::atomic<int>* maxRunning = nullptr;

    uint32_t Execute() override {
        if (running) {
            const int now = running->fetch_add(1) + 1;
            int seen = maxRunning->load();
            while (now > seen && !maxRunning->compare_exchange_weak(seen, now)) {
            }
        }
        lastThread.store(pthread_self());
        runs.fetch_add(1);
        if (running) running->fetch_sub(1);
        return 0;
    }
};

// Records start and end on a shared sequence counter; the first `hold`
// tasks wait until `hold` tasks have started, so they can only finish when
// that many run at the same time (bounded by a time limit).
struct OrderTask : ITask {
    std::atomic<int>* sequence;
    std::atomic<int>* started;
    int hold;
    bool holds;
    int startSeq = -1;
    int endSeq = -1;
    bool heldTogether = true;

    uint32_t Execute() override {
        startSeq = sequence->fetch_add(1);
        started->fetch_add(1);
        if (holds) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (started->load() < hold) {
                if (std::chrono::steady_clock::now() > limit) {
                    heldTogether = false;
                    break;
                }
                std::this_thread::yield();
            }
        }
        endSeq = sequence->fetch_add(1);
        return 0;
    }
};

struct Child {
    int status;
    std::string out;  // the child's standard output
};

// Runs body in a forked child with standard output captured; the child's
// exit code is body's result.
Child runInChild(const std::function<int()>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const int code = body();
        fflush(stdout);
        _exit(code);
    }
    close(fds[1]);
    Child c{0, ""};
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) c.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, &c.status, 0);
    return c;
}

}  // namespace

// ---- fork and join ----

struct RoundsCase {
    int threadNum;   // as configured
    int workers;     // the pool's count
    int taskNum;
    int rounds;
};

class ThreadPoolRounds : public ::testing::TestWithParam<RoundsCase> {};

TEST_P(ThreadPoolRounds, EveryTaskRunsOncePerCallAndNoMoreThanTheWorkersAtOnce) {
    const RoundsCase c = GetParam();
    const int baseThreads = baseThreadCount();
    std::set<pthread_t> workerThreads;
    {
        ThreadPool pool(c.threadNum);
        ASSERT_EQ(pool.initResult(), H265_OK);
        ASSERT_EQ(pool.threadNum(), c.workers);
        EXPECT_TRUE(threadCountSettlesAt(baseThreads + c.workers));

        std::atomic<int> running{0}, maxRunning{0};
        std::vector<CountingTask> tasks(c.taskNum);
        std::vector<ITask*> list;
        for (CountingTask& t : tasks) {
            t.running = &running;
            t.maxRunning = &maxRunning;
            list.push_back(&t);
        }
        for (int r = 1; r <= c.rounds; ++r) {
            ASSERT_EQ(pool.executeTasks(list), H265_OK);
            // Returned only after the last task: every count is up to date.
            for (int i = 0; i < c.taskNum; ++i) {
                ASSERT_EQ(tasks[i].runs.load(), r) << "task " << i << " round " << r;
                workerThreads.insert(tasks[i].lastThread.load());
            }
            ASSERT_EQ(pool.pendingNum(), 0u);
        }
        EXPECT_LE(maxRunning.load(), c.workers);
        EXPECT_LE(workerThreads.size(), static_cast<size_t>(c.workers));
        EXPECT_EQ(workerThreads.count(pthread_self()), 0u) << "tasks run on workers, not the caller";
        testing::internal::CaptureStdout();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a normal shutdown prints nothing";
    EXPECT_TRUE(threadCountSettlesAt(baseThreads)) << "every worker joined";
    EXPECT_TRUE(ownSemNames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Workers, ThreadPoolRounds,
    ::testing::Values(RoundsCase{-3, 1, 3, 500},   // counts below 1 give one worker
                      RoundsCase{0, 1, 1, 500},
                      RoundsCase{1, 1, 5, 500},
                      RoundsCase{2, 2, 2, 1000},   // as many tasks as workers
                      RoundsCase{3, 3, 17, 500},   // more tasks than workers
                      RoundsCase{4, 4, 3, 1000},   // fewer tasks than workers
                      RoundsCase{8, 8, 8, 500},
                      RoundsCase{8, 8, 34, 300}),
    [](const ::testing::TestParamInfo<RoundsCase>& info) {
        return "threads" + std::string(info.param.threadNum < 0 ? "Neg" : "") +
               std::to_string(std::abs(info.param.threadNum)) + "_tasks" + std::to_string(info.param.taskNum);
    });

TEST(ThreadPool, EmptyListReturnsAtOnceWithNothingPending) {
    ThreadPool pool(2);
    ASSERT_EQ(pool.initResult(), H265_OK);
    EXPECT_EQ(pool.executeTasks({}), H265_OK);
    EXPECT_EQ(pool.pendingNum(), 0u);
    CountingTask t;
    EXPECT_EQ(pool.executeTasks({&t}), H265_OK);
    EXPECT_EQ(t.runs.load(), 1);
}

TEST(ThreadPool, SameListTwiceRunsEveryTaskTwiceEvenWhenListedTwice) {
    ThreadPool pool(3);
    CountingTask a, b;
    const std::vector<ITask*> list = {&a, &b, &a};
    EXPECT_EQ(pool.executeTasks(list), H265_OK);
    EXPECT_EQ(pool.executeTasks(list), H265_OK);
    EXPECT_EQ(a.runs.load(), 4);
    EXPECT_EQ(b.runs.load(), 2);
}

TEST(ThreadPool, SingleTasksRotateThroughTheWorkersLongestIdleFirst) {
    // A finished worker goes to the back of the idle list, so one task per
    // call visits the workers in turn and leaves the others asleep.
    constexpr int kWorkers = 4;
    ThreadPool pool(kWorkers);
    CountingTask t;
    std::vector<pthread_t> seen;
    for (int r = 0; r < 3 * kWorkers; ++r) {
        ASSERT_EQ(pool.executeTasks({&t}), H265_OK);
        seen.push_back(t.lastThread.load());
    }
    EXPECT_EQ(std::set<pthread_t>(seen.begin(), seen.end()).size(), static_cast<size_t>(kWorkers));
    for (size_t r = kWorkers; r < seen.size(); ++r) {
        EXPECT_TRUE(pthread_equal(seen[r], seen[r - kWorkers])) << "call " << r;
    }
}

TEST(ThreadPool, LaterTasksWaitForAFreeWorkerAndWorkersRunTogether) {
    // Two workers, five tasks: the first two can only finish while both run
    // at once; each later task starts only after an earlier one has ended.
    constexpr int kWorkers = 2;
    ThreadPool pool(kWorkers);
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> sequence{0}, started{0};
        std::vector<OrderTask> tasks(5);
        std::vector<ITask*> list;
        for (size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].sequence = &sequence;
            tasks[i].started = &started;
            tasks[i].hold = kWorkers;
            tasks[i].holds = i < kWorkers;
            list.push_back(&tasks[i]);
        }
        ASSERT_EQ(pool.executeTasks(list), H265_OK);
        for (int i = 0; i < kWorkers; ++i) ASSERT_TRUE(tasks[i].heldTogether) << "round " << round;
        for (size_t k = kWorkers; k < tasks.size(); ++k) {
            // Task k goes to a worker that has come back idle, so of the k
            // tasks handed out before it at most kWorkers - 1 still run.
            int endedBefore = 0;
            for (size_t j = 0; j < k; ++j) endedBefore += tasks[j].endSeq < tasks[k].startSeq;
            EXPECT_GE(endedBefore, static_cast<int>(k) - kWorkers + 1) << "task " << k << " round " << round;
        }
    }
}

TEST(ThreadPool, TasksStartInListOrderSoThatEachMayWaitForTheOneBefore) {
    // Like wavefront rows: task k runs only once task k - 1 has started.
    // Were a later task handed out first, it could hold the last free worker
    // while waiting for one that never starts.
    constexpr int kWorkers = 3;
    constexpr int kTasks = 17;
    struct ChainTask : ITask {
        const std::atomic<bool>* previousStarted = nullptr;
        std::atomic<bool> started{false};
        bool previousSeen = true;
        uint32_t Execute() override {
            started.store(true);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (previousStarted && !previousStarted->load()) {
                if (std::chrono::steady_clock::now() > limit) {
                    previousSeen = false;
                    break;
                }
                std::this_thread::yield();
            }
            return 0;
        }
    };
    ThreadPool pool(kWorkers);
    for (int round = 0; round < 50; ++round) {
        std::vector<ChainTask> tasks(kTasks);
        std::vector<ITask*> list;
        for (int k = 0; k < kTasks; ++k) {
            if (k > 0) tasks[k].previousStarted = &tasks[k - 1].started;
            list.push_back(&tasks[k]);
        }
        ASSERT_EQ(pool.executeTasks(list), H265_OK);
        for (int k = 0; k < kTasks; ++k) ASSERT_TRUE(tasks[k].previousSeen) << "task " << k << " round " << round;
    }
}

TEST(ThreadPool, WorkerCountFollowsTheProcessorCount) {
    EXPECT_GE(ThreadPool::GetMaxEffientThreadNum(), 1);
}

// ---- a worker on its own ----

namespace {

struct RecordingSink : ITaskThreadSink {
    std::mutex mutex;
    std::vector<std::string> events;
    TaskThread* expectedWorker = nullptr;
    bool workerMatched = true;

    int onTaskStart(TaskThread* worker, ITask*) override { return note("start", worker); }
    int onTaskStop(TaskThread* worker, ITask*) override { return note("stop", worker); }
    int note(const char* what, TaskThread* worker) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(what);
        workerMatched = workerMatched && worker == expectedWorker;
        return 0;
    }
};

struct SinkTask : ITask {
    RecordingSink* sink;
    std::atomic<int> runs{0};
    uint32_t Execute() override {
        {
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->events.push_back("run");
        }
        runs.fetch_add(1);
        return 0;
    }
};

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(TaskThread, StartsOnceRunsTasksBetweenSinkCallsAndStopsOnKill) {
    const int baseThreads = baseThreadCount();
    RecordingSink sink;
    SinkTask task;
    task.sink = &sink;
    TaskThread worker(&sink);
    sink.expectedWorker = &worker;
    ASSERT_TRUE(worker.hasSemaphore());
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(worker.setTask(&task), H265_ERR_FAIL) << "a stopped worker takes no task";
    worker.killThread();  // nothing to stop
    EXPECT_EQ(processThreadCount(), baseThreads);

    ASSERT_EQ(worker.start(), H265_OK);
    EXPECT_TRUE(worker.isRunning());
    EXPECT_EQ(worker.start(), H265_OK) << "a running worker starts no second thread";
    EXPECT_TRUE(threadCountSettlesAt(baseThreads + 1));

    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(worker.setTask(&task), H265_OK);
        ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> l(sink.mutex); return sink.events.size() == 3u * i; }));
    }
    EXPECT_EQ(task.runs.load(), 3);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        const std::vector<std::string> expected = {"start", "run", "stop", "start", "run", "stop",
                                                   "start", "run", "stop"};
        EXPECT_EQ(sink.events, expected);
        EXPECT_TRUE(sink.workerMatched);
    }
    worker.killThread();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_TRUE(threadCountSettlesAt(baseThreads));
    EXPECT_EQ(worker.setTask(&task), H265_ERR_FAIL);

    // A stopped worker can be started again.
    ASSERT_EQ(worker.start(), H265_OK);
    ASSERT_EQ(worker.setTask(&task), H265_OK);
    EXPECT_TRUE(waitFor([&] { return task.runs.load() == 4; }));
}

TEST(TaskThread, WithoutSinkRunsTheTaskAlone) {
    CountingTask task;
    {
        TaskThread worker(nullptr);
        ASSERT_EQ(worker.start(), H265_OK);
        ASSERT_EQ(worker.setTask(&task), H265_OK);
        EXPECT_TRUE(waitFor([&] { return task.runs.load() == 1; }));
    }  // the destructor stops and joins the running worker
    EXPECT_TRUE(ownSemNames().empty());
}

// ---- failures ----

namespace {

// Runs body with no file descriptor left to open (standard input, output
// and error only), so no named semaphore can be made.
void withoutFileDescriptors(const std::function<void()>& body) {
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit lim = saved;
    lim.rlim_cur = 3;
    setrlimit(RLIMIT_NOFILE, &lim);
    body();
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Result line the children print after their own checks.
int reportPool(ThreadPool& pool) {
    CountingTask t;
    const uint32_t run = pool.executeTasks({&t});
    printf("init=%08x workers=%d run=%08x ran=%d\n", pool.initResult(), pool.threadNum(), run, t.runs.load());
    return 0;
}

}  // namespace

TEST(ThreadPoolFailure, NoSemaphoreFailsInitAndLeavesNoWorker) {
    // With no file descriptor left, no named semaphore can be opened.
    const Child c = runInChild([] {
        // The sanitizers' pointer checks need a pipe the first time they meet
        // a type; let them meet the pool while descriptors are still free.
        { ThreadPool warmUp(1); }
        const int base = baseThreadCount();
        int code;
        {
            std::unique_ptr<ThreadPool> pool;
            withoutFileDescriptors([&] { pool.reset(new ThreadPool(4)); });
            reportPool(*pool);
            code = threadCountSettlesAt(base) ? 0 : 3;
        }
        fflush(stdout);
        return ownSemNames().empty() ? code : 4;
    });
    ASSERT_TRUE(WIFEXITED(c.status)) << c.out;
    EXPECT_EQ(WEXITSTATUS(c.status), 0) << c.out;
    // The pool's semaphore fails; no worker is attempted; the failed pool
    // runs nothing and its destruction reports nothing more.
    const std::string sem = "ERROR: semInit failed: ";
    size_t at = 0;
    int semFailures = 0;
    while ((at = c.out.find(sem, at)) != std::string::npos) {
        ++semFailures;
        ++at;
    }
    EXPECT_EQ(semFailures, 1) << c.out;
    EXPECT_NE(c.out.find("ERROR: Create sem err\n"), std::string::npos) << c.out;
    EXPECT_EQ(c.out.find("thread number wrong"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("init=80000001 workers=0 run=80000001 ran=0\n"), std::string::npos) << c.out;
}

TEST(ThreadPoolFailure, NoThreadFailsInitAndReleasesWhatWasMade) {
    // A default stack as large as the whole user address space (47 bits)
    // cannot be mapped, so every thread creation fails while semaphores
    // still work.
    const Child c = runInChild([] {
        const int base = baseThreadCount();
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t(1) << 47);
        if (pthread_setattr_default_np(&attr) != 0) return 2;
        int code;
        {
            ThreadPool pool(3);
            reportPool(pool);
            code = threadCountSettlesAt(base) ? 0 : 3;
        }
        fflush(stdout);
        return ownSemNames().empty() ? code : 4;
    });
    ASSERT_TRUE(WIFEXITED(c.status)) << c.out;
    EXPECT_EQ(WEXITSTATUS(c.status), 0) << c.out;
    EXPECT_EQ(c.out,
              "ERROR: Failed to create thread\n"
              "ERROR: ThreadPool::Init - Create Idle thread failed\n"
              "init=80000001 workers=0 run=80000001 ran=0\n");
}

namespace {

// Threads that can still be started under the current limits: starts
// sleeping threads until one fails (at most `cap`), then ends them.
int threadHeadroom(int cap) {
    const int before = processThreadCount();
    std::atomic<bool> release{false};
    std::vector<pthread_t> started;
    for (int i = 0; i < cap; ++i) {
        pthread_t t;
        auto body = [](void* arg) -> void* {
            auto* flag = static_cast<std::atomic<bool>*>(arg);
            while (!flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return nullptr;
        };
        if (pthread_create(&t, nullptr, body, &release) != 0) break;
        started.push_back(t);
    }
    release.store(true);
    for (pthread_t t : started) pthread_join(t, nullptr);
    // A joined thread still counts against the limit until the kernel has
    // removed it, which is also when it leaves the thread list.
    threadCountSettlesAt(before);
    return static_cast<int>(started.size());
}

}  // namespace

TEST(ThreadPoolFailure, ALaterWorkerThatCannotStartStopsTheOnesAlreadyRunning) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user to limit its threads";
    // As an unprivileged user the per-user task limit applies: it is set so
    // that exactly two more threads can start, and the third worker fails.
    // The limit counts the threads of every process of the user, so the
    // child takes a user of its own, numbered after its process: no other
    // process (another copy of this test included) starts threads under it.
    const Child c = runInChild([] {
        { ThreadPool warmUp(1); }
        const uid_t uid = 0x40000000u + static_cast<uid_t>(getpid());
        if (setgid(65534) != 0 || setuid(uid) != 0) return 2;
        struct rlimit lim = {64, 64};
        if (setrlimit(RLIMIT_NPROC, &lim) != 0) return 2;
        const int headroom = threadHeadroom(64);
        if (headroom < 3) return 2;
        lim.rlim_cur = lim.rlim_max = 64 - headroom + 2;
        if (setrlimit(RLIMIT_NPROC, &lim) != 0 || threadHeadroom(3) != 2) return 2;
        const int base = baseThreadCount();
        int code;
        {
            ThreadPool pool(4);
            reportPool(pool);
            code = threadCountSettlesAt(base) ? 0 : 3;
        }
        fflush(stdout);
        // The two workers that did start were joined: both can start again.
        if (threadHeadroom(3) != 2) return 5;
        return ownSemNames().empty() ? code : 4;
    });
    ASSERT_TRUE(WIFEXITED(c.status)) << c.out;
    EXPECT_EQ(WEXITSTATUS(c.status), 0) << c.out;
    EXPECT_EQ(c.out,
              "ERROR: Failed to create thread\n"
              "ERROR: ThreadPool::Init - Create Idle thread failed\n"
              "init=80000001 workers=0 run=80000001 ran=0\n");
}

TEST(ThreadPoolFailure, WorkerWithoutSemaphoreRefusesToStart) {
    const Child c = runInChild([] {
        { TaskThread warmUp(nullptr); }
        std::unique_ptr<TaskThread> worker;
        withoutFileDescriptors([&] { worker.reset(new TaskThread(nullptr)); });
        const uint32_t start = worker->start();
        printf("sem=%d start=%08x running=%d\n", worker->hasSemaphore(), start, worker->isRunning());
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(c.status)) << c.out;
    EXPECT_NE(c.out.find("ERROR: Create sem err\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("sem=0 start=80000001 running=0\n"), std::string::npos) << c.out;
}
