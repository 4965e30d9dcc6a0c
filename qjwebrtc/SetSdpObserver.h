// Outcome of SetLocalSdp / SetRemoteSdp: an error text, empty on success.
#pragma once

namespace qjwebrtc {

class SetSdpObserver {
public:
    virtual ~SetSdpObserver() = default;
    virtual void OnSetSdpComplete(const char* error) = 0;
};

}  // namespace qjwebrtc
