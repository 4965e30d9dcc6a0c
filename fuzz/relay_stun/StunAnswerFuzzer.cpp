// Feeds a datagram to the parser of answers to the relay's own checks, as the answer to
// the kept sample's transaction under its password, then builds a check of ours from it
// and reads that back as the viewer's agent would.
#include "StunMessage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string kPassword = "VOkJxbRl1RmTxUk/WvJxBt";
const uint8_t kTid[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const StunResult result = StunMessage::ParseBindingSuccess(data, size, kTid, kPassword);
    const bool looksLikeStun = StunMessage::LooksLikeStun(data, size);
    if (looksLikeStun != (result != StunResult::kNotStun)) std::abort();
    // Only a success response of our transaction can pass.
    if (result == StunResult::kOk && (data[0] != 0x01 || data[1] != 0x01 || std::memcmp(data + 8, kTid, 12) != 0))
        std::abort();
    if (!looksLikeStun) return 0;

    // A check of ours with a username taken from the input: the viewer's side reads it
    // as an authenticated request for its ufrag, and it is never taken for an answer.
    const size_t usernameSize = 1 + (size - 20) % 64;
    std::string username(reinterpret_cast<const char*>(data + 20), std::min(usernameSize, size - 20));
    if (username.empty()) username = "x";
    const std::string viewerUfrag = "v" + std::to_string(size);
    const std::string full = viewerUfrag + ":" + username;
    uint8_t out[1024];
    const uint64_t tieBreaker = static_cast<uint64_t>(size) * 0x9e3779b97f4a7c15ull;
    const size_t n = StunMessage::BuildBindingRequest(data + 8, full, kPassword, 0x7effffff, tieBreaker, out, sizeof out);
    if (n == 0 || n % 4 != 0) std::abort();
    StunBindingRequest request;
    if (StunMessage::ParseBindingRequest(out, n, viewerUfrag, kPassword, &request) != StunResult::kOk) std::abort();
    if (request.username != full || !request.iceControlled || request.iceControlling || request.useCandidate ||
        request.tieBreaker != tieBreaker || request.priority != 0x7effffff)
        std::abort();
    if (StunMessage::ParseBindingSuccess(out, n, data + 8, kPassword) != StunResult::kNotBindingRequest) std::abort();
    return 0;
}
