// The host's question set-up and the viewer's three answer dialogs: results,
// answers, the messages that keep them open, and their window set-up.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include "AnswerChoiceDialog.h"
#include "AnswerCompletionDialog.h"
#include "AnswerDialog.h"
#include "AnswerJudgmentDialog.h"
#include "QssManager.h"
#include "QuestionType.h"
#include "QuestionTypeDialog.h"
#include "QuizTestApp.h"

using quiztest::AnswerNextMessageBox;
using quiztest::App;
using quiztest::ExecWith;

namespace {

class QuizDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
    }
    void TearDown() override { g_dpiScale = 1.0; }
};

QPushButton* Button(QWidget& dialog, const char* name)
{
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
}

void TypeTitle(QuestionTypeDialog& dialog, const QString& text)
{
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// --- question set-up ------------------------------------------------------

struct ModeCase {
    const char* button;
    int result;
    QuestionType type;
};

class QuestionModeTest : public QuizDialogsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(QuestionModeTest, ModeButtonEndsWithTypePlusOneAndKeepsTitleAsTyped)
{
    const ModeCase& c = GetParam();
    QuestionTypeDialog dialog;
    const QString title = QStringLiteral(" Quiz 1 ");
    const int result = ExecWith(dialog, [&] {
        TypeTitle(dialog, title);
        QTest::mouseClick(Button(dialog, c.button), Qt::LeftButton);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(result - 1, c.type);
    EXPECT_EQ(dialog.GetTitle(), title);
}

INSTANTIATE_TEST_SUITE_P(Modes, QuestionModeTest,
                         ::testing::Values(ModeCase{"pushButton_true_or_false", 2, QuestionTypeJudgment},
                                           ModeCase{"pushButton_choice", 3, QuestionTypeChoice},
                                           ModeCase{"pushButton_completion", 4, QuestionTypeCompletion}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::to_string(info.param.result); });

TEST_F(QuizDialogsTest, EmptyTitleIsRefusedAndTheDialogStaysOpen)
{
    g_dpiScale = 1.5;
    QWidget mainWindow;
    QuestionTypeDialog dialog(&mainWindow);
    std::shared_ptr<quiztest::SeenMessageBox> box;
    bool noteUpAfterClick = false;
    bool openAfterMessage = false;
    bool checkedAfterMessage = false;
    const int result = ExecWith(dialog, [&] {
        box = AnswerNextMessageBox();
        QTest::mouseClick(Button(dialog, "pushButton_choice"), Qt::LeftButton);
        // The click has returned with the note still up: the note runs no loop of
        // its own inside the dialog's code.
        noteUpAfterClick = quiztest::ModalMessageBox() != nullptr;
        quiztest::WaitAnswered(*box);
        openAfterMessage = dialog.isVisible();
        checkedAfterMessage = Button(dialog, "pushButton_choice")->isChecked();
        // The same, already checked button ends it once a title is there.
        TypeTitle(dialog, QStringLiteral("   "));
        QTest::mouseClick(Button(dialog, "pushButton_choice"), Qt::LeftButton);
    });
    ASSERT_TRUE(box && box->seen);
    EXPECT_TRUE(noteUpAfterClick);
    EXPECT_EQ(box->text, QStringLiteral("问题不能为空"));
    EXPECT_EQ(box->minimumWidth, 360);
    EXPECT_EQ(box->parent, &mainWindow);
    EXPECT_TRUE(openAfterMessage);
    EXPECT_TRUE(checkedAfterMessage);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(dialog.GetTitle(), QStringLiteral("   "));
}

// The answer the teacher may mark as right, in the form the mode's answers take; one no
// member could give is refused with what the mode takes, and the dialog stays open.
struct MarkCase {
    const char* label;
    const char* button;
    const char* typed;
    const char* marked;   // what the set-up gives, when it closes
    const char* refusal;  // the note instead, when it stays open
};

class MarkedAnswerTest : public QuizDialogsTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkedAnswerTest, GivenInTheModesFormOrRefused)
{
    const MarkCase& c = GetParam();
    QWidget mainWindow;
    QuestionTypeDialog dialog(&mainWindow);
    std::shared_ptr<quiztest::SeenMessageBox> box;
    bool openAfterNote = false;
    const int result = ExecWith(dialog, [&] {
        TypeTitle(dialog, QStringLiteral("Q"));
        auto* answer = dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit_answer"));
        answer->setFocus();
        answer->insert(QString::fromUtf8(c.typed));  // typed as a user would, characters a key map lacks included
        if (c.refusal)
            box = AnswerNextMessageBox();
        QTest::mouseClick(Button(dialog, c.button), Qt::LeftButton);
        if (!c.refusal)
            return;
        quiztest::WaitAnswered(*box);
        openAfterNote = dialog.isVisible();
        Button(dialog, "pushButton_question_type_close")->click();
    });
    if (c.refusal) {
        ASSERT_TRUE(box && box->seen);
        EXPECT_EQ(box->text, QString::fromUtf8(c.refusal));
        EXPECT_TRUE(openAfterNote);
        EXPECT_EQ(result, 0);
    } else {
        EXPECT_GT(result, 1);
        EXPECT_EQ(dialog.GetAnswer(), QString::fromUtf8(c.marked));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarkedAnswerTest,
    ::testing::Values(MarkCase{"ChoiceLowerCase", "pushButton_choice", " b ", "B", nullptr},
                      MarkCase{"ChoiceNone", "pushButton_choice", "", "", nullptr},
                      MarkCase{"ChoiceOutOfRange", "pushButton_choice", "E", nullptr, "选择题的答案是 A、B、C 或 D"},
                      MarkCase{"JudgmentShortWord", "pushButton_true_or_false", "对", "正确", nullptr},
                      MarkCase{"JudgmentWord", "pushButton_true_or_false", "错误", "错误", nullptr},
                      MarkCase{"JudgmentOther", "pushButton_true_or_false", "maybe", nullptr,
                               "判断题的答案是“正确”或“错误”"},
                      MarkCase{"CompletionTrimmed", "pushButton_completion", "  光合作用 ", "光合作用", nullptr}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.label); });

TEST_F(QuizDialogsTest, QuestionSetUpClosedByButtonOrEscGivesZero)
{
    QuestionTypeDialog byButton;
    EXPECT_EQ(ExecWith(byButton, [&] { Button(byButton, "pushButton_question_type_close")->click(); }), 0);
    QuestionTypeDialog byEsc;
    EXPECT_EQ(ExecWith(byEsc,
                       [&] {
                           TypeTitle(byEsc, QStringLiteral("Q"));
                           QTest::keyClick(&byEsc, Qt::Key_Escape);
                       }),
              0);
}

// --- window set-up of all four ---------------------------------------------

struct WindowCase {
    const char* label;
    double scale;
    std::function<QDialog*()> make;
    QSize size;
    const char* titleBar;
    const char* closeButton;
    int titleHeight;
    const char* windowTitle;
};

class QuizWindowTest : public QuizDialogsTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(QuizWindowTest, SizeFlagsStyleAndHeader)
{
    const WindowCase& c = GetParam();
    g_dpiScale = c.scale;
    std::unique_ptr<QDialog> dialog(c.make());
    EXPECT_EQ(dialog->minimumSize(), c.size);
    EXPECT_EQ(dialog->maximumSize(), c.size);
    EXPECT_EQ(dialog->windowFlags(), Qt::WindowFlags(0x803));
    EXPECT_TRUE(dialog->styleSheet().contains(QStringLiteral("#22B591"))) << "style sheet not loaded";
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.windowTitle));
    EXPECT_EQ(dialog->findChild<QWidget*>(QString::fromLatin1(c.titleBar))->height(), c.titleHeight);
    EXPECT_EQ(dialog->property("header_height"), QVariant(c.titleHeight));
    EXPECT_EQ(dialog->property("header_visible"), QVariant(false));
    const QVariantList buttons = dialog->property("header_btns").toList();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0].value<QObject*>(), dialog->findChild<QObject*>(QString::fromLatin1(c.closeButton)));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, QuizWindowTest,
    ::testing::Values(
        WindowCase{"QuestionType", 1.0, [] { return new QuestionTypeDialog; }, {340, 218},
                   "widget_question_type_title", "pushButton_question_type_close", 36, "发起答题"},
        WindowCase{"QuestionType125", 1.25, [] { return new QuestionTypeDialog; }, {425, 273},
                   "widget_question_type_title", "pushButton_question_type_close", 45, "发起答题"},
        WindowCase{"Judgment", 1.0, [] { return new AnswerJudgmentDialog; }, {340, 190}, "widget_answer_title",
                   "pushButton_answer_close", 36, "请判断对错"},
        WindowCase{"Judgment125", 1.25, [] { return new AnswerJudgmentDialog; }, {425, 238}, "widget_answer_title",
                   "pushButton_answer_close", 45, "请判断对错"},
        WindowCase{"Choice", 1.0, [] { return new AnswerChoiceDialog; }, {330, 190}, "widget_answer_title",
                   "pushButton_answer_close", 36, "请选择一个选项"},
        WindowCase{"Choice175", 1.75, [] { return new AnswerChoiceDialog; }, {578, 333}, "widget_answer_title",
                   "pushButton_answer_close", 63, "请选择一个选项"},
        WindowCase{"Completion", 1.0, [] { return new AnswerCompletionDialog; }, {330, 238}, "widget_answer_title",
                   "pushButton_answer_close", 36, "请填写答案"},
        WindowCase{"Completion125", 1.25, [] { return new AnswerCompletionDialog; }, {413, 298},
                   "widget_answer_title", "pushButton_answer_close", 45, "请填写答案"}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.label); });

