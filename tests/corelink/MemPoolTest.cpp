#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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

// Eight threads each hold up to 32 buffers at once, of sizes in the classes the others
// use too, and mark every buffer with its holder and a serial until they give it back:
// a buffer handed out twice, or a free list two threads broke between them, shows as
// another holder's mark (or a crash) before the buffer is given back.
TEST(MemPoolTest, ThreadsShareOnePoolAndNeverHandOutABufferTwice) {
    PoolHolder h;
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            struct Held {
                pp::FLMemNode* node;
                uint32_t mark;
            };
            std::vector<Held> held;
            const auto giveBack = [&](const Held& x) {
                uint32_t seen = 0;
                std::memcpy(&seen, x.node->data, sizeof seen);
                bool intact = seen == x.mark;
                for (size_t k = sizeof seen; intact && k < x.node->size; ++k)
                    intact = x.node->data[k] == static_cast<char>(x.mark);
                if (!intact)
                    bad++;
                h.pool->Free(x.node, 0);
            };
            for (uint32_t i = 0; i < 5000; ++i) {
                const size_t size = 4 + (i * 131 + static_cast<uint32_t>(t) * 17) % 5000;
                pp::FLMemNode* n = h.pool->Alloc(size);
                if (!n || n->size != size || n->capacity < size) {
                    bad++;
                    if (n)
                        h.pool->Free(n, 0);
                    continue;
                }
                const uint32_t mark = (static_cast<uint32_t>(t) << 24) | i;
                std::memcpy(n->data, &mark, sizeof mark);
                std::memset(n->data + sizeof mark, static_cast<char>(mark), size - sizeof mark);
                held.push_back({n, mark});
                if (held.size() > 32) {
                    const size_t at = (i * 7) % held.size();
                    giveBack(held[at]);
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
            for (const Held& x : held)
                giveBack(x);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    pp::destroy_mempool(&h.pool);
    EXPECT_EQ(h.pool, nullptr);
}

}  // namespace
