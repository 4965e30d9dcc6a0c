/*
 * Pools buffers in power-of-two classes from 64 bytes up to kMaxSize. Alloc reuses a node from its
 * class's free list or makes a new one, and Free puts a node back on that list once its last
 * reference is dropped. Buffers are released to the heap only when the pool is destroyed.
 */
#include "MemPool.h"

#include <new>

namespace pp {

namespace {
constexpr int kMinShift = 6;  // smallest class: 64 bytes
}

MemPool::MemPool() : freeLists_(32, nullptr) {}

MemPool::~MemPool() {
    for (FLMemNode* node : all_) {
        delete[] node->data;
        delete node;
    }
}

// Finds the smallest class at least as large as size. For example, 100 bytes gives shift 7, which
// is class 1 with a 128-byte buffer.
int MemPool::ClassOf(size_t size) {
    int shift = kMinShift;
    while ((size_t(1) << shift) < size)
        ++shift;
    return shift - kMinShift;
}

FLMemNode* MemPool::Alloc(size_t size) {
    if (size == 0 || size > kMaxSize)
        return nullptr;
    const int cls = ClassOf(size);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FLMemNode* node = freeLists_[cls];
    if (node) {
        freeLists_[cls] = node->next;
    } else {
        node = new (std::nothrow) FLMemNode;
        if (!node)
            return nullptr;
        node->capacity = size_t(1) << (cls + kMinShift);
        node->data = new (std::nothrow) char[node->capacity];
        if (!node->data) {
            delete node;
            return nullptr;
        }
        all_.push_back(node);
    }
    node->next = nullptr;
    node->size = size;
    node->refs.store(1);
    return node;
}

void MemPool::Free(FLMemNode* node, int /*flags*/) {
    if (!node)
        return;
    // Only the call that drops refs from 1 to 0 recycles the node.
    if (node->refs.fetch_sub(1) != 1)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // capacity is a power of two, so ClassOf maps it back to the class it was allocated from.
    const int cls = ClassOf(node->capacity);
    node->next = freeLists_[cls];
    freeLists_[cls] = node;
}

// The mutex is recursive, so a thread holding it through Lock can still call Alloc and Free.
void MemPool::Lock() { mutex_.lock(); }

void MemPool::Unlock() { mutex_.unlock(); }

PoolInterface* create_mempool(void* /*reserved1*/, void* /*reserved2*/) {
    return new (std::nothrow) MemPool;
}

void destroy_mempool(PoolInterface** pool) {
    if (!pool)
        return;
    delete *pool;
    *pool = nullptr;
}

}  // namespace pp
