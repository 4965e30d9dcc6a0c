/*
 * Thin wrappers over POSIX threads, recursive mutexes and monotonic-clock condition variables.
 * Most pthread errors go to Fatal, which prints the failing call with its code and aborts.
 * ThreadCreate hands the new thread a heap StartRecord that ThreadStart unpacks and frees.
 */
#include "ThreadUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace {

struct StartRecord {
    void (*entry)(void*);
    void* argument;
};

void* ThreadStart(void* raw) {
    StartRecord* record = static_cast<StartRecord*>(raw);
    void (*entry)(void*) = record->entry;
    void* argument = record->argument;
    // Freed before entry runs, so a thread that never returns holds no record.
    delete record;
    entry(argument);
    return nullptr;
}

[[noreturn]] void Fatal(const char* what, int error) {
    std::fprintf(stderr, "fatal: %s failed (%d)\n", what, error);
    std::abort();
}

}  // namespace

int MutexInit(Mutex* mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive: the owning thread may lock again, and each lock needs a matching unlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&mutex->native, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) Fatal("pthread_mutex_init", rc);
    return 0;
}

void MutexDestroy(Mutex* mutex) { pthread_mutex_destroy(&mutex->native); }

void MutexLock(Mutex* mutex) {
    int rc = pthread_mutex_lock(&mutex->native);
    if (rc != 0) Fatal("pthread_mutex_lock", rc);
}

int MutexUnlock(Mutex* mutex) {
    int rc = pthread_mutex_unlock(&mutex->native);
    if (rc != 0) Fatal("pthread_mutex_unlock", rc);
    return 0;
}

int CondInit(CondVar* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // This clock must match the one CondTimedWait reads for its absolute deadline.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&cond->native, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) Fatal("pthread_cond_init", rc);
    return 0;
}

void CondDestroy(CondVar* cond) { pthread_cond_destroy(&cond->native); }

void CondSignal(CondVar* cond) { pthread_cond_signal(&cond->native); }

void CondBroadcast(CondVar* cond) { pthread_cond_broadcast(&cond->native); }

void CondWait(CondVar* cond, Mutex* mutex) {
    int rc = pthread_cond_wait(&cond->native, &mutex->native);
    if (rc != 0) Fatal("pthread_cond_wait", rc);
}

int CondTimedWait(CondVar* cond, Mutex* mutex, int64_t milliseconds) {
    // A negative wait becomes a deadline of now.
    if (milliseconds < 0) milliseconds = 0;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    // Example: 2500 ms adds 2 s and 500,000,000 ns; if the clock read 700,000,000 ns, the sum
    // 1,200,000,000 is carried below into one more second and 200,000,000 ns.
    deadline.tv_nsec += static_cast<long>((milliseconds % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc = pthread_cond_timedwait(&cond->native, &mutex->native, &deadline);
    if (rc == 0) return 0;
    if (rc == ETIMEDOUT) return 1;
    Fatal("pthread_cond_timedwait", rc);
}

int ThreadCreate(ThreadHandle* handle, void (*entry)(void*), void* argument) {
    StartRecord* record = new (std::nothrow) StartRecord{entry, argument};
    if (!record) return -1;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadStart, record) != 0) {
        delete record;
        return -1;
    }
    *handle = thread;
    return 0;
}

int ThreadJoin(ThreadHandle* handle) {
    // A zero handle means no thread is held, so a repeated join returns at once.
    if (*handle == 0) return 0;
    int rc = pthread_join(*handle, nullptr);
    if (rc != 0) Fatal("pthread_join", rc);
    *handle = 0;
    return 0;
}

void SleepMicroseconds(int64_t microseconds) {
    if (microseconds <= 0) return;
    timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>((microseconds % 1000000) * 1000)};
    // nanosleep writes the unslept remainder into left, so after a signal the loop sleeps only the
    // time still owed.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
