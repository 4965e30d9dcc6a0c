#include "ThreadUtil.h"
#include "TimeUtil.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(ThreadUtil, TimedWaitWithZeroReturnsTimeoutAtOnce) {
    Mutex m;
    CondVar c;
    MutexInit(&m);
    CondInit(&c);
    MutexLock(&m);
    int64_t start = NowNs();
    EXPECT_EQ(1, CondTimedWait(&c, &m, 0));
    EXPECT_LT(NowNs() - start, 50 * 1000000LL);
    MutexUnlock(&m);
    CondDestroy(&c);
    MutexDestroy(&m);
}

TEST(ThreadUtil, MutexIsRecursive) {
    Mutex m;
    MutexInit(&m);
    MutexLock(&m);
    MutexLock(&m);
    MutexUnlock(&m);
    MutexUnlock(&m);
    // Released: another thread can take it now.
    std::atomic<bool> taken{false};
    struct Ctx { Mutex* m; std::atomic<bool>* taken; } ctx{&m, &taken};
    ThreadHandle t = 0;
    ASSERT_EQ(0, ThreadCreate(&t, [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        MutexLock(c->m);
        c->taken->store(true);
        MutexUnlock(c->m);
    }, &ctx));
    EXPECT_EQ(0, ThreadJoin(&t));
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(0u, static_cast<unsigned long>(t));
    MutexDestroy(&m);
}

TEST(ThreadUtil, SignalWakesWaiterAndJoinOfFinishedThreadReturns) {
    struct Ctx {
        Mutex m;
        CondVar c;
        bool ready = false;
    } ctx;
    MutexInit(&ctx.m);
    CondInit(&ctx.c);
    ThreadHandle t = 0;
    ASSERT_EQ(0, ThreadCreate(&t, [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        // Signals a little later, the case's input: the waiter is waiting by then.
        SleepMs(20);
        MutexLock(&c->m);
        c->ready = true;
        CondSignal(&c->c);
        MutexUnlock(&c->m);
    }, &ctx));
    MutexLock(&ctx.m);
    while (!ctx.ready) ASSERT_EQ(0, CondTimedWait(&ctx.c, &ctx.m, 5000));
    MutexUnlock(&ctx.m);
    // Gives the thread time to return, so the join meets a thread that has ended: the
    // case's input (a thread's end shows nowhere before the join itself).
    SleepMs(10);
    EXPECT_EQ(0, ThreadJoin(&t));
    EXPECT_EQ(0, ThreadJoin(&t));  // a zero handle is a no-op
    CondDestroy(&ctx.c);
    MutexDestroy(&ctx.m);
}

TEST(ThreadUtil, SleepLastsAtLeastItsTime) {
    int64_t start = NowNs();
    SleepMicroseconds(15000);
    EXPECT_GE(NowNs() - start, 15000 * 1000LL);
}
