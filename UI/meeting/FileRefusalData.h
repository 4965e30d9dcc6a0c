// Type 8, viewer to host: the viewer turns down a file the host offered it (type 3, by
// its id) without fetching any of it, or after the bytes it fetched failed the offer's
// digest, and says why. A host that does not know type 8
// drops the message; its file then ends unfetched after the file server's wait.
#pragma once

#include <memory>
#include <string>

#include "IData.h"

class FileRefusalData : public IData {
public:
    // Why a file is turned down. A reason this side does not know reads as kOther.
    // kUnverified: the file was fetched, but its bytes were not the ones the offer's
    // digest names (someone else served them, or the file changed); nothing was saved.
    enum Reason { kOther = 0, kQueueFull = 1, kUnverified = 2 };

    FileRefusalData() = default;
    FileRefusalData(std::string id, Reason reason) : id(std::move(id)), reason(reason) {}

    static std::shared_ptr<FileRefusalData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 8; }

    std::string id;
    Reason reason = kOther;
};
