// Type 7, host to viewer: the question of that id (as its type-4 message gave it) takes no
// more answers. A viewer closes its answer window for that question, if one is open, and
// does nothing else; a program that does not know type 7 drops the message.
#pragma once

#include <memory>
#include <string>

#include "IData.h"

class QuestionEndData : public IData {
public:
    QuestionEndData() = default;
    explicit QuestionEndData(std::string id) : id(std::move(id)) {}

    static std::shared_ptr<QuestionEndData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 7; }

    std::string id;
};
