// Each dialog hands itself to the window-chrome module exactly once, with its
// header (close button clickable, module title hidden, own title height)
// already set. The module is a recording stand-in loaded by the real bridge.
#include <gtest/gtest.h>

#include <QPushButton>

#include "AnswerChoiceDialog.h"
#include "BridgeModuleTest.h"
#include "AnswerCompletionDialog.h"
#include "AnswerJudgmentDialog.h"
#include "QuestionTypeDialog.h"
#include "ReceiveFileProgressDialog.h"
#include "RequestMirrorDialog.h"
#include "SendFileProgressDialog.h"

namespace {

class ChromeHandOverTest : public dialogtest::BridgeModuleTest {
protected:
    ChromeHandOverTest() : BridgeModuleTest(1.5) {}
};

struct HandOverCase {
    const char* label;
    std::function<QDialog*()> make;
    const char* closeButton;
};

class HandOverTest : public ChromeHandOverTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverTest, HandedOverOnceWithHeaderInPlace)
{
    std::unique_ptr<QDialog> dialog(GetParam().make());
    // Header height 36 x 1.5.
    ExpectHandedOver(*dialog, 54, {dialog->findChild<QPushButton*>(QString::fromLatin1(GetParam().closeButton))});
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, HandOverTest,
    ::testing::Values(
        HandOverCase{"QuestionType", [] { return new QuestionTypeDialog; }, "pushButton_question_type_close"},
        HandOverCase{"Judgment", [] { return new AnswerJudgmentDialog; }, "pushButton_answer_close"},
        HandOverCase{"Choice", [] { return new AnswerChoiceDialog; }, "pushButton_answer_close"},
        HandOverCase{"Completion", [] { return new AnswerCompletionDialog; }, "pushButton_answer_close"},
        HandOverCase{"SendFile", [] { return new SendFileProgressDialog; }, "pushButton_progress_close"},
        HandOverCase{"ReceiveFile", [] { return new ReceiveFileProgressDialog; }, "pushButton_recv_close"},
        HandOverCase{"RequestMirror", [] { return new RequestMirrorDialog(QStringLiteral("a")); },
                     "pushButton_req_mirror_close"}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.label); });

}  // namespace
