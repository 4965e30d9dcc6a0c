#include "BonjourServer.h"

#include "BonjourServerImpl.h"
#include "DnsSdApi.h"

#include <QByteArray>

#include <cstdio>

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
    QByteArray encoded = QByteArray::fromStdString(instanceName);
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    std::string fitted;
    if (decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
        decoded.decoded.toBase64() == encoded) {
        // n bytes take 4 * ceil(n / 3) Base64 characters: 45 bytes (60 characters) is the
        // most that a whole 63-byte label holds.
        const size_t maxShareBytes = (maxBytes / 4) * 3;
        std::string share = CutUtf8(decoded.decoded.toStdString(), maxShareBytes);
        fitted = QByteArray::fromStdString(share).toBase64().toStdString();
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
