/*
 * Creates browsers: one form uses DnsSdApi::Default(), and the other builds a BonjourBrowserImpl
 * on whatever DnsSdApi it is given.
 */
#include "BonjourBrowser.h"

#include "BonjourBrowserImpl.h"
#include "DnsSdApi.h"

std::unique_ptr<BonjourBrowser> BonjourBrowser::Create(const std::string& serviceType,
                                                       BonjourBrowserCallback* callback) {
    return Create(serviceType, callback, DnsSdApi::Default());
}

std::unique_ptr<BonjourBrowser> BonjourBrowser::Create(const std::string& serviceType,
                                                       BonjourBrowserCallback* callback, DnsSdApi& api) {
    // Browsing starts in the constructor, and an object is returned even when that start fails.
    return std::make_unique<BonjourBrowserImpl>(api, serviceType, callback);
}
