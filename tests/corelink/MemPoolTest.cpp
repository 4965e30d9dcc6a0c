#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "corelink.h"

namespace {

struct PoolHolder {
    PoolHolder() : pool(pp::create_mempool(nullptr, nullptr)) {}
    ~PoolHolder() { pp::destroy_mempool(&pool); }
    pp::PoolInterface* pool;
};

TEST(MemPoolTest, ReusesFreedBuffersOfTheSameClass) {
    PoolHolder h;
    ASSERT_NE(h.pool, nullptr);
    pp::FLMemNode* a = h.pool->Alloc(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_GE(a->capacity, 1000u);
    EXPECT_EQ(a->size, 1000u);
    memset(a->data, 0xAB, a->size);
    h.pool->Free(a, 0);
    pp::FLMemNode* b = h.pool->Alloc(900);
    EXPECT_EQ(b, a);  // same size class: the same buffer comes back
    EXPECT_EQ(b->size, 900u);
    h.pool->Free(b, 0);
}

TEST(MemPoolTest, ReferenceCountKeepsBufferUntilLastFree) {
    PoolHolder h;
    pp::FLMemNode* a = h.pool->Alloc(64);
    a->AddRef();
    h.pool->Free(a, 0);
    pp::FLMemNode* b = h.pool->Alloc(64);
    EXPECT_NE(b, a);  // a is still referenced
    h.pool->Free(a, 0);
    h.pool->Free(b, 0);
    h.pool->Free(nullptr, 0);
}

TEST(MemPoolTest, RefusesZeroAndOversizedRequests) {
    PoolHolder h;
    EXPECT_EQ(h.pool->Alloc(0), nullptr);
    EXPECT_EQ(h.pool->Alloc(size_t(1) << 40), nullptr);  // a length read off the wire
    pp::FLMemNode* big = h.pool->Alloc(size_t(8) << 20);
    ASSERT_NE(big, nullptr);
    h.pool->Free(big, 0);
}

TEST(MemPoolTest, ThreadsShareOnePool) {
    PoolHolder h;
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                size_t size = 1 + (i * 131 + t) % 5000;
                pp::FLMemNode* n = h.pool->Alloc(size);
                if (!n) {
                    bad++;
                    continue;
                }
                memset(n->data, t, size);
                for (size_t k = 0; k < size; k += 97)
                    if (n->data[k] != static_cast<char>(t))
                        bad++;
                h.pool->Free(n, 0);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    pp::PoolInterface* gone = h.pool;
    pp::destroy_mempool(&h.pool);
    EXPECT_EQ(h.pool, nullptr);
    (void)gone;
}

}  // namespace
