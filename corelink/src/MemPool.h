#pragma once

#include <mutex>
#include <vector>

#include "corelink/PoolInterface.h"

namespace pp {

// Buffers are kept in power-of-two size classes; a freed buffer goes on the
// free list of its class and is handed out again by the next Alloc of that class.
class MemPool : public PoolInterface {
public:
    MemPool();
    ~MemPool() override;

    FLMemNode* Alloc(size_t size) override;
    void Free(FLMemNode* node, int flags) override;
    void Lock() override;
    void Unlock() override;

    static constexpr size_t kMaxSize = size_t(64) << 20;

private:
    static int ClassOf(size_t size);

    std::recursive_mutex mutex_;
    std::vector<FLMemNode*> freeLists_;
    std::vector<FLMemNode*> all_;
};

}  // namespace pp
