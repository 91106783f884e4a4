#include "osLayer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "h265Result.h"
#include "logError.h"

namespace h265_codec {

uint32_t threadCreate(unsigned long* handle, ThreadEntry entry, void* arg, int /*priority*/) {
    if (!handle || !entry) return H265_ERR_FAIL;
    pthread_t tid;
    if (pthread_create(&tid, nullptr, entry, arg) != 0) return H265_ERR_FAIL;
    *handle = static_cast<unsigned long>(tid);
    return H265_OK;
}

uint32_t threadJoin(unsigned long handle) {
    return pthread_join(static_cast<pthread_t>(handle), nullptr) == 0 ? H265_OK : H265_ERR_FAIL;
}

uint32_t threadDestroy(unsigned long /*handle*/) { return H265_OK; }

int hSleep(unsigned int ms) { return usleep(ms * 1000u); }

int64_t hGetTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int getSemName(char* buf, sem_t** holder) {
    return snprintf(buf, kSemNameBufferSize, "sem_%d_%lld", static_cast<int>(getpid()),
                    static_cast<long long>(reinterpret_cast<intptr_t>(holder)));
}

uint32_t semInit(sem_t** holder) {
    if (!holder) return H265_ERR_FAIL;
    char name[kSemNameBufferSize];
    getSemName(name, holder);
    sem_t* sem = sem_open(name, O_CREAT | O_EXCL, 0644, 0);
    int err = errno;
    if (sem == SEM_FAILED && err == EEXIST) {
        // Our names are unlinked right after creation, so an existing one is
        // a leftover of a process that died in between: remove it and retry.
        sem_unlink(name);
        sem = sem_open(name, O_CREAT | O_EXCL, 0644, 0);
        err = errno;
    }
    if (sem == SEM_FAILED) {
        LogError("semInit failed: ", static_cast<const char*>(name), "@", static_cast<int32_t>(err));
        return H265_ERR_FAIL;
    }
    // The open handle keeps the semaphore alive; the name is not needed.
    sem_unlink(name);
    *holder = sem;
    return H265_OK;
}

uint32_t semWait(sem_t** holder) {
    if (!holder || !*holder) return H265_ERR_FAIL;
    int r;
    do {
        r = sem_wait(*holder);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? H265_OK : H265_ERR_FAIL;
}

uint32_t semSignal(sem_t** holder) {
    if (!holder || !*holder) return H265_ERR_FAIL;
    return sem_post(*holder) == 0 ? H265_OK : H265_ERR_FAIL;
}

uint32_t semClose(sem_t** holder) {
    if (!holder || !*holder) return H265_ERR_FAIL;
    char name[kSemNameBufferSize];
    getSemName(name, holder);
    const int r = sem_close(*holder);
    *holder = nullptr;
    // Normally gone since semInit; removed here in any case.
    sem_unlink(name);
    return r == 0 ? H265_OK : H265_ERR_FAIL;
}

// The kernel compares and sleeps on the word's 32 bits.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "an atomic 32-bit word must be a plain lock-free int32_t");

void waitWord(std::atomic<int32_t>* word, int32_t expected) {
    // EAGAIN (the word changed), EINTR and a spurious return all go back to
    // the caller, which re-reads the word.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeWordWaiters(std::atomic<int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

uint32_t mutexInit(pthread_mutex_t* mutex) {
    return pthread_mutex_init(mutex, nullptr) == 0 ? H265_OK : H265_ERR_FAIL;
}
uint32_t mutexLock(pthread_mutex_t* mutex) {
    return pthread_mutex_lock(mutex) == 0 ? H265_OK : H265_ERR_FAIL;
}
uint32_t mutexUnlock(pthread_mutex_t* mutex) {
    return pthread_mutex_unlock(mutex) == 0 ? H265_OK : H265_ERR_FAIL;
}
uint32_t mutexClose(pthread_mutex_t* mutex) {
    return pthread_mutex_destroy(mutex) == 0 ? H265_OK : H265_ERR_FAIL;
}

void* loadLibrary(const char* path) { return dlopen(path, RTLD_LAZY); }
void* getProcAddress(void* lib, const char* name) { return dlsym(lib, name); }
int freeLibrary(void* lib) { return dlclose(lib); }

}  // namespace h265_codec
