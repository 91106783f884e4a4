// Thin wrappers over the operating system: threads, named semaphores,
// mutexes, sleep, wall clock and dynamic loading.  Every wrapper returns
// H265_OK (0) on success and H265_ERR_FAIL on failure unless stated.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

namespace h265_codec {

typedef void* (*ThreadEntry)(void* arg);

// Starts entry(arg) on a new thread with default attributes and stores its
// identifier in *handle.  The priority is accepted and not used.
uint32_t threadCreate(unsigned long* handle, ThreadEntry entry, void* arg, int priority);
// Waits for the thread to end; its exit value is discarded.
uint32_t threadJoin(unsigned long handle);
// Threads are ended by joining them; this does nothing.
uint32_t threadDestroy(unsigned long handle);

// Sleeps ms milliseconds; 0 still enters the system sleep (a yield).
// Returns usleep's result.
int hSleep(unsigned int ms);
// Wall-clock time in milliseconds.
int64_t hGetTime();

// Named semaphores.  The holder variable belongs to the object that uses the
// semaphore and must stay at the same address from semInit to semClose; the
// name is built from the process id and that address.  The name is created
// exclusively and unlinked as soon as the semaphore is open, so no name
// outlives the process and no two holders ever share a semaphore.
constexpr int kSemNameBufferSize = 160;
// Writes "sem_<pid>_<holder address>" into buf; returns its length.
int getSemName(char* buf, sem_t** holder);
// Creates a semaphore with count 0 into *holder.  On failure prints
// "ERROR: semInit failed: <name>@<errno>", leaves *holder untouched and
// returns H265_ERR_FAIL.
uint32_t semInit(sem_t** holder);
// Waits on the semaphore; an interrupted wait is resumed.
uint32_t semWait(sem_t** holder);
uint32_t semSignal(sem_t** holder);
// Closes the semaphore, clears *holder and removes the name should it still
// exist; the result is that of the close.
uint32_t semClose(sem_t** holder);

// Blocking on a 32-bit atomic word of this process (a futex): waitWord
// sleeps while *word still holds `expected` and returns at once when it
// differs; it may also return without a wake-up, so callers re-read the word
// and wait again.  wakeWordWaiters wakes every thread sleeping on the word.
// The word's value is the only synchronisation: a waker stores the new value
// (with release) before waking, a waiter reads it (with acquire) after.
void waitWord(std::atomic<int32_t>* word, int32_t expected);
void wakeWordWaiters(std::atomic<int32_t>* word);

// Plain (non-recursive) mutexes with default attributes.
uint32_t mutexInit(pthread_mutex_t* mutex);
uint32_t mutexLock(pthread_mutex_t* mutex);
uint32_t mutexUnlock(pthread_mutex_t* mutex);
uint32_t mutexClose(pthread_mutex_t* mutex);

// Dynamic loading with lazy binding; null on failure.
void* loadLibrary(const char* path);
void* getProcAddress(void* lib, const char* name);
int freeLibrary(void* lib);

}  // namespace h265_codec
