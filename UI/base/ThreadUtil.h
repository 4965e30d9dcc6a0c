// Threads, recursive mutexes, condition variables and sleeps for the program's own
// threads and locks. Waits run on the monotonic clock; a wait that fails for any
// reason other than its time limit is a broken invariant and aborts the process.
#pragma once

#include <pthread.h>

#include <cstdint>

struct Mutex {
    pthread_mutex_t native;
};

struct CondVar {
    pthread_cond_t native;
};

// 0 when no thread is held (after a join).
using ThreadHandle = pthread_t;

int MutexInit(Mutex* mutex);
void MutexDestroy(Mutex* mutex);
void MutexLock(Mutex* mutex);
int MutexUnlock(Mutex* mutex);

int CondInit(CondVar* cond);
void CondDestroy(CondVar* cond);
void CondSignal(CondVar* cond);
void CondBroadcast(CondVar* cond);
void CondWait(CondVar* cond, Mutex* mutex);
// 0 when woken, 1 when the time ran out.
int CondTimedWait(CondVar* cond, Mutex* mutex, int64_t milliseconds);

// 0 on success (handle set), -1 when the thread cannot be started (handle untouched).
int ThreadCreate(ThreadHandle* handle, void (*entry)(void*), void* argument);
// Waits for the thread, sets the handle to 0 and returns 0. A zero handle returns 0 at once.
int ThreadJoin(ThreadHandle* handle);

void SleepMicroseconds(int64_t microseconds);

// Holds a mutex for the lifetime of a scope.
class MutexGuard {
public:
    explicit MutexGuard(Mutex* mutex) : mutex_(mutex) { MutexLock(mutex_); }
    ~MutexGuard() { MutexUnlock(mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex* mutex_;
};
