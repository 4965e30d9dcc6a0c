// The phone's command server: serves one phone at a time with MirrorCommand requests
// (heartbeat, connect, disconnect). A connect request starts a media server on the next
// free port above this one and answers with that port and a fresh key. A second phone's
// connection waits in the listen backlog until the first one's is gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PipeFrameReader.h"
#include "command.h"
#include "mirrorcallback.h"
#include "server.h"

namespace mirror {

class StreamingMediaServer;

// One connection to the command server.
struct MirrorClient {
    int socket = -1;
    std::string serial;
    std::string name;
    // True after an accepted connect request.
    bool connected = false;
    // Puts the length-prefixed requests together.
    std::unique_ptr<PipeFrameReader> reader;
};

class CommandServer : public Server {
public:
    // Command bodies above this size cannot be framed and drop the connection.
    static constexpr size_t kMaxCommandBytes = PipeFrameReader::kMaxPayload;
    // Media ports are tried from this server's port + 1 up to + kMediaPortTries.
    static constexpr int kMediaPortTries = 998;

    // callback: not owned; called on this server's threads.
    explicit CommandServer(MirrorCallback* callback);
    // Stops the thread, closes every client socket and deletes the media server.
    ~CommandServer() override;

protected:
    void Run() override;

private:
    // Reads what the client sent and handles each whole request; false when the
    // connection is to be closed.
    bool ServeClient(MirrorClient& client);
    // Whether to keep the connection.
    bool HandleRequest(MirrorClient& client, const RequestCommand* request);
    bool StartMediaServer(const std::string& key, const std::string& serial);
    bool SendReply(MirrorClient& client, ResponseCommand& reply, const char* logText = nullptr);
    void CloseClient(MirrorClient& client);

    MirrorCallback* callback_;
    std::vector<MirrorClient> clients_;
    std::unique_ptr<StreamingMediaServer> mediaServer_;
};

}  // namespace mirror
