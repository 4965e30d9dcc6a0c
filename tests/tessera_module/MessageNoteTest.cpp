// The note and confirm windows, shown by the real module under the test
// display and answered with real key and mouse events from inside the modal
// loop.
#include "ModuleTestEnv.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <vector>

#include "MessageForm.h"

namespace {

using moduletest::ModuleAddress;

enum class Action { ClickOk, ClickCancel, CloseWindow, PressEscape };

// What the driver saw of the window while it was open.
struct Seen {
    bool shown = false;
    QString title;
    QString text;
    bool hasOk = false;
    bool hasCancel = false;
    QWidget* parent = nullptr;
    QString okText;
    bool frameless = false;
    int callbacksWhileOpen = 0;
};

// Waits (on a timer of the modal loop) for the message window and acts on it.
class ModalDriver : public QObject {
public:
    ModalDriver(Action action, Seen* seen, const int* callbacks) : action_(action), seen_(seen), callbacks_(callbacks)
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

private:
    void Poll()
    {
        // The module carries its own copy of the class, so it is found by name.
        QWidget* form = QApplication::activeModalWidget();
        if (!form || !form->inherits("MessageForm") || !form->isVisible()) {
            // A window that never turns up as expected must not leave the
            // modal loop running for ever.
            if (++polls_ > 750 && form) {
                ADD_FAILURE() << "no message window found";
                timer_.stop();
                form->close();
            }
            return;
        }
        timer_.stop();
        seen_->shown = true;
        seen_->title = form->windowTitle();
        seen_->text = form->property("text").toString();
        auto* ok = form->findChild<QPushButton*>("tsr_btn_ok");
        auto* cancel = form->findChild<QPushButton*>("tsr_btn_cancel");
        seen_->hasOk = ok != nullptr;
        seen_->hasCancel = cancel != nullptr;
        seen_->parent = form->parentWidget();
        if (ok) seen_->okText = ok->text();
        seen_->frameless = form->windowFlags() & Qt::FramelessWindowHint;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 5000));
        QPushButton* button = action_ == Action::ClickOk ? ok : action_ == Action::ClickCancel ? cancel : nullptr;
        switch (action_) {
        case Action::ClickOk:
        case Action::ClickCancel:
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
            else
                ADD_FAILURE() << "button missing";
            break;
        case Action::CloseWindow: {
#ifdef QJ_HAVE_FRAMELESS
            // The close button of the module's title bar.
            auto* titleClose = form->findChild<QPushButton*>("pushButton_tessera_close");
            EXPECT_NE(titleClose, nullptr) << "the title bar has no close button";
            if (titleClose && titleClose->isVisible())
                QTest::mouseClick(titleClose, Qt::LeftButton);
            else
                form->close();
#else
            form->close();
#endif
            break;
        }
        case Action::PressEscape:
            QTest::keyClick(form, Qt::Key_Escape);
            break;
        }
        seen_->callbacksWhileOpen = *callbacks_;
        if (form->isVisible()) {
            ADD_FAILURE() << "the window stayed open";
            form->close();
        }
    }

    Action action_;
    Seen* seen_;
    const int* callbacks_;
    int polls_ = 0;
    QTimer timer_;
};

struct NoteCase {
    const char* what;
    int cmd;
    bool asMap;        // {"text": ...} instead of a plain text
    bool withText;     // the map carries "text"
    bool withParent;   // the map carries "parent"
    Action action;
    int expectedCallbacks;
    int expectedSelection;
    bool expectCancelButton;
};

class MessageNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(MessageNoteTest, ShowsTheTextAndAnswersInsideTheModalLoop)
{
    const NoteCase& c = GetParam();
    const QString text = QString::fromUtf8("共享已结束 <%1>").arg(c.cmd);

    std::unique_ptr<QWidget> owner;
    bg::Value arg(text.toStdString());
    if (c.asMap) {
        bg::ValueMap map;
        if (c.withText) map["text"] = bg::Value(text.toStdString());
        if (c.withParent) {
            owner.reset(new QWidget);
            owner->show();
            map["parent"] = bg::Value(static_cast<void*>(owner.get()));
        }
        arg = bg::Value(map);
    }

