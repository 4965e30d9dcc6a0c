// The buttons of the quiz windows look usable while they are: a teacher read
// the census window's grey "查看结果" (and the question window's grey mode
// buttons) as switched off. Each active button shows the theme colour or dark
// text, and looks different once it really is switched off. The census
// window is kept as a picture at two scales for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include <functional>
#include <memory>

#include "AnswerChoiceDialog.h"
#include "AnswerJudgmentDialog.h"
#include "CensusAnswerDialog.h"
#include "QssManager.h"
#include "QuestionTypeDialog.h"
#include "QuizTestApp.h"

namespace {

struct ButtonCase {
    const char* label;
    std::function<QDialog*()> make;
    const char* button;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.label; }

// Pixels of the picture within a few steps of the colour.
int Near(const QImage& image, const QColor& colour, int tolerance = 24)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            count += std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                     std::abs(c.blue() - colour.blue()) <= tolerance;
        }
    return count;
}

class ButtonLookTest : public ::testing::TestWithParam<ButtonCase> {
protected:
    void SetUp() override
    {
        quiztest::App();
        g_dpiScale = 1.0;
    }
};

TEST_P(ButtonLookTest, AnActiveButtonDoesNotLookSwitchedOff)
{
    const ButtonCase& c = GetParam();
    std::unique_ptr<QDialog> dialog(c.make());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(c.button));
    ASSERT_TRUE(button && button->isEnabled() && !button->isChecked());
    const QImage active = button->grab().toImage();
    const int theme = Near(active, QColor(0x22, 0xB5, 0x91));
    const int dark = Near(active, QColor(0x55, 0x55, 0x55));
    EXPECT_GT(theme + dark, 12) << "neither the theme colour nor dark text: " << theme << "+" << dark;
    button->setEnabled(false);
    EXPECT_NE(button->grab().toImage(), active) << "switched off it looks the same";
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonLookTest,
    ::testing::Values(
        ButtonCase{"CensusStop", [] { return new CensusAnswerDialog(1, QStringLiteral("Q"), {{"a", 1, false}}); },
                   "pushButton_stopAnswer"},
        ButtonCase{"CensusResult", [] { return new CensusAnswerDialog(1, QStringLiteral("Q"), {{"a", 1, false}}); },
                   "pushButton_getResult"},
        ButtonCase{"QuestionMode", [] { return new QuestionTypeDialog; }, "pushButton_choice"},
        ButtonCase{"ChoiceAnswer", [] { return new AnswerChoiceDialog; }, "pushButton_A"},
        ButtonCase{"JudgmentAnswer", [] { return new AnswerJudgmentDialog; }, "pushButton_Right"}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.label); });

// The census window as the host sees it at the design scale and at 1.5.
TEST(CensusLookTest, PicturesAtTwoScales)
{
    quiztest::App();
    for (const double scale : {1.0, 1.5}) {
        g_dpiScale = scale;
        CensusAnswerDialog dialog(1, QStringLiteral("Q"), {{"a", 1, false}});
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const QString folder = QStringLiteral(QJ_TEST_ARTIFACTS "/dialogs");
        if (QDir().mkpath(folder))
            dialog.grab().save(folder + QStringLiteral("/census-dialog-x%1.png").arg(scale));
        dialog.hide();
    }
    g_dpiScale = 1.0;
}

}  // namespace
