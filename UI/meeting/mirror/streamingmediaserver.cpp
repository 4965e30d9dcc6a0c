/*
 * Serves one phone's media connection on the thread that Server::Listen starts. Run polls the
 * listening socket and the one client, ServeClient drains the client into reader_, and each
 * complete frame goes to HandleFrame. A key frame matching key_ sets authenticated_ and raises the
 * reader's allocation limit; only after that are media frames passed to the callback. DropClient
 * returns every per-connection piece (socket, authentication, reader and pool) to its starting
 * state.
 */
#include "streamingmediaserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "corelink.h"

namespace mirror {

namespace {

// Wait time of one turn; Stop wakes the thread at once anyway, so a silent phone costs
// nothing.
const int kTurnMs = 1000;
// Reads per turn before the listening socket gets a look again.
const int kReadsPerTurn = 64;

}  // namespace

// reader_ is declared after pool_, so the pool exists when the reader is built with it.
StreamingMediaServer::StreamingMediaServer(const std::string& key, const std::string& serial, MirrorCallback* callback)
    : key_(key), serial_(serial), callback_(callback), pool_(pp::create_mempool(nullptr, nullptr)), reader_(pool_) {
    reader_.SetAllocationLimit(kPreKeyPayloadLimit);
}

StreamingMediaServer::~StreamingMediaServer() {
    // Stop joins the thread first, so the thread no longer touches client_ and reader_.
    Stop();
    if (client_ >= 0) {
        socket_close_tcp_alive(client_);
        close(client_);
        client_ = -1;
    }
    // The reader is reset while its pool still exists; the pool goes last.
    reader_.Reset();
    pp::destroy_mempool(&pool_);
}

void StreamingMediaServer::Run() {
    NameThread("mirror-media");
    while (running_) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{listen_, POLLIN, 0});
        if (client_ >= 0) fds.push_back(pollfd{client_, POLLIN, 0});
        // A zero result covers a timeout, an interrupted poll and a wake-up alone; the loop then
        // checks running_ again.
        const int ready = Wait(fds, kTurnMs);
        if (ready < 0) {
            BridgeLog(bg::Logger::Error, "Error in select");
            return;
        }
        if (ready == 0) continue;
        // The client is served before the accept, so a new connection below replaces one whose
        // data was just read.
        if (fds.size() > 1 && fds[1].revents != 0 && !ServeClient()) DropClient();
        if (fds[0].revents != 0) {
            int socket = -1;
            const int accepted = Accept(&socket);
            // A broken listening socket ends the thread.
            if (accepted < 0) return;
            if (accepted == 1) {
                DropClient();
                client_ = socket;
            }
        }
    }
}

bool StreamingMediaServer::ServeClient() {
    // Each call makes at most 64 reads, so a phone that sends without pause does not starve the
    // listening socket.
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        if (!running_) return true;
        const ssize_t n = recv(client_, reader_.WritePointer(), reader_.Wanted(), 0);
        if (n < 0 && errno == EINTR) continue;
        // There is nothing more to read for now, so the client stays.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Zero is the peer's orderly close.
        if (n <= 0) {
            BridgeLog(bg::Logger::Info, "Connection closed for socket %d", client_);
            return false;
        }
        switch (reader_.Commit(size_t(n))) {
        case MediaFrameReader::Status::kNeedMore:
            break;
        case MediaFrameReader::Status::kFrame:
            HandleFrame(reader_.Current());
            break;
        case MediaFrameReader::Status::kError:
            BridgeLog(bg::Logger::Error, "Connection error for socket %d", client_);
            BridgeLog(bg::Logger::Debug, "media frame refused: %s", MediaFrameReader::ErrorText(reader_.LastError()));
            return false;
        }
    }
    return true;
}

bool StreamingMediaServer::IsKey(const uint8_t* data, uint32_t size) const {
    // An empty key_ matches nothing, so no phone is authenticated without a key; the length check
    // returns early, which reveals only the key's length.
    if (key_.empty() || size != key_.size()) return false;
    // Every byte is looked at, so the time taken tells nothing about the key.
    unsigned char difference = 0;
    for (uint32_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(data[i] ^ uint8_t(key_[i]));
    return difference == 0;
}

void StreamingMediaServer::HandleFrame(const MediaFrameReader::Frame& frame) {
    if (frame.size == 0) return;
    if (frame.type == MediaFrameReader::kKeyType) {
        if (IsKey(frame.data, frame.size)) {
            authenticated_ = true;
            reader_.SetAllocationLimit(MediaFrameReader::kMaxPayload);
        }
    } else if (frame.type == MediaFrameReader::kMediaType) {
        if (authenticated_ && callback_) {
            callback_->OnMirrorData(serial_.c_str(), frame.data, int(frame.size),
                                    frame.kind == MediaFrameReader::kKeyFrameKind);
        }
    }
}

void StreamingMediaServer::DropClient() {
    if (client_ >= 0) close(client_);
    client_ = -1;
    authenticated_ = false;
    reader_.Reset();
    // The next connection starts unauthenticated, with the small pre-key limit.
    reader_.SetAllocationLimit(kPreKeyPayloadLimit);
    // The pool keeps a buffer of every size it has handed out; a new connection starts
    // with none of them.
    pp::destroy_mempool(&pool_);
    pool_ = pp::create_mempool(nullptr, nullptr);
    reader_.SetPool(pool_);
}

}  // namespace mirror