    int callbacks = 0;
    int selection = -1;
    Seen seen;
    ModalDriver driver(c.action, &seen, &callbacks);
    const bg::Value r = CD->Call("Tessera", c.cmd, arg, [&](bg::Value& v) {
        ++callbacks;
        selection = v.toInt(-1);
    });

    EXPECT_EQ(r.toVoid(), ModuleAddress());
    ASSERT_TRUE(seen.shown) << "the call returned without showing the window";
    EXPECT_EQ(seen.title, QString::fromUtf8("提示"));
    EXPECT_EQ(seen.text, c.asMap && !c.withText ? QString() : text);
    EXPECT_TRUE(seen.hasOk);
    EXPECT_EQ(seen.okText, QString::fromUtf8("确定"));
    EXPECT_EQ(seen.hasCancel, c.expectCancelButton);
    EXPECT_EQ(seen.parent, owner.get());
#ifdef QJ_HAVE_FRAMELESS
    EXPECT_TRUE(seen.frameless) << "the window must wear the module's chrome";
#endif
    EXPECT_EQ(seen.callbacksWhileOpen, c.expectedCallbacks) << "the answer must come from inside the modal loop";
    EXPECT_EQ(callbacks, c.expectedCallbacks);
    if (c.expectedCallbacks) {
        EXPECT_EQ(selection, c.expectedSelection);
    }
    // The window is gone once the call has returned.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->inherits("MessageForm"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MessageNoteTest,
    ::testing::Values(NoteCase{"note_text_ok", 200, false, true, false, Action::ClickOk, 1, 1, false},
                      NoteCase{"note_map_closed", 200, true, true, false, Action::CloseWindow, 1, 0, false},
                      NoteCase{"note_map_without_text", 200, true, false, true, Action::ClickOk, 1, 1, false},
                      NoteCase{"confirm_ok_with_parent", 201, true, true, true, Action::ClickOk, 1, 1, true},
                      NoteCase{"confirm_cancel", 201, false, true, false, Action::ClickCancel, 1, 0, true},
                      NoteCase{"confirm_closed", 201, true, true, false, Action::CloseWindow, 1, 0, true},
                      NoteCase{"confirm_escape_answers_zero", 201, false, true, false, Action::PressEscape, 1, 0, true},
                      NoteCase{"note_escape_answers_zero", 200, true, true, false, Action::PressEscape, 1, 0, false}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.what); });

TEST(MessageFormTest, ButtonsFollowTheKindAndEachCloseReportsOnce)
{
    const struct {
        int type;
        bool ok, cancel;
    } kinds[] = {{1, true, true}, {2, true, false}, {0, false, false}, {3, false, false}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        MessageForm form(k.type, nullptr);
        EXPECT_EQ(form.findChild<QPushButton*>("tsr_btn_ok") != nullptr, k.ok);
        EXPECT_EQ(form.findChild<QPushButton*>("tsr_btn_cancel") != nullptr, k.cancel);
        if (k.cancel) {
            EXPECT_EQ(form.findChild<QPushButton*>("tsr_btn_cancel")->text(), QString::fromUtf8("取消"));
        }
        EXPECT_NE(form.findChild<QWidget*>("top_childWidget"), nullptr);
    }

    // OK, then a second close of the same window: each close event reports
    // the selection as it then stands.
    MessageForm form(1, nullptr);
    std::vector<int> selections;
    QObject::connect(&form, &MessageForm::sig_select, [&](int s) { selections.push_back(s); });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 5000));
    QTest::mouseClick(form.findChild<QPushButton*>("tsr_btn_ok"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(selections, std::vector<int>{1});
    // A window that was never shown still reports when asked to close.
    MessageForm hidden(2, nullptr);
    std::vector<int> hiddenSelections;
    QObject::connect(&hidden, &MessageForm::sig_select, [&](int s) { hiddenSelections.push_back(s); });
    hidden.close();
    EXPECT_EQ(hiddenSelections, std::vector<int>{0});
}

}  // namespace
