// Type 4: a question from the host (id as decimal text, empty answer) or a viewer's answer.
#pragma once

#include <memory>
#include <string>

#include "IData.h"

class ChoiceQuestionData : public IData {
public:
    ChoiceQuestionData() = default;
    ChoiceQuestionData(std::string id, std::string answer, int type)
        : id(std::move(id)), answer(std::move(answer)), type(type) {}

    static std::shared_ptr<ChoiceQuestionData> Parse(const std::string& text);
    std::string ToJson() const override;
    int Type() const override { return 4; }

    std::string id;
    std::string answer;
    int type = 0;  // 1 judgment, 2 choice, 3 completion
};
