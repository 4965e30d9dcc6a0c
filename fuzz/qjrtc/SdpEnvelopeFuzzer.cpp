// The first byte picks the parser: the answer envelope (Base64 of JSON) or the
// signalling endpoint's reply. Whatever decodes must survive a write and a second
// read unchanged; Base64 must round-trip any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qjconn/SwapSdp.h"
#include "Base64.h"
#include "utils/SdpEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            qjrtc::SessionDescription desc;
            std::string error;
            // The library only writes descriptions with a type.
            if (!qjrtc::SdpEnvelope::Decode(input, &desc, &error) || desc.type.empty()) break;
            qjrtc::SessionDescription again;
            if (!qjrtc::SdpEnvelope::Decode(qjrtc::SdpEnvelope::Encode(desc), &again, &error)) std::abort();
            if (again.type != desc.type || again.sdp != desc.sdp) std::abort();
            break;
        }
        case 1: {
            qjrtc::HttpSdpResp resp;
            std::string error;
            qjrtc::ParseHttpSdpResp(input, &resp, &error);
            break;
        }
        default: {
            std::string back;
            if (!Base64::DecodeStrict(Base64::Encode(input), &back) || back != input) std::abort();
            std::string decoded;
            Base64::DecodeStrict(input, &decoded);
            break;
        }
    }
    return 0;
}
