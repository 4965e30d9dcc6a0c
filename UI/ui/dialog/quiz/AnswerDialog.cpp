#include "AnswerDialog.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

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

void AnswerDialog::SetQuestion(const QString& text)
{
    // Every answer dialog says what to do ("请选择答案") in label_text, right above its
    // choices: the question goes above that.
    auto* prompt = findChild<QLabel*>(QStringLiteral("label_text"));
    auto* column = prompt && prompt->parentWidget() ? prompt->parentWidget()->layout() : nullptr;
    QBoxLayout* box = nullptr;
    int index = -1;
    if (column) {
        QList<QLayout*> layouts = column->findChildren<QLayout*>();
        layouts.prepend(column);
        for (QLayout* layout : layouts) {
            auto* candidate = qobject_cast<QBoxLayout*>(layout);
            if (candidate && (index = candidate->indexOf(prompt)) >= 0) {
                box = candidate;
                break;
            }
        }
    }
    const QSize design = designSize_ * g_dpiScale;
    if (!box || (text.isEmpty() && !question_)) {
        setFixedSize(design);
        return;
    }
    if (!question_) {
        question_ = new QLabel(this);
        question_->setObjectName(QStringLiteral("label_question"));
        question_->setTextFormat(Qt::PlainText);
        question_->setWordWrap(true);
        question_->setTextInteractionFlags(Qt::NoTextInteraction);
        box->insertWidget(index, question_);
    }
    question_->setText(text);
    question_->setVisible(!text.isEmpty());
    // The fixed size grows by the wrapped lines at the width the layout gives them (and
    // the spacing above the prompt).
    setFixedSize(design);
    int extra = 0;
    if (!text.isEmpty()) {
        ensurePolished();
        question_->ensurePolished();
        layout()->activate();
        extra = question_->heightForWidth(question_->width()) + std::max(0, box->spacing());
    }
    setFixedSize(design.width(), design.height() + extra);
}

QString AnswerDialog::Question() const
{
    return question_ ? question_->text() : QString();
}

void AnswerDialog::FinishConstruction(const QSize& designSize, QWidget* titleBar, QWidget* closeButton)
{
    designSize_ = designSize;
    setFixedSize(designSize * g_dpiScale);
    const int titleHeight = static_cast<int>(36 * g_dpiScale);
    titleBar->setFixedHeight(titleHeight);
    DialogChrome::SetHeader(this, {closeButton}, titleHeight);
    DialogChrome::MakeFrameless(this);
}

QRect AnswerDialog::FittedPicture(const QRect& area, const QSize& picture)
{
    if (picture.isEmpty() || area.isEmpty())
        return area;
    const QSize fitted = picture.scaled(area.size(), Qt::KeepAspectRatio);
    QRect placed(QPoint(0, 0), fitted);
    placed.moveCenter(area.center());
    return placed;
}

QRect AnswerDialog::DockedGeometry(const QRect& picture, const QSize& dialog, const QRect& screen, int margin)
{
    const auto covered = [&](const QRect& placed) {
        const QRect both = placed.intersected(picture);
        return both.isEmpty() ? 0LL : static_cast<long long>(both.width()) * both.height();
    };
    // On the screen, pushed in from an edge it crosses.
    const auto within = [&](QRect placed, int gap) {
        QRect room = screen;
        if (dialog.width() + 2 * gap <= screen.width())
            room.adjust(gap, 0, -gap, 0);
        if (dialog.height() + 2 * gap <= screen.height())
            room.adjust(0, gap, 0, -gap);
        placed.moveLeft(std::max(room.left(), std::min(placed.left(), room.right() + 1 - dialog.width())));
        placed.moveTop(std::max(room.top(), std::min(placed.top(), room.bottom() + 1 - dialog.height())));
        return placed;
    };
    // margin from the screen's edges where the dialog fits between them, unless keeping
    // it would cover more of the picture than the screen's very edge does.
    const auto onScreen = [&](const QRect& placed) {
        if (!screen.isValid())
            return placed;
        const QRect spaced = within(placed, margin);
        const QRect flush = within(placed, 0);
        return covered(flush) < covered(spaced) ? flush : spaced;
    };
    // Along an edge: centred on it, then flush with its start, then with its end.
    const auto along = [](int start, int length, int size) {
        return std::vector<int>{start + (length - size) / 2, start, start + length - size};
    };
    std::vector<QRect> places;
    for (int x : along(picture.left(), picture.width(), dialog.width()))
        places.emplace_back(QPoint(x, picture.bottom() + 1), dialog);
    for (int y : along(picture.top(), picture.height(), dialog.height()))
        places.emplace_back(QPoint(picture.right() + 1, y), dialog);
    for (int y : along(picture.top(), picture.height(), dialog.height()))
        places.emplace_back(QPoint(picture.left() - dialog.width(), y), dialog);
    for (int x : along(picture.left(), picture.width(), dialog.width()))
        places.emplace_back(QPoint(x, picture.top() - dialog.height()), dialog);
    // Beyond two edges at once: the screen's corners, where the least of all is covered
    // when nothing else is less.
    for (int y : {picture.bottom() + 1, picture.top() - dialog.height()})
        for (int x : {picture.right() + 1, picture.left() - dialog.width()})
            places.emplace_back(QPoint(x, y), dialog);
    QRect best;
    long long least = -1;
    for (const QRect& place : places) {
        const QRect placed = onScreen(place);
        const long long cover = covered(placed);
        if (least < 0 || cover < least) {
            least = cover;
            best = placed;
        }
    }
    return best;
}

void AnswerDialog::DockOver(PictureSource source)
{
    source_ = std::move(source);
    if (!follow_) {
        follow_ = new QTimer(this);
        follow_->setInterval(250);
        connect(follow_, &QTimer::timeout, this, &AnswerDialog::FollowPicture);
    }
    if (isVisible())
        follow_->start();
    FollowPicture();
}

void AnswerDialog::WatchPicture()
{
    QWidget* picture = source_.widget ? source_.widget() : nullptr;
    QWidget* window = picture ? picture->window() : nullptr;
    if (picture == picture_ && window == pictureWindow_)
        return;
    for (QObject* watched : {static_cast<QObject*>(picture_.data()), static_cast<QObject*>(pictureWindow_.data())})
        if (watched)
            watched->removeEventFilter(this);
    picture_ = picture;
    pictureWindow_ = window;
    if (picture_)
        picture_->installEventFilter(this);
    if (pictureWindow_ && pictureWindow_ != picture_)
        pictureWindow_->installEventFilter(this);
}

void AnswerDialog::FollowPicture()
{
    WatchPicture();
    if (!picture_ || !picture_->isVisible())
        return;
    const QRect area(picture_->mapToGlobal(QPoint(0, 0)), picture_->size());
    const QRect picture = FittedPicture(area, source_.size ? source_.size() : QSize());
    QScreen* screen = pictureWindow_ && pictureWindow_->windowHandle() ? pictureWindow_->windowHandle()->screen()
                                                                        : QGuiApplication::screenAt(area.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Placed by hand, the dialog is neither centred by the chrome nor moved by Qt.
    const QPoint place = DockedGeometry(picture, size(), available, static_cast<int>(12 * g_dpiScale)).topLeft();
    if (pos() != place)
        move(place);
}

bool AnswerDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == picture_ || watched == pictureWindow_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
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
    if (follow_)
        follow_->start();
    FollowPicture();
}

void AnswerDialog::hideEvent(QHideEvent* event)
{
    if (follow_)
        follow_->stop();
    QDialog::hideEvent(event);
}