// A quiz dialog that is taken away while its note is up (a new question, the end of
// the session) takes the note along: the dialog, shown as the session shows it, is
// deleted right after the click that brought the note.
void ExpectNoteGoesWithItsDialog(QDialog* dialog, QWidget* mainWindow, const char* button)
{
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    // Should the note wait in a loop of its own, it is answered here after a while
    // so the test goes on.
    bool answeredByFallback = false;
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [&] {
        if (auto* box = quiztest::ModalMessageBox()) {
            answeredByFallback = true;
            box->findChild<QPushButton*>(QStringLiteral("pushButton_ok"))->click();
        }
    });
    fallback.start(3000);
    QTest::mouseClick(Button(*dialog, button), Qt::LeftButton);
    QPointer<MessageBoxDialog> note(quiztest::ModalMessageBox());
    EXPECT_FALSE(answeredByFallback) << "the note ran a loop of its own";
    ASSERT_FALSE(note.isNull()) << "no note";
    EXPECT_EQ(note->parentWidget(), mainWindow);
    delete dialog;
    EXPECT_TRUE(note.isNull()) << "the note outlived its dialog";
}

TEST_F(QuizDialogsTest, TheSetUpsNoteGoesWithIt)
{
    QWidget mainWindow;
    ExpectNoteGoesWithItsDialog(new QuestionTypeDialog(&mainWindow), &mainWindow, "pushButton_completion");
}

