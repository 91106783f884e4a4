// A fixed pool of worker threads for fork-and-join work: the caller hands a
// list of tasks to executeTasks, the first tasks go to the idle workers
// (longest-idle first), each later one, in list order, to the worker that
// has just finished a task, and the call returns when every task has
// finished.
//
// TaskThread is one worker: an operating-system thread that sleeps on its
// own semaphore and runs one task per post.  It reports the start and end
// of each task to its ITaskThreadSink, which for pool workers is the pool.
//
// The pool's mutex covers only its own bookkeeping (which workers are free,
// which tasks still wait for one, how many are unfinished) and is let go
// before a task runs, so a task may lock whatever its owner locks without
// deadlocking against the pool.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

namespace h265_codec {

class ITask {
public:
    virtual ~ITask() {}
    // Runs the task to its end on the calling worker thread.  The pool does
    // not look at the result.
    virtual uint32_t Execute() = 0;
};

class TaskThread;

// Told by a worker, on the worker's thread, just before and just after each
// task.  Not deleted through this interface.
class ITaskThreadSink {
public:
    virtual int onTaskStart(TaskThread* worker, ITask* task) = 0;
    virtual int onTaskStop(TaskThread* worker, ITask* task) = 0;

protected:
    ~ITaskThreadSink() {}
};

class TaskThread {
public:
    // Creates the worker's semaphore ("Create sem err" when that fails;
    // start() then refuses to run).  The thread is not started.
    explicit TaskThread(ITaskThreadSink* sink);
    // Stops the thread (killThread) and closes the semaphore.
    virtual ~TaskThread();

    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // Starts the thread and returns once it runs its loop: H265_OK (also
    // when it already runs), or H265_ERR_FAIL when the thread cannot be
    // made or the worker has no semaphore.
    uint32_t start();
    // Thread entry; arg is the TaskThread.
    static void* startThread(void* worker);
    // The loop: wait for a post, leave on a kill request, else run the task.
    void performThread();
    // Runs the current task once between the sink's start and stop calls.
    void excuteTask();
    uint32_t signalThread();
    // Hands the worker a task and wakes it: H265_OK, or H265_ERR_FAIL with
    // nothing changed when the worker is not running.
    uint32_t setTask(ITask* task);
    // Asks a running worker to leave its loop and joins its thread; does
    // nothing when it does not run.
    void killThread();

    bool isRunning() const { return m_bRunning.load(std::memory_order_acquire) != 0; }
    bool hasSemaphore() const { return m_sem != nullptr; }

private:
    // 1 while the worker thread runs its loop.  Written by the worker thread;
    // the thread that starts it sleeps on it until it becomes 1.
    std::atomic<int32_t> m_bRunning;
    // Travels to the worker with the semaphore post, like the task.
    std::atomic<bool> m_bKill;
    unsigned long m_threadId;
    sem_t* m_sem;
    ITask* m_pTask;
    ITaskThreadSink* m_pSink;
};

class ThreadPool final : public ITaskThreadSink {
public:
    // Builds the pool and runs init(); initResult() tells whether every
    // worker runs.  Counts below 1 give one worker.
    explicit ThreadPool(int threadNum);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Creates the pool's semaphore and starts m_iThreadNum workers.
    // H265_OK; H265_ERR_FAIL when a semaphore, a worker or its thread cannot
    // be made, after the reason has been printed and everything made so far
    // has been released (the pool then has no worker).
    uint32_t init();
    uint32_t initResult() const { return m_initResult; }

    // One started worker appended to the idle list: H265_OK, or
    // H265_ERR_FAIL ("Failed to create thread") with nothing kept.
    uint32_t createIdleThread();

    // Runs every task of the list and returns H265_OK once all have
    // finished; an empty list returns at once.  Tasks start in list order:
    // the first ones on the idle workers, longest-idle first, each later one
    // on the worker that finishes a task, which goes on with it without a
    // round trip through the caller.  H265_ERR_FAIL, without running
    // anything, when the pool has no worker.  One call at a time.
    uint32_t executeTasks(const std::vector<ITask*>& tasks);

    int onTaskStart(TaskThread* worker, ITask* task) override;
    // Counts the task as done and hands the worker the next task of the
    // call, or puts it back on the idle list when none is left.
    int onTaskStop(TaskThread* worker, ITask* task) override;

    // Stops and deletes every worker and closes the semaphore; reports
    // "ThreadPool Uninit  - thread number wrong" when fewer workers than
    // m_iThreadNum are idle.
    void uninit();

    int threadNum() const { return m_iThreadNum; }
    // Tasks of the current call not yet finished (read under the mutex).
    uint64_t pendingNum() const;

    // The number of processors the system reports, at least 1.
    static int GetMaxEffientThreadNum();

private:
    // Stops and deletes the workers of the idle list and closes the pool's
    // semaphore.
    void releaseAll();

    int32_t m_iThreadNum;
    std::list<TaskThread*> m_idleList;
    uint64_t m_uiPendingNum;
    // The list of the current call and the next of its tasks to hand out.
    const std::vector<ITask*>* m_pTasks;
    size_t m_uiNextTask;
    sem_t* m_semDone;
    mutable pthread_mutex_t m_mutex;
    uint32_t m_initResult;
};

}  // namespace h265_codec
