// A fixed adapter list, for callers that already know their adapters (tests among them).
#pragma once

#include "NetAdapterSource.h"

#include <utility>
#include <vector>

class FixedNetAdapterSource : public NetAdapterSource {
public:
    explicit FixedNetAdapterSource(std::vector<NetAdapter> adapters) : adapters_(std::move(adapters)) {}
    std::vector<NetAdapter> Adapters() const override { return adapters_; }

private:
    std::vector<NetAdapter> adapters_;
};
