#include "BonjourServer.h"

#include <cstdio>

#include "Base64.h"
#include "BonjourServerImpl.h"
#include "DnsSdApi.h"

namespace {

// Largest prefix of text no longer than maxBytes that does not split a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string BonjourServer::FitInstanceName(const std::string& instanceName, size_t maxBytes) {
    if (instanceName.size() <= maxBytes) return instanceName;
    std::string decoded;
    std::string fitted;
    if (Base64::DecodeStrict(instanceName, &decoded) && Base64::Encode(decoded) == instanceName) {
        // n bytes take 4 * ceil(n / 3) Base64 characters: 45 bytes (60 characters) is the
        // most that a whole 63-byte label holds.
        const size_t maxShareBytes = (maxBytes / 4) * 3;
        fitted = Base64::Encode(CutUtf8(decoded, maxShareBytes));
    } else {
        fitted = CutUtf8(instanceName, maxBytes);
    }
    std::fprintf(stderr, "BonjourServer: share name too long for DNS-SD (%zu bytes), published shortened\n",
                 instanceName.size());
    return fitted;
}

std::unique_ptr<BonjourServer> BonjourServer::Create(const std::string& instanceName, const std::string& serviceType,
                                                     int port, const TxtEntries& txt) {
    return Create(instanceName, serviceType, port, DnsSdApi::Default(), txt);
}

std::unique_ptr<BonjourServer> BonjourServer::Create(const std::string& instanceName, const std::string& serviceType,
                                                     int port, DnsSdApi& api, const TxtEntries& txt) {
    return std::make_unique<BonjourServerImpl>(api, instanceName, serviceType, port, txt);
}
