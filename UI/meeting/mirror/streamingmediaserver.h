// The phone's media server: takes one media connection at a time (a new one replaces
// the old), waits for the phone to send its key and then hands every H.264 frame to the
// callback. Frames before the right key are read and dropped; a wrong key is ignored.
// Before the key no payload above kPreKeyPayloadLimit gets a buffer, and each connection
// has a pool of its own, freed when the connection goes, so what one peer made the pool
// keep is not kept for the next.
#pragma once

#include <string>

#include "mediaframereader.h"
#include "mirrorcallback.h"
#include "server.h"

namespace pp {
class PoolInterface;
}

namespace mirror {

class StreamingMediaServer : public Server {
public:
    // Far above the 36-character key.
    static constexpr uint32_t kPreKeyPayloadLimit = 1024;

    // callback: not owned, called on this server's thread.
    StreamingMediaServer(const std::string& key, const std::string& serial, MirrorCallback* callback);
    // Stops the thread, turns keep-alive off on the client socket and closes it, frees
    // the pool.
    ~StreamingMediaServer() override;

protected:
    void Run() override;

private:
    // Reads what the client sent; false when the client is to be dropped.
    bool ServeClient();
    void HandleFrame(const MediaFrameReader::Frame& frame);
    void DropClient();
    bool IsKey(const uint8_t* data, uint32_t size) const;

    const std::string key_;
    const std::string serial_;
    MirrorCallback* callback_;
    pp::PoolInterface* pool_;
    int client_ = -1;
    bool authenticated_ = false;
    MediaFrameReader reader_;
};

}  // namespace mirror
