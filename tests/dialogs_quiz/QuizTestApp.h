// The one QApplication of these tests (on the test display), acting inside a
// dialog's modal loop, and answering the message box a dialog opens on top
// of itself.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "MessageBoxDialog.h"

namespace quiztest {

inline QApplication* App()
{
    static int argc = 1;
    static char name[] = "dialogs_quiz_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Result ExecWith gives when the action did not end the dialog.
constexpr int kNotEnded = -100;

// Runs exec() with the action queued into the dialog's own modal loop. A
// dialog the action left open ends after a few seconds with kNotEnded, so a
// fault fails the test instead of hanging it.
inline int ExecWith(QDialog& dialog, std::function<void()> action, int giveUpMs = 5000)
{
    QTimer::singleShot(0, &dialog, std::move(action));
    QTimer::singleShot(giveUpMs, &dialog, [&dialog] {
        if (dialog.isVisible())
            dialog.done(kNotEnded);
    });
    return dialog.exec();
}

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

}  // namespace quiztest
