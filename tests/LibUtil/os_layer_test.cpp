// Threads, named semaphores, mutexes, sleep, clock and dynamic loading.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "h265Result.h"
#include "osLayer.h"
#include "ownSemaphores.h"

using namespace h265_codec;

namespace {

// Keeps -1 if sem_getvalue stores no value.
int semValue(sem_t* sem) {
    int v = -1;
    sem_getvalue(sem, &v);
    return v;
}

}  // namespace

// semInit unlinks the name right away, so /dev/shm shows nothing while the semaphore is open. Two
// posts and one wait leave the count at 1, and semClose also clears the holder.
TEST(Semaphore, RoundTripLeavesNoNameBehind) {
    sem_t* holder = nullptr;
    ASSERT_EQ(semInit(&holder), H265_OK);
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(ownSemNames().empty()) << "name must be unlinked right after creation";
    EXPECT_EQ(semValue(holder), 0);
    EXPECT_EQ(semSignal(&holder), H265_OK);
    EXPECT_EQ(semSignal(&holder), H265_OK);
    EXPECT_EQ(semWait(&holder), H265_OK);
    EXPECT_EQ(semValue(holder), 1);
    EXPECT_EQ(semClose(&holder), H265_OK);
    EXPECT_EQ(holder, nullptr);
    EXPECT_TRUE(ownSemNames().empty());
}

// Since the first semaphore's name is already gone, reopening the same holder makes a new
// semaphore at 0 instead of reusing the old count of 2.
TEST(Semaphore, ReopenedHolderStartsAtZero) {
    sem_t* holder = nullptr;
    ASSERT_EQ(semInit(&holder), H265_OK);
    semSignal(&holder);
    semSignal(&holder);
    ASSERT_EQ(semClose(&holder), H265_OK);
    ASSERT_EQ(semInit(&holder), H265_OK);
    EXPECT_EQ(semValue(holder), 0);
    EXPECT_EQ(semClose(&holder), H265_OK);
}

TEST(Semaphore, NamesFollowProcessAndHolderAddress) {
    struct Owner {
        sem_t* a;
        sem_t* b;
    } owner{nullptr, nullptr};
    char nameA[kSemNameBufferSize], nameB[kSemNameBufferSize];
    // The name is "sem_", then the process id, then "_", then the holder's address in decimal.
    // This makes two holder fields of one object give different names and different semaphores.
    const int lenA = getSemName(nameA, &owner.a);
    getSemName(nameB, &owner.b);
    const std::string expect = "sem_" + std::to_string(getpid()) + "_" +
                               std::to_string(reinterpret_cast<long long>(&owner.a));
    EXPECT_EQ(nameA, expect);
    EXPECT_EQ(lenA, static_cast<int>(expect.size()));
    EXPECT_LE(lenA, 36);
    EXPECT_STRNE(nameA, nameB);

    // Two open semaphores of one object are independent.
    ASSERT_EQ(semInit(&owner.a), H265_OK);
    ASSERT_EQ(semInit(&owner.b), H265_OK);
    semSignal(&owner.a);
    EXPECT_EQ(semValue(owner.a), 1);
    EXPECT_EQ(semValue(owner.b), 0);
    semClose(&owner.a);
    semClose(&owner.b);
}

TEST(Semaphore, StaleNameOfADeadHolderIsReplaced) {
    sem_t* holder = nullptr;
    char name[kSemNameBufferSize];
    getSemName(name, &holder);
    // A leftover semaphore with count 5 under the holder's name.
    sem_t* stale = sem_open(name, O_CREAT, 0644, 5);
    ASSERT_NE(stale, SEM_FAILED);
    // Closing without unlinking leaves the name in /dev/shm, as a process that ended without
    // cleanup would.
    sem_close(stale);
    ASSERT_EQ(semInit(&holder), H265_OK);
    // semInit must take over the name with a fresh semaphore at 0, not open the stale one with its
    // count of 5.
    EXPECT_EQ(semValue(holder), 0) << "must not share the stale semaphore";
    EXPECT_TRUE(ownSemNames().empty());
    semClose(&holder);
}

