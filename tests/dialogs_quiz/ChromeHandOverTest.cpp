// Each dialog hands itself to the window-chrome module exactly once, with its
// header (close button clickable, module title hidden, own title height)
// already set. The module is a recording stand-in loaded by the real bridge.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QPushButton>
#include <QTemporaryDir>

#include "AnswerChoiceDialog.h"
#include "AnswerCompletionDialog.h"
#include "AnswerJudgmentDialog.h"
#include "QssManager.h"
#include "QuestionTypeDialog.h"
#include "QuizTestApp.h"
#include "ReceiveFileProgressDialog.h"
#include "RequestMirrorDialog.h"
#include "SendFileProgressDialog.h"
#include "corelink.h"

namespace {

class ChromeHandOverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quiztest::App();
        g_dpiScale = 1.5;
        ASSERT_TRUE(config_.isValid());
        setenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit().constData(), 1);
        static char name[] = "dialogs_quiz_test";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(bg::InitBridge(1, argv));
        bg::SetModuleFolder(QJ_QUIZ_MODULE_DIR);
        ASSERT_EQ(bg::LoadModules("QjQuizChromeRecorder.dll"), 1);
    }
    void TearDown() override
    {
        bg::UninitBridge();
        bg::SetModuleFolder("");
        g_dpiScale = 1.0;
    }

    QTemporaryDir config_;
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
    EXPECT_EQ(dialog->property("seen_handovers").toInt(), 1);
    EXPECT_EQ(dialog->property("seen_header_height"), QVariant(54));  // 36 x 1.5
    EXPECT_EQ(dialog->property("seen_header_visible"), QVariant(false));
    const QVariantList buttons = dialog->property("seen_header_btns").toList();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0].value<QObject*>(),
              dialog->findChild<QPushButton*>(QString::fromLatin1(GetParam().closeButton)));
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
