// Type 3, host to viewer: a file the viewer may fetch from the host's file server.
// "size" (bytes) is written only when known; peers that predate it read the rest as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IData.h"

class FileData : public IData {
public:
    FileData() = default;
    FileData(uint32_t port, std::string id, std::string name, int64_t size = -1)
        : port(port), id(std::move(id)), name(std::move(name)), size(size) {}

    static std::shared_ptr<FileData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 3; }

    uint32_t port = 0;
    std::string id;
    std::string name;
    int64_t size = -1;  // -1 when not known
};
