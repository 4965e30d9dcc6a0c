#pragma once

#include <atomic>
#include <cstddef>

namespace pp {

// One buffer of a memory pool. Reference-counted: Free releases one
// reference and the buffer goes back to the pool when the last one is gone.
struct FLMemNode {
    char* data = nullptr;     // at least `size` usable bytes
    size_t size = 0;          // bytes asked for by Alloc
    size_t capacity = 0;      // bytes actually held
    std::atomic<int> refs{0};
    FLMemNode* next = nullptr;  // pool's own free-list link

    void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace pp
