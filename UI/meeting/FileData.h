// Type 3, host to viewer: a file the viewer may fetch from the host's file server.
// "size" (bytes) is written only when known, "sha256" (the file's digest, 64 lower-case hex
// digits; FileDigest) once the host hashed it; peers that predate them read the rest as
// before. A digest in any other form reads as none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IData.h"

class FileData : public IData {
public:
    FileData() = default;
    FileData(uint32_t port, std::string id, std::string name, int64_t size = -1, std::string sha256 = std::string())
        : port(port), id(std::move(id)), name(std::move(name)), size(size), sha256(std::move(sha256)) {}

    static std::shared_ptr<FileData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 3; }

    uint32_t port = 0;
    std::string id;
    std::string name;
    int64_t size = -1;  // -1 when not known
    std::string sha256;  // empty when not known
};
