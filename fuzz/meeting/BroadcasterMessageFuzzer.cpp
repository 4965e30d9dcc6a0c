// Messages from the relay: parsing never crashes, and an answer written from what was
// read reads back to the same id and SDP.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../FuzzUtf8.h"
#include "BroadcasterMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BroadcasterMessage message;
    std::string error;
    if (!BroadcasterMessage::Parse(reinterpret_cast<const char*>(data), size, &message, &error)) {
        return 0;
    }
    if (message.type != "sdp" || !FuzzIsValidUtf8(message.sdp)) return 0;
    std::string answer = BroadcasterMessage::WriteSdp(message.id, "answer", message.sdp);
    BroadcasterMessage again;
    if (!BroadcasterMessage::Parse(answer.data(), answer.size(), &again, &error) || again.id != message.id ||
        again.sdp != message.sdp || again.type != "sdp") {
        std::abort();
    }
    return 0;
}
