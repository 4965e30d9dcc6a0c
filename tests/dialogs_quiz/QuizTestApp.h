// The one QApplication of these tests (on the test display), acting inside a
// dialog's modal loop, and answering the message box a dialog opens on top
// of itself.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "DialogTestApp.h"
#include "MessageBoxDialog.h"

namespace quiztest {

using dialogtest::App;
using dialogtest::ExecWith;
using dialogtest::kNotEnded;

// What a message box showed before it was answered.
struct SeenMessageBox {
    bool seen = false;
    QString text;
    int minimumWidth = 0;
    QWidget* parent = nullptr;
};

// Watches for the next message box to come up modally, records it and
// presses its OK button. Call before the action that opens it.
inline std::shared_ptr<SeenMessageBox> AnswerNextMessageBox()
{
    auto seen = std::make_shared<SeenMessageBox>();
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, seen, tries] {
        auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen->seen = true;
            seen->text = box->findChild<QLabel*>(QStringLiteral("label_msg"))->text();
            seen->minimumWidth = box->minimumWidth();
            seen->parent = box->parentWidget();
            box->findChild<QPushButton*>(QStringLiteral("pushButton_ok"))->click();
        }
        if (seen->seen || ++*tries > 200) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
    return seen;
}

// The message box modal over everything now, or null.
inline MessageBoxDialog* ModalMessageBox()
{
    auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
    return box && box->isVisible() ? box : nullptr;
}

// Lets events run until the watched message box was answered (or 3 s passed).
inline bool WaitAnswered(const SeenMessageBox& seen)
{
    QElapsedTimer timer;
    timer.start();
    while (!seen.seen && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return seen.seen;
}

}  // namespace quiztest
