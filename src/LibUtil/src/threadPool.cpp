#include "threadPool.h"

#include <sys/sysinfo.h>

#include <new>

#include "h265Result.h"
#include "logError.h"
#include "osLayer.h"

namespace h265_codec {

// ---- TaskThread ----

TaskThread::TaskThread(ITaskThreadSink* sink)
    : m_bRunning(0), m_bKill(false), m_threadId(0), m_sem(nullptr), m_pTask(nullptr), m_pSink(sink) {
    if (semInit(&m_sem) != H265_OK) LogError("Create sem err");
}

TaskThread::~TaskThread() {
    killThread();
    if (m_sem) semClose(&m_sem);
}

uint32_t TaskThread::start() {
    if (isRunning()) return H265_OK;
    // Without its semaphore the worker could never be woken.
    if (!m_sem) return H265_ERR_FAIL;
    m_bKill.store(false, std::memory_order_relaxed);
    const uint32_t r = threadCreate(&m_threadId, &TaskThread::startThread, this, 0);
    if (r == H265_OK) {
        while (!isRunning()) waitWord(&m_bRunning, 0);
    }
    return r;
}

void* TaskThread::startThread(void* worker) {
    static_cast<TaskThread*>(worker)->performThread();
    return nullptr;
}

void TaskThread::performThread() {
    m_bRunning.store(1, std::memory_order_release);
    wakeWordWaiters(&m_bRunning);
    for (;;) {
        semWait(&m_sem);
        if (m_bKill.load(std::memory_order_acquire)) break;
        excuteTask();
    }
    m_bRunning.store(0, std::memory_order_release);
}

void TaskThread::excuteTask() {
    ITask* task = m_pTask;
    if (m_pSink) m_pSink->onTaskStart(this, task);
    if (task) task->Execute();
    // After onTaskStop the worker may already be handed its next task, so
    // nothing of this one is touched afterwards.
    if (m_pSink) m_pSink->onTaskStop(this, task);
}

uint32_t TaskThread::signalThread() { return semSignal(&m_sem); }

uint32_t TaskThread::setTask(ITask* task) {
    if (!isRunning()) return H265_ERR_FAIL;
    m_pTask = task;
    return signalThread();
}

void TaskThread::killThread() {
    if (!isRunning()) return;
    m_bKill.store(true, std::memory_order_release);
    signalThread();
    threadJoin(m_threadId);
}

// ---- ThreadPool ----

ThreadPool::ThreadPool(int threadNum)
    : m_iThreadNum(threadNum),
      m_uiPendingNum(0),
      m_pTasks(nullptr),
      m_uiNextTask(0),
      m_semDone(nullptr),
      m_initResult(H265_ERR_FAIL) {
    mutexInit(&m_mutex);
    m_initResult = init();
}

ThreadPool::~ThreadPool() {
    uninit();
    mutexClose(&m_mutex);
}

uint32_t ThreadPool::init() {
    if (m_iThreadNum < 1) m_iThreadNum = 1;
    bool ok = true;
    if (semInit(&m_semDone) != H265_OK) {
        LogError("Create sem err");
        ok = false;
    }
    for (int i = 0; ok && i < m_iThreadNum; i++) {
        if (createIdleThread() != H265_OK) {
            LogError("ThreadPool::Init - Create Idle thread failed");
            ok = false;
        }
    }
    if (ok) return H265_OK;
    // A pool short of workers or semaphores would block its caller; it is
    // taken down whole and left without workers.
    releaseAll();
    m_iThreadNum = 0;
    return H265_ERR_FAIL;
}

uint32_t ThreadPool::createIdleThread() {
    TaskThread* worker = new (std::nothrow) TaskThread(this);
    if (!worker || worker->start() != H265_OK) {
        LogError("Failed to create thread");
        delete worker;
        return H265_ERR_FAIL;
    }
    mutexLock(&m_mutex);
    m_idleList.push_back(worker);
    mutexUnlock(&m_mutex);
    return H265_OK;
}

uint32_t ThreadPool::executeTasks(const std::vector<ITask*>& tasks) {
    if (tasks.empty()) {
        m_uiPendingNum = 0;
        return H265_OK;
    }
    if (m_iThreadNum < 1) return H265_ERR_FAIL;
    // The idle workers take the first tasks; the rest are handed out by
    // onTaskStop as workers finish, so a worker that ends a task starts the
    // next one at once instead of waiting for this thread to be scheduled.
    mutexLock(&m_mutex);
    m_uiPendingNum = tasks.size();
    m_pTasks = &tasks;
    m_uiNextTask = 0;
    while (m_uiNextTask < tasks.size() && !m_idleList.empty()) {
        TaskThread* worker = m_idleList.front();
        m_idleList.pop_front();
        worker->setTask(tasks[m_uiNextTask++]);
    }
    mutexUnlock(&m_mutex);
    semWait(&m_semDone);
    mutexLock(&m_mutex);
    m_pTasks = nullptr;
    mutexUnlock(&m_mutex);
    return H265_OK;
}

int ThreadPool::onTaskStart(TaskThread* /*worker*/, ITask* /*task*/) { return 0; }

int ThreadPool::onTaskStop(TaskThread* worker, ITask* /*task*/) {
    mutexLock(&m_mutex);
    // setTask posts the worker's own semaphore, so its next wait returns at
    // once with the new task.
    if (m_pTasks && m_uiNextTask < m_pTasks->size())
        worker->setTask((*m_pTasks)[m_uiNextTask++]);
    else
        m_idleList.push_back(worker);
    if (--m_uiPendingNum == 0) semSignal(&m_semDone);
    mutexUnlock(&m_mutex);
    return 0;
}

uint64_t ThreadPool::pendingNum() const {
    mutexLock(&m_mutex);
    const uint64_t n = m_uiPendingNum;
    mutexUnlock(&m_mutex);
    return n;
}

void ThreadPool::uninit() {
    mutexLock(&m_mutex);
    const size_t idle = m_idleList.size();
    mutexUnlock(&m_mutex);
    if (idle != static_cast<size_t>(m_iThreadNum)) LogError("ThreadPool Uninit  - thread number wrong");
    releaseAll();
    m_iThreadNum = 0;
}

void ThreadPool::releaseAll() {
    // The workers are taken off the list under the lock and joined outside
    // it, so a worker still leaving onTaskStop never waits for a joiner.
    std::list<TaskThread*> workers;
    mutexLock(&m_mutex);
    workers.swap(m_idleList);
    mutexUnlock(&m_mutex);
    for (TaskThread*& worker : workers) {
        worker->killThread();
        delete worker;
        worker = nullptr;
    }
    if (m_semDone) semClose(&m_semDone);
}

int ThreadPool::GetMaxEffientThreadNum() {
    const int n = get_nprocs();
    return n < 1 ? 1 : n;
}

}  // namespace h265_codec
