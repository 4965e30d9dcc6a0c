// Receiver of the frames of one pipe channel (program side and helper side alike).
#pragma once

class NamedPipeCallback {
public:
    virtual ~NamedPipeCallback() = default;
    // One complete frame; the payload is valid only during the call.
    virtual void OnMessage(const char* payload, int length) = 0;
};
