// Type 6: a viewer's WebRTC offer, or the relay's answer passed on by the host.
#pragma once

#include <memory>
#include <string>

#include "IData.h"

class SdpData : public IData {
public:
    SdpData() = default;
    SdpData(std::string type, std::string sdp) : type(std::move(type)), sdp(std::move(sdp)) {}

    static std::shared_ptr<SdpData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 6; }

    std::string type;  // "offer" or "answer"
    std::string sdp;
};