// --- answer dialogs --------------------------------------------------------

struct AnswerCase {
    const char* label;
    std::function<AnswerDialog*(QWidget*)> make;
    std::function<void(QDialog&)> answer;  // what the member does before submit
    const char* expected;
    const char* missingMessage;
};

class AnswerTest : public QuizDialogsTest, public ::testing::WithParamInterface<AnswerCase> {};

void Click(QDialog& dialog, const char* name)
{
    QTest::mouseClick(Button(dialog, name), Qt::LeftButton);
}

void Type(QDialog& dialog, const QString& text)
{
    dialog.findChild<QTextEdit*>(QStringLiteral("textEdit_answer"))->setPlainText(text);
}

TEST_P(AnswerTest, SubmitReturnsOneWithTheAnswer)
{
    const AnswerCase& c = GetParam();
    std::unique_ptr<AnswerDialog> dialog(c.make(nullptr));
    EXPECT_TRUE(dialog->GetAnswer().isEmpty());
    const int result = ExecWith(*dialog, [&] {
        c.answer(*dialog);
        Click(*dialog, "pushButton_submit");
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog->GetAnswer(), QString::fromUtf8(c.expected));
}

TEST_P(AnswerTest, SubmitWithoutAnswerTellsWhatIsMissingAndStaysOpen)
{
    const AnswerCase& c = GetParam();
    QWidget mainWindow;
    std::unique_ptr<AnswerDialog> dialog(c.make(&mainWindow));
    std::shared_ptr<quiztest::SeenMessageBox> box;
    bool noteUpAfterClick = false;
    bool openAfterMessage = false;
    const int result = ExecWith(*dialog, [&] {
        box = AnswerNextMessageBox();
        Click(*dialog, "pushButton_submit");
        // No loop of the note's own runs inside the dialog's code.
        noteUpAfterClick = quiztest::ModalMessageBox() != nullptr;
        quiztest::WaitAnswered(*box);
        openAfterMessage = dialog->isVisible();
        // The member answers after all.
        c.answer(*dialog);
        Click(*dialog, "pushButton_submit");
    });
    ASSERT_TRUE(box && box->seen);
    EXPECT_TRUE(noteUpAfterClick);
    EXPECT_EQ(box->text, QString::fromUtf8(c.missingMessage));
    EXPECT_EQ(box->minimumWidth, 240);
    EXPECT_EQ(box->parent, &mainWindow);
    EXPECT_TRUE(openAfterMessage);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog->GetAnswer(), QString::fromUtf8(c.expected));
}

