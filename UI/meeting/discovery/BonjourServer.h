// Publishes this host's share as a DNS-SD service while it lives.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class DnsSdApi;

class BonjourServer {
public:
    virtual ~BonjourServer() = default;
    // Sets key=value in the service's TXT record and publishes the new record.
    virtual void UpdateTxt(const std::string& key, const std::string& value) = 0;
    virtual bool IsValid() { return true; }

    // Key/value pairs of a TXT record, in the order they are set.
    using TxtEntries = std::vector<std::pair<std::string, std::string>>;

    // Registers instanceName (the Base64 share name) of serviceType on port at once, with
    // the TXT record txt (empty unless given).
    static std::unique_ptr<BonjourServer> Create(const std::string& instanceName, const std::string& serviceType,
                                                 int port, const TxtEntries& txt = {});
    static std::unique_ptr<BonjourServer> Create(const std::string& instanceName, const std::string& serviceType,
                                                 int port, DnsSdApi& api, const TxtEntries& txt = {});

    // The longest instance name one DNS label can carry.
    static constexpr size_t kMaxInstanceNameBytes = 63;
    // instanceName when it fits one DNS label. A longer Base64 name is rebuilt from its share
    // name cut at a UTF-8 character boundary, so that it still decodes to readable text;
    // any other long name is cut at a UTF-8 boundary.
    // maxBytes leaves room for a rename suffix.
    static std::string FitInstanceName(const std::string& instanceName, size_t maxBytes = kMaxInstanceNameBytes);
};
