// Maps the ids handed to the host onto connection records. Slot 0 never holds a
// connection; ids are never reused. The pool shares ownership of the records, so a
// record fetched by one thread stays alive while another thread closes it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace qjrtc {

class QJPeerConnection;

class RtcPeerPool {
public:
    RtcPeerPool() : conns(1) {}

    std::shared_ptr<QJPeerConnection> Get(int id);
    bool Set(int id, std::shared_ptr<QJPeerConnection> ref);
    // Adds the record, writes its id into it and returns the id; -1 for none.
    int Append(std::shared_ptr<QJPeerConnection> ref);
    int Count();

private:
    std::mutex mtx;
    std::vector<std::shared_ptr<QJPeerConnection>> conns;
};

// The process-wide pool (created on first use, lives to process end).
RtcPeerPool& rtcPeerPool();

}  // namespace qjrtc
