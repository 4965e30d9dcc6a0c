// Base of the payloads carried in the "data" member of a viewer/host message.
#pragma once

#include <string>

class IData {
public:
    virtual ~IData() = default;
    // The payload's JSON text in the wire form (see JsonWireFormat).
    virtual std::string ToJson() const = 0;
    // The message type this payload belongs to (1 to 7).
    virtual int Type() const = 0;
};
