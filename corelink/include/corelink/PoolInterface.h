#pragma once

#include <cstddef>

#include "corelink/Export.h"
#include "corelink/FLMemNode.h"

namespace pp {

// A pool of reusable buffers: after warm-up, Alloc/Free of sizes seen before
// allocate nothing. Alloc and Free are thread-safe; Lock/Unlock let a caller
// group several operations.
class PoolInterface {
public:
    virtual ~PoolInterface() {}
    // A buffer of at least size bytes with one reference; null when size is 0
    // or larger than the pool's limit (64 MiB), or memory runs out.
    virtual FLMemNode* Alloc(size_t size) = 0;
    // Drops one reference of node (null is ignored). flags is reserved (0).
    virtual void Free(FLMemNode* node, int flags = 0) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// Both arguments are reserved (null).
CORELINK_API PoolInterface* create_mempool(void* reserved1, void* reserved2);
// Destroys *pool (buffers still referenced become invalid) and sets it to null.
CORELINK_API void destroy_mempool(PoolInterface** pool);

}  // namespace pp
