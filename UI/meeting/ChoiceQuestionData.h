// Type 4: a question from the host (id as decimal text, empty answer, the question's text
// in "title" when it has one) or a viewer's answer. A peer that predates the title passes
// it over, and a question without one is written exactly as such a peer writes it.
#pragma once

#include <memory>
#include <string>

#include "IData.h"

class ChoiceQuestionData : public IData {
public:
    ChoiceQuestionData() = default;
    ChoiceQuestionData(std::string id, std::string answer, int type, std::string title = std::string())
        : id(std::move(id)), answer(std::move(answer)), type(type), title(std::move(title)) {}

    static std::shared_ptr<ChoiceQuestionData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 4; }

    std::string id;
    std::string answer;
    int type = 0;  // 1 judgment, 2 choice, 3 completion
    std::string title;  // the question as the host typed it; empty when not sent
};
