// Browses a DNS-SD service type and reports the complete list of services after every change.
#pragma once

#include <memory>
#include <string>

class BonjourBrowserCallback;
class DnsSdApi;

class BonjourBrowser {
public:
    virtual ~BonjourBrowser() = default;
    virtual bool IsValid() { return true; }

    // Starts browsing serviceType at once; callback (not owned) must outlive the browser.
    static std::unique_ptr<BonjourBrowser> Create(const std::string& serviceType, BonjourBrowserCallback* callback);
    static std::unique_ptr<BonjourBrowser> Create(const std::string& serviceType, BonjourBrowserCallback* callback,
                                                  DnsSdApi& api);
};