TEST_P(AnswerTest, CloseButtonAndEscGiveZeroWithoutAnswer)
{
    const AnswerCase& c = GetParam();
    std::unique_ptr<AnswerDialog> byButton(c.make(nullptr));
    EXPECT_EQ(ExecWith(*byButton,
                       [&] {
                           c.answer(*byButton);
                           Click(*byButton, "pushButton_answer_close");
                       }),
              0);
    EXPECT_TRUE(byButton->GetAnswer().isEmpty());

    std::unique_ptr<AnswerDialog> byEsc(c.make(nullptr));
    EXPECT_EQ(ExecWith(*byEsc, [&] { QTest::keyClick(byEsc.get(), Qt::Key_Escape); }), 0);
    EXPECT_TRUE(byEsc->GetAnswer().isEmpty());
}

TEST_P(AnswerTest, TheNoteGoesWithItsDialog)
{
    QWidget mainWindow;
    ExpectNoteGoesWithItsDialog(GetParam().make(&mainWindow), &mainWindow, "pushButton_submit");
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, AnswerTest,
    ::testing::Values(
        AnswerCase{"JudgmentRight", [](QWidget* p) { return new AnswerJudgmentDialog(p); },
                   [](QDialog& d) { Click(d, "pushButton_Right"); }, "正确", "请选择一个选项"},
        AnswerCase{"JudgmentWrongAfterRight", [](QWidget* p) { return new AnswerJudgmentDialog(p); },
                   [](QDialog& d) {
                       Click(d, "pushButton_Right");
                       Click(d, "pushButton_Wrong");
                   },
                   "错误", "请选择一个选项"},
        AnswerCase{"ChoiceCThenA", [](QWidget* p) { return new AnswerChoiceDialog(p); },
                   [](QDialog& d) {
                       Click(d, "pushButton_C");
                       Click(d, "pushButton_A");
                   },
                   "A", "请选择一个选项"},
        AnswerCase{"ChoiceD", [](QWidget* p) { return new AnswerChoiceDialog(p); },
                   [](QDialog& d) { Click(d, "pushButton_D"); }, "D", "请选择一个选项"},
        AnswerCase{"CompletionAsTyped", [](QWidget* p) { return new AnswerCompletionDialog(p); },
                   [](QDialog& d) { Type(d, QStringLiteral("  光合作用\n第二行 ")); }, "  光合作用\n第二行 ",
                   "请先输入答案"},
        AnswerCase{"CompletionBlanksOnly", [](QWidget* p) { return new AnswerCompletionDialog(p); },
                   [](QDialog& d) { Type(d, QStringLiteral(" ")); }, " ", "请先输入答案"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// The teacher's question stands above the choices, as plain text, wrapped; the window
// grows by its lines, and a question without text looks as before.
TEST_P(AnswerTest, TheQuestionStandsAboveTheChoicesAsPlainText)
{
    for (double scale : {1.0, 1.5}) {
        g_dpiScale = scale;
        std::unique_ptr<AnswerDialog> plain(GetParam().make(nullptr));
        const QSize designed = plain->size();
        plain->SetQuestion(QString());
        EXPECT_EQ(plain->size(), designed);
        EXPECT_EQ(plain->findChild<QLabel*>(QStringLiteral("label_question")), nullptr);

        std::unique_ptr<AnswerDialog> asked(GetParam().make(nullptr));
        const QString text = QStringLiteral("<b>1/2 + 1/3</b> 等于多少？") + QString(40, QChar(0x5B57));
        asked->SetQuestion(QStringLiteral("短"));
        const int oneLine = asked->height();
        asked->SetQuestion(text);
        asked->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(asked.get()));
        auto* question = asked->findChild<QLabel*>(QStringLiteral("label_question"));
        auto* prompt = asked->findChild<QLabel*>(QStringLiteral("label_text"));
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(asked->Question(), text);
        EXPECT_EQ(question->textFormat(), Qt::PlainText);
        EXPECT_TRUE(question->isVisible());
        EXPECT_GT(oneLine, designed.height());
        EXPECT_GT(asked->height(), oneLine) << "a long question does not wrap";
        EXPECT_EQ(asked->width(), designed.width());
        // All of it shows, above the prompt, and nothing is squeezed out below it.
        EXPECT_LE(question->geometry().bottom(), prompt->geometry().top());
        EXPECT_GE(question->height(), question->heightForWidth(question->width()));
        auto* submit = asked->findChild<QPushButton*>(QStringLiteral("pushButton_submit"));
        EXPECT_LE(submit->mapTo(asked.get(), QPoint(0, submit->height())).y(), asked->height());
    }
}

TEST_F(QuizDialogsTest, AnswerButtonsAreExclusive)
{
    AnswerChoiceDialog choice;
    const char* const letters[] = {"pushButton_A", "pushButton_B", "pushButton_C", "pushButton_D"};
    Click(choice, "pushButton_C");
    Click(choice, "pushButton_A");
    for (const char* name : letters)
        EXPECT_EQ(Button(choice, name)->isChecked(), std::string(name) == "pushButton_A") << name;

    AnswerJudgmentDialog judgment;
    Click(judgment, "pushButton_Wrong");
    Click(judgment, "pushButton_Right");
    EXPECT_TRUE(Button(judgment, "pushButton_Right")->isChecked());
    EXPECT_FALSE(Button(judgment, "pushButton_Wrong")->isChecked());
}

// --- where the answer window docks ------------------------------------------

// The answer window at the edge of the shared picture where it covers the least of it,
// on screens and windows of the sizes a class has (12 px from the screen's edges, unless
// the screen's very edge covers less).
struct DockCase {
    const char* label;
    QRect picture;  // where the picture itself is drawn
    QSize dialog;
    QRect screen;
    QRect expected;
};

class DockTest : public QuizDialogsTest, public ::testing::WithParamInterface<DockCase> {};

long long Covered(const QRect& a, const QRect& b)
{
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
}

TEST_P(DockTest, CoversTheLeastOfThePictureWholeOnTheScreen)
{
    const DockCase& c = GetParam();
    const QRect placed = AnswerDialog::DockedGeometry(c.picture, c.dialog, c.screen, 12);
    EXPECT_EQ(placed, c.expected);
    EXPECT_TRUE(c.screen.contains(placed));
    // No place on the screen covers less.
    const QRect room = c.screen.adjusted(0, 0, -c.dialog.width() + 1, -c.dialog.height() + 1);
    long long least = -1;
    for (int y = room.top(); y <= room.bottom(); y += 2)
        for (int x = room.left(); x <= room.right(); x += 2) {
            const long long cover = Covered(QRect(QPoint(x, y), c.dialog), c.picture);
            least = least < 0 ? cover : std::min(least, cover);
        }
    EXPECT_LE(Covered(placed, c.picture), least);
}

INSTANTIATE_TEST_SUITE_P(
    Places, DockTest,
    ::testing::Values(
        // A window in the middle of a large screen: below the picture, covering nothing.
        DockCase{"RoomBelow", QRect(100, 100, 800, 450), QSize(300, 200), QRect(0, 0, 1920, 1080),
                 QRect(350, 550, 300, 200)},
        // Full screen at the picture's own shape: every edge covers the same, the bottom wins.
        DockCase{"FullScreenWithoutBars", QRect(0, 0, 1366, 768), QSize(360, 240), QRect(0, 0, 1366, 768),
                 QRect(503, 516, 360, 240)},
        // A 4:3 picture full screen on 1366x768: the bar at its side takes the dialog.
        DockCase{"SideBarWideEnough", QRect(171, 0, 1024, 768), QSize(150, 240), QRect(0, 0, 1366, 768),
                 QRect(1195, 264, 150, 240)},
        // A 16:10 picture there: bars too narrow, still the side covers less than the bottom
        // (at the screen's edge, where the margin would cover 12 columns more).
        DockCase{"SideBarsTooNarrow", QRect(68, 0, 1229, 768), QSize(360, 240), QRect(0, 0, 1366, 768),
                 QRect(1006, 264, 360, 240)},
        // A maximised window with bars above and below: bottom and top alike, the bottom wins.
        DockCase{"BarsAboveAndBelow", QRect(0, 84, 1366, 600), QSize(360, 240), QRect(0, 0, 1366, 768),
                 QRect(503, 528, 360, 240)},
        // A window the pupil enlarged to nearly the whole 1920x1080 screen: no room on any
        // side; the corner at the screen's edges, not 12 rows and columns further in.
        DockCase{"EnlargedWindow", QRect(80, 40, 1760, 990), QSize(360, 240), QRect(0, 0, 1920, 1080),
                 QRect(1560, 840, 360, 240)},
        // A window low on the screen: no room below, room beside it.
        DockCase{"NoRoomBelow", QRect(560, 600, 800, 480), QSize(300, 200), QRect(0, 0, 1920, 1080),
                 QRect(1360, 740, 300, 200)}),
    [](const ::testing::TestParamInfo<DockCase>& info) { return std::string(info.param.label); });

TEST_F(QuizDialogsTest, ThePictureIsFittedAndCentredInItsArea)
{
    EXPECT_EQ(AnswerDialog::FittedPicture(QRect(0, 40, 1366, 700), QSize(1920, 1080)), QRect(61, 40, 1244, 700));
    EXPECT_EQ(AnswerDialog::FittedPicture(QRect(0, 0, 1366, 768), QSize(1024, 768)), QRect(171, 0, 1024, 768));
    EXPECT_EQ(AnswerDialog::FittedPicture(QRect(5, 5, 300, 200), QSize()), QRect(5, 5, 300, 200));
}

}  // namespace
