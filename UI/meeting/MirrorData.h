// Type 5, host to viewer: the answer to a phone's screen-mirror request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IData.h"

class MirrorData : public IData {
public:
    MirrorData() = default;
    MirrorData(uint32_t port, uint32_t result) : port(port), result(result) {}

    static std::shared_ptr<MirrorData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 5; }

    uint32_t port = 0;
    uint32_t result = 0;  // 1 accepted, 2 refused, 3 busy
};
