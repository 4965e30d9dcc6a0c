// The screen-sharing side of the board's liveness tie, as the tests need it:
// a named block holding a text and a NUL, alive as long as this object.
#pragma once

#include <QSharedMemory>
#include <QString>

#include <cstring>
#include <memory>
#include <string>

#include "LaunchMarker.h"
#include "UserScopedIpc.h"

class MarkerBlock {
public:
    MarkerBlock() : memory_(std::make_unique<QSharedMemory>()) { WhiteboardLiveness::NameBlock(*memory_); }

    // Creates the block with text (no NUL added when withNul is false and the
    // text fills the block). False when it could not be created. Goes the
    // session page's way: a block a killed run left is taken over, and a key
    // that a stranger's block (or any block we may not use) holds is given up
    // for another, so the tests meet what the program meets.
    bool Create(const std::string& text, bool withNul = true) {
        if (UserScopedIpc::CreateOrAttachOwn(memory_, kLaunchMarkerSize) == UserScopedIpc::Opened::Failed)
            return false;
        Write(text, withNul);
        return true;
    }

    void Write(const std::string& text, bool withNul = true) {
        char* data = static_cast<char*>(memory_->data());
        std::memset(data, withNul ? 0 : 'x', static_cast<size_t>(memory_->size()));
        std::memcpy(data, text.data(), std::min(text.size(), static_cast<size_t>(memory_->size())));
    }

    void Remove() { memory_->detach(); }

private:
    std::unique_ptr<QSharedMemory> memory_;
};
