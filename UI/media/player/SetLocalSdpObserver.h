// Logs the outcome of setting the local description.
#pragma once

#include "SetSdpObserver.h"

class SetLocalSdpObserver : public qjwebrtc::SetSdpObserver {
public:
    void OnSetSdpComplete(const char* error) override;
};
