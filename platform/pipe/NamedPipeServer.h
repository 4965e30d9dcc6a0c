// The program's end of a message channel to one helper process. Frames (PipeFrame:
// 4-byte big-endian length, then the payload) travel over two Unix-domain stream
// sockets in PipeRuntimeDir: the program reads "to_server.<name>" and writes
// "to_client.<name>". Only a peer running as the same user is accepted.
//
// One thread drives a channel: Start, Poll and Send, and the callback runs inside Poll.
#pragma once

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "NamedPipeCallback.h"

class NamedPipeServer {
public:
    // A channel with no sockets yet; the callback is not owned and must outlive it.
    static std::unique_ptr<NamedPipeServer> Create(const std::string& name, NamedPipeCallback* callback);

    virtual ~NamedPipeServer() = default;
    // Creates whichever of the two listening sockets is missing; true when both exist.
    virtual bool Start() = 0;
    // -1 when the channel is not started or has died (now or earlier). Otherwise waits
    // up to timeoutMs for the helper to connect, or for frames to read and write, and
    // returns 0 (1 when the wait itself fails).
    virtual int Poll(int timeoutMs) = 0;
    // Queues one frame and starts writing it when connected. The length, or -1 when the
    // channel is not started or dead, or the frame is empty, longer than 12284 bytes or
    // does not fit into the free part of the 12288-byte send buffer.
    virtual int Send(const void* data, int length) = 0;
    // Both directions have been connected (stays true after the channel dies).
    virtual bool IsConnected() = 0;
    // Connected and nothing waiting to be written.
    virtual bool IsIdle() = 0;
    // The descriptors Poll would wait on, with their events, for an owner that waits on
    // several channels and sockets in one poll and then calls Poll(0); none once the
    // channel is dead or before Start.
    virtual void AppendPollFds(std::vector<pollfd>* fds) = 0;

protected:
    NamedPipeServer(const std::string& name, NamedPipeCallback* callback) : name_(name), callback_(callback) {}

    std::string name_;
    NamedPipeCallback* callback_;
};
