// The helper's end of a pipe channel (used by relaycast_win, filehost_win and tests).
//
// A helper is started with the channel name as its only argument and connects:
//
//     class Handler : public NamedPipeCallback {
//         void OnMessage(const char* payload, int length) override { ... }
//     } handler;
//     auto client = NamedPipeClient::Connect(argv[1], &handler, 5000);
//     if (!client) return 1;
//     client->Send(text.data(), int(text.size()));     // one frame to the program
//     while (client->Poll(100) == 0) { ... }            // frames arrive in OnMessage
//     // -1: the program closed the channel (or sent a bad frame): time to end.
//
// It writes its frames to "to_server.<name>" and reads the program's from
// "to_client.<name>" in PipeRuntimeDir, and talks only to a server of the same user.
// Send may be called from any thread (it blocks until the frame is written); Poll and
// the callback belong to one thread. Payloads are 1 to 12284 bytes.
// Plain C++ and POSIX only, so helper programs link it without Qt.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "NamedPipeCallback.h"
#include "PipeFrameReader.h"

class NamedPipeClient {
public:
    // Connects both directions, retrying until timeoutMs has passed; nothing on failure.
    static std::unique_ptr<NamedPipeClient> Connect(const std::string& channel, NamedPipeCallback* callback,
                                                    int timeoutMs);
    ~NamedPipeClient();
    NamedPipeClient(const NamedPipeClient&) = delete;
    NamedPipeClient& operator=(const NamedPipeClient&) = delete;

    // Writes one frame completely; the length, or -1 when the payload is empty or longer
    // than 12284 bytes or the channel is closed.
    int Send(const void* data, int length);
    // Waits up to timeoutMs for frames and delivers them; 0, or -1 once the channel is
    // closed (by the program, by an invalid frame, or by Close).
    int Poll(int timeoutMs);
    // Readable when Poll has something to do (for helpers with their own event loop).
    int ReadFd() const { return readFd_; }
    bool IsOpen() const { return open_; }
    void Close();

private:
    NamedPipeClient(int readFd, int writeFd, NamedPipeCallback* callback);

    int readFd_;
    int writeFd_;
    NamedPipeCallback* callback_;
    PipeFrameReader reader_;
    std::mutex sendLock_;
    bool open_ = true;
};