TEST(Semaphore, CreationFailureIsReportedAndReturned) {
    // Without free file descriptors sem_open fails (EMFILE).  Run it in a
    // child process whose standard output goes into a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Flushing before fork stops buffered output from being written twice, once by each process.
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's standard output goes into the pipe so the parent can compare it exactly.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // With a limit of 3 descriptors, standard input, output and error use them all, so
        // sem_open fails with EMFILE.
        struct rlimit lim = {3, 3};
        setrlimit(RLIMIT_NOFILE, &lim);
        // The holder is preset to 0x77 to show that a failed semInit leaves it unchanged.
        sem_t* holder = reinterpret_cast<sem_t*>(uintptr_t(0x77));
        const uint32_t r = semInit(&holder);
        char name[kSemNameBufferSize];
        getSemName(name, &holder);
        printf("result=%08x holder=%p name=%s\n", r, static_cast<void*>(holder), name);
        fflush(stdout);
        // _exit ends the child without running the test framework's exit handlers.
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    const size_t at = out.find("name=");
    ASSERT_NE(at, std::string::npos) << out;
    // The name contains the child's process id, so it is read back from the child's output rather
    // than rebuilt here.
    const std::string name = out.substr(at + 5, out.find('\n', at) - at - 5);
    EXPECT_EQ(out, "ERROR: semInit failed: " + name + "@" + std::to_string(EMFILE) + "\n" +
                       "result=80000001 holder=0x77 name=" + name + "\n");
}

// Every call on a null holder, and semInit with no holder pointer, returns H265_ERR_FAIL.
TEST(Semaphore, CallsOnAnEmptyHolderFail) {
    sem_t* holder = nullptr;
    EXPECT_EQ(semWait(&holder), H265_ERR_FAIL);
    EXPECT_EQ(semSignal(&holder), H265_ERR_FAIL);
    EXPECT_EQ(semClose(&holder), H265_ERR_FAIL);
    EXPECT_EQ(semInit(nullptr), H265_ERR_FAIL);
}

namespace {

void onSignal(int) {}

struct WaitState {
    sem_t* sem = nullptr;
    std::atomic<int> entered{0};
    // The value 0xFFFFFFFF differs from H265_OK, so a return from semWait before the post is
    // visible.
    std::atomic<uint32_t> result{0xFFFFFFFFu};
};

void* waitEntry(void* arg) {
    WaitState* st = static_cast<WaitState*>(arg);
    st->entered = 1;
    st->result = semWait(&st->sem);
    return nullptr;
}

}  // namespace

// Five SIGUSR1 signals interrupt the wait with EINTR. semWait must go back to waiting, so the
// result stays at its initial value until the real post.
TEST(Semaphore, WaitResumesAfterASignalInterruptsIt) {
    // A handler without SA_RESTART makes sem_wait fail with EINTR.
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    WaitState st;
    ASSERT_EQ(semInit(&st.sem), H265_OK);
    unsigned long thread = 0;
    ASSERT_EQ(threadCreate(&thread, waitEntry, &st, 0), H265_OK);
    while (!st.entered) hSleep(1);
    for (int i = 0; i < 5; i++) {
        hSleep(10);
        pthread_kill(static_cast<pthread_t>(thread), SIGUSR1);
    }
    hSleep(10);
    EXPECT_EQ(st.result.load(), 0xFFFFFFFFu) << "the wait ended without a post";
    semSignal(&st.sem);
    EXPECT_EQ(threadJoin(thread), H265_OK);
    EXPECT_EQ(st.result.load(), H265_OK);
    semClose(&st.sem);
    // Restores the previous SIGUSR1 handler for the tests that follow.
    sigaction(SIGUSR1, &old, nullptr);
}

namespace {

struct PingPong {
    sem_t* toWorker = nullptr;
    sem_t* toCaller = nullptr;
    pthread_mutex_t mutex;
    int counter = 0;
    int rounds = 0;
};

// Each round waits for the caller, increments the counter under the mutex, then answers on
// toCaller.
void* pingPongWorker(void* arg) {
    PingPong* pp = static_cast<PingPong*>(arg);
    for (int i = 0; i < pp->rounds; i++) {
        semWait(&pp->toWorker);
        mutexLock(&pp->mutex);
        pp->counter++;
        mutexUnlock(&pp->mutex);
        semSignal(&pp->toCaller);
    }
    return nullptr;
}

}  // namespace

TEST(Threads, WorkersHandShakeThroughSemaphoresAndMutex) {
    const int kWorkers = 4;
    PingPong pp[kWorkers];
    unsigned long threads[kWorkers];
    for (int w = 0; w < kWorkers; w++) {
        pp[w].rounds = 200;
        ASSERT_EQ(mutexInit(&pp[w].mutex), H265_OK);
        ASSERT_EQ(semInit(&pp[w].toWorker), H265_OK);
        ASSERT_EQ(semInit(&pp[w].toCaller), H265_OK);
        ASSERT_EQ(threadCreate(&threads[w], pingPongWorker, &pp[w], 0), H265_OK);
    }
    // Every round signals all four workers, then waits for all four answers, so each counter must
    // equal exactly r + 1; a missed or extra wake-up breaks the count.
    for (int r = 0; r < 200; r++) {
        for (int w = 0; w < kWorkers; w++) semSignal(&pp[w].toWorker);
        for (int w = 0; w < kWorkers; w++) semWait(&pp[w].toCaller);
        for (int w = 0; w < kWorkers; w++) {
            mutexLock(&pp[w].mutex);
            EXPECT_EQ(pp[w].counter, r + 1);
            mutexUnlock(&pp[w].mutex);
        }
    }
    for (int w = 0; w < kWorkers; w++) {
        EXPECT_EQ(threadJoin(threads[w]), H265_OK);
        EXPECT_EQ(threadDestroy(threads[w]), H265_OK);
        EXPECT_EQ(semClose(&pp[w].toWorker), H265_OK);
        EXPECT_EQ(semClose(&pp[w].toCaller), H265_OK);
        EXPECT_EQ(mutexClose(&pp[w].mutex), H265_OK);
    }
    // All eight semaphores have been closed and leave no name behind.
    EXPECT_TRUE(ownSemNames().empty());
}

