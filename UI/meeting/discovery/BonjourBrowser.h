// Browses a DNS-SD service type and reports the complete list of services after every change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class BonjourBrowserCallback;
class DnsSdApi;

class BonjourBrowser {
public:
    virtual ~BonjourBrowser() = default;
    virtual bool IsValid() { return true; }
    // The share listed at address and port seems gone: a session with it ended from its
    // side, or it could not be reached. Its host is checked at once (a connection to that
    // port) and the share leaves the list when nothing answers, even while the daemon
    // still reports it (its goodbye was lost). Any thread.
    virtual void Recheck(const std::string& address, uint16_t port) {
        (void)address;
        (void)port;
    }

    // Starts browsing serviceType at once; callback (not owned) must outlive the browser.
    static std::unique_ptr<BonjourBrowser> Create(const std::string& serviceType, BonjourBrowserCallback* callback);
    static std::unique_ptr<BonjourBrowser> Create(const std::string& serviceType, BonjourBrowserCallback* callback,
                                                  DnsSdApi& api);
};
