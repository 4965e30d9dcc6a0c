// Type 1, host to viewer: where and how to play the share, and who the share is.
//
// "key" is the share's public key and "proof" its signature of the challenge the request
// carried (ShareIdentity), both Base64; each is left out when there is none, so a host
// without them writes what it always wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IData.h"

class PlayAddressData : public IData {
public:
    PlayAddressData() = default;
    PlayAddressData(uint16_t port, std::string path, std::string title, bool isWebrtc)
        : port(port), path(std::move(path)), title(std::move(title)), is_webrtc(isWebrtc) {}

    static std::shared_ptr<PlayAddressData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 1; }

    uint16_t port = 0;
    std::string path;
    std::string title;
    bool is_webrtc = false;
    std::string key;
    std::string proof;
};
