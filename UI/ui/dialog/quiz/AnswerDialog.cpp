#include "AnswerDialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "DialogChrome.h"
#include "QssManager.h"
#include "SubmittedNotice.h"

AnswerDialog::AnswerDialog(QWidget* parent) : QDialog(parent)
{
}

AnswerDialog::~AnswerDialog() = default;

QString AnswerDialog::GetAnswer() const
{
    return answer_;
}

void AnswerDialog::SubmitAnswer(const QString& missingMessage)
{
    if (!answer_.isEmpty()) {
        // Shown before the dialog goes, so the member sees the answer taken
        // where the question was.
        if (isVisible())
            SubmittedNotice::ShowAt(parentWidget(), frameGeometry());
        accept();
        return;
    }
    notice_.Show(parentWidget(), missingMessage);
}

void AnswerDialog::FinishConstruction(const QSize& designSize, QWidget* titleBar, QWidget* closeButton)
{
    setFixedSize(designSize * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    titleBar->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {closeButton}, titleHeight);
    DialogChrome::MakeFrameless(this);
}

QRect AnswerDialog::DockedGeometry(const QRect& picture, const QSize& dialog, const QRect& screen, int margin)
{
    QRect placed(QPoint(0, 0), dialog);
    placed.moveLeft(picture.center().x() - dialog.width() / 2);
    placed.moveBottom(picture.bottom() - margin);
    placed.moveTop(std::max(placed.top(), picture.center().y() + margin));
    if (screen.isValid()) {
        placed.moveLeft(std::max(screen.left(), std::min(placed.left(), screen.right() + 1 - dialog.width())));
        placed.moveTop(std::max(screen.top(), std::min(placed.top(), screen.bottom() + 1 - dialog.height())));
    }
    return placed;
}

void AnswerDialog::DockOver(QWidget* picture)
{
    for (QObject* watched : {static_cast<QObject*>(picture_.data()), static_cast<QObject*>(pictureWindow_.data())})
        if (watched)
            watched->removeEventFilter(this);
    picture_ = picture;
    pictureWindow_ = picture ? picture->window() : nullptr;
    if (!picture)
        return;
    picture->installEventFilter(this);
    if (pictureWindow_ != picture)
        pictureWindow_->installEventFilter(this);
    FollowPicture();
}

void AnswerDialog::FollowPicture()
{
    if (!picture_ || !picture_->isVisible())
        return;
    const QRect picture(picture_->mapToGlobal(QPoint(0, 0)), picture_->size());
    QScreen* screen = pictureWindow_ && pictureWindow_->windowHandle() ? pictureWindow_->windowHandle()->screen()
                                                                        : QGuiApplication::screenAt(picture.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Placed by hand, the dialog is neither centred by the chrome nor moved by Qt.
    move(DockedGeometry(picture, size(), area, static_cast<int>(12 * g_dpiScale)).topLeft());
}

bool AnswerDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == picture_ || watched == pictureWindow_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            FollowPicture();
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AnswerDialog::showEvent(QShowEvent* event)
{
    SubmittedNotice::Dismiss();
    QDialog::showEvent(event);
    FollowPicture();
}
