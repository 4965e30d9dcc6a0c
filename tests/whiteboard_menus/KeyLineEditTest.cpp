#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>

#include "KeyLineEdit.h"

namespace {

const char kStart[] = "按下键盘设置";
const char kSpecial[] = "特殊按键不可设置!";
const char kBare[] = "快捷键不支持单独数字或者字母!";
const char kReserved[] = "常用快捷键禁用!";

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;   // nullptr: the edit keeps its text
    const char* error;  // nullptr: no error
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyLineEditCaseTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyLineEditCaseTest, AcceptsOrRefusesTheCombination) {
    const KeyCase& c = GetParam();
    KeyLineEdit edit;
    EXPECT_TRUE(edit.isReadOnly());
    EXPECT_EQ(edit.text(), QString::fromUtf8(kStart));
    QSignalSpy errors(&edit, &KeyLineEdit::sg_error);
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QCoreApplication::sendEvent(&edit, &press);
    EXPECT_EQ(edit.text(), QString::fromUtf8(c.text ? c.text : kStart));
    if (c.error) {
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.at(0).at(0).toString(), QString::fromUtf8(c.error));
    } else {
        EXPECT_EQ(errors.count(), 0);
    }
}

const Qt::KeyboardModifiers kNone = Qt::NoModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyLineEditCaseTest,
    ::testing::Values(
        KeyCase{"UnknownKeyIgnored", Qt::Key_unknown, kCtrl, nullptr, nullptr},
        KeyCase{"ControlAlone", Qt::Key_Control, kCtrl, nullptr, kSpecial},
        KeyCase{"ShiftAlone", Qt::Key_Shift, Qt::ShiftModifier, nullptr, kSpecial},
        KeyCase{"AltAlone", Qt::Key_Alt, Qt::AltModifier, nullptr, kSpecial},
        KeyCase{"Space", Qt::Key_Space, kNone, nullptr, kSpecial},
        KeyCase{"Tab", Qt::Key_Tab, kNone, nullptr, kSpecial},
        KeyCase{"Return", Qt::Key_Return, kNone, nullptr, kSpecial},
        KeyCase{"Enter", Qt::Key_Enter, Qt::KeypadModifier, nullptr, kSpecial},
        KeyCase{"Escape", Qt::Key_Escape, kNone, nullptr, kSpecial},
        KeyCase{"CapsLock", Qt::Key_CapsLock, kNone, nullptr, kSpecial},
        KeyCase{"F1", Qt::Key_F1, kNone, nullptr, kSpecial},
        KeyCase{"CtrlF12", Qt::Key_F12, kCtrl, nullptr, kSpecial},
        KeyCase{"BareLetter", Qt::Key_A, kNone, nullptr, kBare},
        KeyCase{"BareDigit", Qt::Key_7, kNone, nullptr, kBare},
        KeyCase{"KeypadDigitIsStillBare", Qt::Key_7, Qt::KeypadModifier, nullptr, kBare},
        KeyCase{"ShiftA", Qt::Key_A, Qt::ShiftModifier, "Shift+A", nullptr},
        KeyCase{"CtrlAltZ", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+Z", nullptr},
        KeyCase{"CtrlShiftS", Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+S", nullptr},
        KeyCase{"CtrlDigit", Qt::Key_5, kCtrl, "Ctrl+5", nullptr},
        KeyCase{"BareF13", Qt::Key_F13, kNone, "F13", nullptr},
        KeyCase{"MetaIgnoredAsModifier", Qt::Key_B, Qt::ControlModifier | Qt::MetaModifier, "Ctrl+B", nullptr},
        KeyCase{"CtrlS", Qt::Key_S, kCtrl, nullptr, kReserved},
        KeyCase{"CtrlC", Qt::Key_C, kCtrl, nullptr, kReserved},
        KeyCase{"CtrlV", Qt::Key_V, kCtrl, nullptr, kReserved},
        KeyCase{"CtrlA", Qt::Key_A, kCtrl, nullptr, kReserved},
        KeyCase{"CtrlD", Qt::Key_D, kCtrl, nullptr, kReserved},
        KeyCase{"CtrlZ", Qt::Key_Z, kCtrl, nullptr, kReserved},
        KeyCase{"CtrlX", Qt::Key_X, kCtrl, nullptr, kReserved}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(KeyLineEditTest, BackspaceRemovesTheKeyAndARefusedKeyKeepsTheLastOne) {
    KeyLineEdit edit;
    QSignalSpy errors(&edit, &KeyLineEdit::sg_error);
    QKeyEvent accepted(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(&edit, &accepted);
    EXPECT_EQ(edit.text(), "Ctrl+Shift+Q");
    QKeyEvent refused(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::sendEvent(&edit, &refused);
    EXPECT_EQ(edit.text(), "Ctrl+Shift+Q");

    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(&edit, &backspace);
    EXPECT_EQ(edit.text(), "");
    ASSERT_EQ(errors.count(), 2);
    EXPECT_EQ(errors.at(1).at(0).toString(), QString::fromUtf8("快捷键已去除,请重新按键设置!"));
}

TEST(KeyLineEditTest, LeftClickSelectsTheWholeText) {
    KeyLineEdit edit;
    edit.setText("Alt+S");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&edit, &press);
    EXPECT_EQ(edit.selectedText(), "Alt+S");
}

}  // namespace
