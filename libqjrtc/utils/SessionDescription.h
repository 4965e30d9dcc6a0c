// A session description as it travels in an envelope: its type and its SDP text.
#pragma once

#include <string>

namespace qjrtc {

struct SessionDescription {
    // "offer", "pranswer", "answer" or "rollback" (lower case); empty when unset.
    std::string type;
    std::string sdp;
};

}  // namespace qjrtc
