/*
 * Keeps connection records in a vector indexed by id under one mutex. Append hands out the next
 * index, starting at 1 because the constructor reserves slot 0. Get and Set look records up by
 * that index.
 */
#include "RtcPeerPool.h"

#include "QJPeerConnection.h"

namespace qjrtc {

std::shared_ptr<QJPeerConnection> RtcPeerPool::Get(int id) {
    if (id < 0) return nullptr;
    std::lock_guard<std::mutex> lock(mtx);
    // Negative ids and ids never appended give no record rather than an error.
    if (static_cast<size_t>(id) >= conns.size()) return nullptr;
    return conns[id];
}

bool RtcPeerPool::Set(int id, std::shared_ptr<QJPeerConnection> ref) {
    if (id < 0) return false;
    std::lock_guard<std::mutex> lock(mtx);
    if (static_cast<size_t>(id) >= conns.size()) return false;
    if (id == 0) return true;  // slot 0 stays empty
    conns[id] = std::move(ref);
    return true;
}

int RtcPeerPool::Append(std::shared_ptr<QJPeerConnection> ref) {
    if (!ref) return -1;
    std::lock_guard<std::mutex> lock(mtx);
    int id = static_cast<int>(conns.size());
    ref->__pool_id.store(id);
    conns.push_back(std::move(ref));
    return id;
}

int RtcPeerPool::Count() {
    std::lock_guard<std::mutex> lock(mtx);
    return static_cast<int>(conns.size());
}

RtcPeerPool& rtcPeerPool() {
    static RtcPeerPool* pool = new RtcPeerPool();
    return *pool;
}

}  // namespace qjrtc
