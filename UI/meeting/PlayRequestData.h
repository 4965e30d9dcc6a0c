// Type 1, viewer to host: the play-address request of a member that joins again by itself.
// It carries "challenge", Base64 of ShareIdentity::kChallengeBytes random bytes, which the
// host's answer signs. A first join's request has no payload at all ("data" is the empty
// string), as it always had; a host that knows nothing of challenges reads none either way.
#pragma once

#include <memory>
#include <string>

#include "IData.h"

class PlayRequestData : public IData {
public:
    PlayRequestData() = default;
    explicit PlayRequestData(std::string challenge) : challenge(std::move(challenge)) {}

    // An empty request for text that is no such payload (the empty string included).
    static std::shared_ptr<PlayRequestData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 1; }

    std::string challenge;
};
