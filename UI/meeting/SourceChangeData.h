// Type 9, host to viewer: the host changes what it shares. "changing" true as the
// switch begins (the last picture stays while the new source starts), false once the
// new source's first picture has gone to the relay (the next picture that arrives shows
// it). A viewer says so over the picture meanwhile; a program that does not know type 9
// drops the message and simply keeps its last picture until the new one comes.
#pragma once

#include <memory>
#include <string>

#include "IData.h"

class SourceChangeData : public IData {
public:
    SourceChangeData() = default;
    explicit SourceChangeData(bool changing) : changing(changing) {}

    // A text that is not an object, or a "changing" that is not a boolean, reads as not
    // changing: a host's garbled word never leaves a notice standing.
    static std::shared_ptr<SourceChangeData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 9; }

    bool changing = false;
};