namespace {
struct Counter {
    pthread_mutex_t mutex;
    long value = 0;
};
void* addMany(void* arg) {
    Counter* c = static_cast<Counter*>(arg);
    for (int i = 0; i < 20000; i++) {
        mutexLock(&c->mutex);
        c->value++;
        mutexUnlock(&c->mutex);
    }
    return nullptr;
}
}  // namespace

TEST(Threads, WordWaitersSleepUntilTheWordChangesAndMissNoWakeUp) {
    // A word that already differs from the expected value: no sleep at all.
    std::atomic<int32_t> moved{5};
    // The word is 5, not the expected 4, so waitWord must return at once.
    waitWord(&moved, 4);

    // Ping-pong through two words, so that each side really goes to sleep
    // in most rounds; a wake-up lost between a waiter's read and its sleep
    // would leave both threads asleep for good.
    std::atomic<int32_t> ping{0}, pong{0};
    constexpr int32_t kRounds = 2000;
    auto waitFor = [](std::atomic<int32_t>& word, int32_t want) {
        int32_t seen;
        while ((seen = word.load(std::memory_order_acquire)) < want) waitWord(&word, seen);
    };
    std::thread other([&] {
        for (int32_t r = 1; r <= kRounds; ++r) {
            waitFor(ping, r);
            pong.store(r, std::memory_order_release);
            wakeWordWaiters(&pong);
        }
    });
    for (int32_t r = 1; r <= kRounds; ++r) {
        ping.store(r, std::memory_order_release);
        wakeWordWaiters(&ping);
        waitFor(pong, r);
    }
    other.join();
    EXPECT_EQ(pong.load(), kRounds);
}

TEST(Threads, MutexSerialisesIncrements) {
    Counter c;
    ASSERT_EQ(mutexInit(&c.mutex), H265_OK);
    unsigned long t[3];
    for (auto& h : t) ASSERT_EQ(threadCreate(&h, addMany, &c, 0), H265_OK);
    for (auto h : t) ASSERT_EQ(threadJoin(h), H265_OK);
    // Three threads of 20000 increments each give 60000 only if no increment is lost.
    EXPECT_EQ(c.value, 60000);
    EXPECT_EQ(mutexClose(&c.mutex), H265_OK);
}

TEST(Threads, BadArgumentsFail) {
    // A null handle pointer or a null entry function makes threadCreate fail.
    EXPECT_EQ(threadCreate(nullptr, addMany, nullptr, 0), H265_ERR_FAIL);
    unsigned long h = 0;
    EXPECT_EQ(threadCreate(&h, nullptr, nullptr, 0), H265_ERR_FAIL);
}

TEST(Time, SleepAndClockAgree) {
    // Sleeping 0 ms returns 0 at once.
    EXPECT_EQ(hSleep(0), 0);
    const int64_t t0 = hGetTime();
    EXPECT_EQ(hSleep(30), 0);
    const int64_t t1 = hGetTime();
    EXPECT_GE(t1 - t0, 29);  // millisecond truncation of both readings
    // The clock is the wall clock in milliseconds.
    const int64_t wall = static_cast<int64_t>(time(nullptr)) * 1000;
    // hGetTime must lie within 2 s of time() scaled to milliseconds.
    EXPECT_LT(std::llabs(hGetTime() - wall), 2000);
}

TEST(DynamicLoading, LoadsAndResolvesSymbols) {
    // cos(0) from libm must be 1. A missing symbol or a missing library yields null, and
    // freeLibrary returns 0 on success.
    void* lib = loadLibrary("libm.so.6");
    ASSERT_NE(lib, nullptr);
    typedef double (*CosFn)(double);
    CosFn fn = reinterpret_cast<CosFn>(getProcAddress(lib, "cos"));
    ASSERT_NE(fn, nullptr);
    EXPECT_DOUBLE_EQ(fn(0.0), 1.0);
    EXPECT_EQ(getProcAddress(lib, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(freeLibrary(lib), 0);
    EXPECT_EQ(loadLibrary("libdoes-not-exist.so.9"), nullptr);
}
