#include "KeyLineEdit.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>

namespace {

bool IsSpecialKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Tab:
    case Qt::Key_Space:
    case Qt::Key_CapsLock:
    case Qt::Key_Escape:
        return true;
    default:
        return key >= Qt::Key_F1 && key <= Qt::Key_F12;
    }
}

// Editing shortcuts every program relies on; taking them as global hot keys
// would break copy, paste, save and undo everywhere.
bool IsReservedShortcut(const QString& portableText) {
    static const char* const kReserved[] = {"CTRL+S", "CTRL+C", "CTRL+V", "CTRL+A",
                                            "CTRL+D", "CTRL+Z", "CTRL+X"};
    for (const char* reserved : kReserved) {
        if (portableText.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

KeyLineEdit::KeyLineEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setText(QStringLiteral("按下键盘设置"));
}

void KeyLineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        selectAll();
}

void KeyLineEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_unknown)
        return;
    if (IsSpecialKey(key)) {
        emit sg_error(QStringLiteral("特殊按键不可设置!"));
        return;
    }
    if (key == Qt::Key_Backspace) {
        clear();
        emit sg_error(QStringLiteral("快捷键已去除,请重新按键设置!"));
        return;
    }
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool plainCharacter = (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z);
    if (plainCharacter && held == Qt::NoModifier) {
        emit sg_error(QStringLiteral("快捷键不支持单独数字或者字母!"));
        return;
    }
    const QString text = QKeySequence(key | int(held)).toString(QKeySequence::PortableText);
    if (IsReservedShortcut(text)) {
        emit sg_error(QStringLiteral("常用快捷键禁用!"));
        return;
    }
    setText(text);
    // Losing the focus ends the edit, so the owner hears of the key at once.
    clearFocus();
}
