// Outcome of CreateOffer / CreateAnswer: exactly one of the two calls follows.
#pragma once

namespace qjwebrtc {

class CreateSdpObserver {
public:
    virtual ~CreateSdpObserver() = default;
    virtual void OnCreateSdpSuccess(const char* type, const char* sdp) = 0;
    virtual void OnCreateSdpFailure(const char* error) = 0;
};

}  // namespace qjwebrtc
