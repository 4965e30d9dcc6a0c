// Receives the browser's list of shares after every change.
#pragma once

#include "BonjourServiceInfo.h"

#include <vector>

class BonjourBrowserCallback {
public:
    virtual ~BonjourBrowserCallback() = default;
    // Called on the browser's worker thread with the complete current list, in the order
    // the services were reported.
    virtual void OnServicesChanged(const std::vector<BonjourServiceInfo>& services) = 0;
};
