// Messages on the file server's channel, both directions: parsing never crashes, and
// what the known types carry writes back and reads again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../FuzzUtf8.h"
#include "TransportMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TransportMessage message;
    std::string error;
    if (TransportMessage::Parse(reinterpret_cast<const char*>(data), size, &message, &error) !=
        TransportMessage::ParseResult::kOk) {
        return 0;
    }
    if (!FuzzIsValidUtf8(message.taskId) || !FuzzIsValidUtf8(message.path) || !FuzzIsValidUtf8(message.address) ||
        !FuzzIsValidUtf8(message.reason)) {
        return 0;
    }
    std::string written;
    switch (message.type) {
    case TransportMessage::kAddTask:
        written = TransportMessage::WriteAddTask(message.userId, message.taskId, message.path, message.address);
        break;
    case TransportMessage::kPort: written = TransportMessage::WritePort(message.port); break;
    case TransportMessage::kFileReady:
        written = TransportMessage::WriteFileReady(message.userId, message.taskId, message.path);
        break;
    case TransportMessage::kProgress: written = TransportMessage::WriteProgress(message.taskId, message.progress); break;
    case TransportMessage::kTaskEnded: written = TransportMessage::WriteTaskEnded(message.taskId, message.reason); break;
    default: return 0;
    }
    TransportMessage again;
    if (TransportMessage::Parse(written.data(), written.size(), &again, &error) != TransportMessage::ParseResult::kOk ||
        again.type != message.type || again.userId != message.userId || again.taskId != message.taskId ||
        again.path != message.path || again.address != message.address || again.port != message.port ||
        again.reason != message.reason ||
        (message.type == TransportMessage::kProgress && again.progress != message.progress)) {
        std::abort();
    }
    return 0;
}
