// The screen-sharing side of the board's liveness tie, as the tests need it:
// a named block holding a text and a NUL, alive as long as this object.
#pragma once

#include <QSharedMemory>
#include <QString>

#include <cstring>
#include <string>

#include "LaunchMarker.h"

class MarkerBlock {
public:
    MarkerBlock() { WhiteboardLiveness::NameBlock(memory_); }

    // Creates the block with text (no NUL added when withNul is false and the
    // text fills the block). False when it could not be created.
    bool Create(const std::string& text, bool withNul = true) {
        if (!memory_.create(kLaunchMarkerSize)) {
            // A block left by a crashed earlier run: take it over.
            if (!memory_.attach())
                return false;
        }
        Write(text, withNul);
        return true;
    }

    void Write(const std::string& text, bool withNul = true) {
        char* data = static_cast<char*>(memory_.data());
        std::memset(data, withNul ? 0 : 'x', static_cast<size_t>(memory_.size()));
        std::memcpy(data, text.data(), std::min(text.size(), static_cast<size_t>(memory_.size())));
    }

    void Remove() { memory_.detach(); }

private:
    QSharedMemory memory_;
};
