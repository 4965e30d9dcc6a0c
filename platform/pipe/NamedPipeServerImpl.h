// Linux NamedPipeServer: two listening Unix-domain sockets, accept checked with
// SO_PEERCRED, then non-blocking reads and writes driven by poll() inside Poll.
#pragma once

#include <string>

#include "NamedPipeServer.h"
#include "PipeFrameReader.h"
#include "PipeFrameWriter.h"

class NamedPipeServerImpl : public NamedPipeServer {
public:
    NamedPipeServerImpl(const std::string& name, NamedPipeCallback* callback);
    ~NamedPipeServerImpl() override;

    bool Start() override;
    int Poll(int timeoutMs) override;
    int Send(const void* data, int length) override;
    bool IsConnected() override;
    bool IsIdle() override;
    void AppendPollFds(std::vector<pollfd>* fds) override;

private:
    struct Endpoint {
        std::string path;
        int listenFd = -1;
        int fd = -1;
        bool connected = false;
    };

    bool Listen(Endpoint& endpoint, const char* prefix);
    // Accepts one waiting peer; false when accepting failed for good.
    bool Accept(Endpoint& endpoint, const char* role);
    int PollAccept(int timeoutMs);
    int PollConnected(int timeoutMs);
    void ReadAvailable();
    void DrainWriteSide();
    void Flush();
    void StopListening(Endpoint& endpoint);
    void CloseAll();
    bool Alive() const { return started_ && !dead_; }

    Endpoint reader_;  // "to_server": the helper writes, we read
    Endpoint writer_;  // "to_client": we write, the helper reads
    PipeFrameReader readBuffer_;
    PipeFrameWriter writeBuffer_;
    bool started_ = false;
    bool dead_ = false;
};
