#pragma once

// Kind of a quiz question, shared by the host, the viewer and the answer
// message. Any other value is not a question.
enum QuestionType : int {
    QuestionTypeJudgment = 1,    // "正确" / "错误"
    QuestionTypeChoice = 2,      // "A" to "D"
    QuestionTypeCompletion = 3,  // free text
};
