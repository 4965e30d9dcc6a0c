/*
 * Builds the close question as a small window: a title, a plain-text explanation and a row of
 * three buttons, each tied to one Answer value. ask sizes the window and centres it on the given
 * screen rectangle. A button click or Escape goes through answer, which closes the window and then
 * emits answered, and does so only the first time. WA_DeleteOnClose makes the closed window delete
 * itself.
 */
#include "CloseBoardQuestion.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppStyle.h"
#include "OverlayWindow.h"

CloseBoardQuestion::CloseBoardQuestion(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("closeBoardQuestion"));
    setWindowTitle(tr("关闭画板"));
    // Above the board like every window of the whiteboard, and Esc works at once.
    OverlayWindow::Prepare(this, Qt::Tool, true);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_DeleteOnClose);

    const double f = dpiScaleFactor();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(qRound(24 * f), qRound(20 * f), qRound(24 * f), qRound(20 * f));
    column->setSpacing(qRound(16 * f));
    auto* title = new QLabel(tr("关闭画板"), this);
    title->setObjectName(QStringLiteral("label_close_title"));
    column->addWidget(title);
    auto* text = new QLabel(tr("画板上还有绘制的内容。\n保留：内容留到下次打开画板时；\n清除：内容将被丢弃。"), this);
    text->setObjectName(QStringLiteral("label_close_text"));
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text);

    auto* row = new QHBoxLayout;
    row->setSpacing(qRound(12 * f));
    row->addStretch();
    // Each entry pairs an object name for the style sheet, a label, and the answer its click
    // sends; they appear left to right after the stretch.
    const struct {
        const char* name;
        QString text;
        int answer;
    } buttons[] = {
        {"pushButton_keep", tr("保留并关闭"), kKeep},
        {"pushButton_discard", tr("清除并关闭"), kDiscard},
        {"pushButton_cancel", tr("取消"), kCancel},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.text, this);
        button->setObjectName(QLatin1String(b.name));
        button->setCursor(Qt::PointingHandCursor);
        // Without focus no button can be triggered from the keyboard, so only a click or Escape
        // gives an answer.
        button->setFocusPolicy(Qt::NoFocus);
        const int answer = b.answer;
        connect(button, &QPushButton::clicked, this, [this, answer] { this->answer(answer); });
        row->addWidget(button);
    }
    column->addLayout(row);
}

void CloseBoardQuestion::ask(const QRect& screen) {
    adjustSize();
    // expandedTo keeps the window at least its minimum size hint when the size hint is smaller.
    QRect placed(QPoint(0, 0), sizeHint().expandedTo(minimumSizeHint()));
    placed.moveCenter(screen.center());
    setGeometry(placed);
    show();
    raise();
}

void CloseBoardQuestion::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        answer(kCancel);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CloseBoardQuestion::answer(int answer) {
    if (m_answered)
        return;
    // The flag is set before close, so a click that arrives during closing cannot emit a second
    // answer; answered comes after close, so receivers already find the window closed.
    m_answered = true;
    close();
    emit answered(answer);
}
