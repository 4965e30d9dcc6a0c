// Logs the outcome of setting the remote description.
#pragma once

#include "SetSdpObserver.h"

class SetRemoteSdpObserver : public qjwebrtc::SetSdpObserver {
public:
    void OnSetSdpComplete(const char* error) override;
};
