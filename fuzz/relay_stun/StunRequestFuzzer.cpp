// Feeds a datagram to the Binding request parser under the credentials of the kept
// sample request, then answers it, checking what the answer must look like.
#include "StunMessage.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string kUfrag = "evtj";
const std::string kPassword = "VOkJxbRl1RmTxUk/WvJxBt";

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void CheckAnswer(const uint8_t* message, size_t size, uint16_t type, const uint8_t tid[12]) {
    if (size < 28 || size % 4 != 0 || Read16(message) != type || Read16(message + 2) + 20u != size ||
        std::memcmp(message + 8, tid, 12) != 0)
        std::abort();
    // Our own answers are never mistaken for a request.
    StunBindingRequest parsed;
    if (StunMessage::ParseBindingRequest(message, size, kUfrag, kPassword, &parsed) !=
        StunResult::kNotBindingRequest)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StunBindingRequest req;
    const StunResult result = StunMessage::ParseBindingRequest(data, size, kUfrag, kPassword, &req);
    const bool looksLikeStun = StunMessage::LooksLikeStun(data, size);
    if (looksLikeStun != (result != StunResult::kNotStun)) std::abort();
    if (result != StunResult::kOk && !req.username.empty()) std::abort();
    if (result == StunResult::kOk && req.username.compare(0, kUfrag.size() + 1, kUfrag + ":") != 0) std::abort();
    if (!looksLikeStun) return 0;
    if (std::memcmp(req.transactionId, data + 8, 12) != 0) std::abort();

    uint8_t out[256];
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    std::memcpy(&from.sin6_addr, data + 4, 16);
    from.sin6_port = static_cast<uint16_t>(size);
    size_t n = StunMessage::BuildBindingSuccess(req.transactionId, reinterpret_cast<const sockaddr*>(&from),
                                                kPassword, out, sizeof out);
    if (n != StunMessage::kMaxSuccessSize) std::abort();
    CheckAnswer(out, n, 0x0101, req.transactionId);

    // A reason taken from the input, up to the longest one accepted.
    const size_t reasonSize = (size - 20) % 128;
    const std::string reason(reinterpret_cast<const char*>(data + 20), std::min(reasonSize, size - 20));
    n = StunMessage::BuildBindingError(req.transactionId, 400 + static_cast<int>(data[1] % 100), reason,
                                       (data[0] & 1) ? kPassword : std::string(), out, sizeof out);
    if (n == 0) std::abort();
    CheckAnswer(out, n, 0x0111, req.transactionId);
    return 0;
}
