/*
 * Runs a small notice frame over the anchor's top left corner that is always in one of four modes.
 * Each public Show method sets its texts first and then calls SetMode. SetMode alone decides which
 * parts are visible, stops the timers that do not belong to the new mode, restyles the frame
 * through its "saved" and "stopped" properties, and resizes, places and raises it. tick_ refreshes
 * the running time while recording, savedTimeout_ ends the saved notice, and the event filter on
 * the anchor keeps the frame in place.
 */
#include "RecordingStatus.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

#include "QssManager.h"

namespace {

// Truncates after scaling: 18 at a scale of 1.5 gives 27.
int Scaled(int length) { return static_cast<int>(length * g_dpiScale); }

// The name and the folder as far as they fit; the folder is what the button opens.
constexpr int kNameWidth = 260;
// Both widths are design lengths, scaled before eliding.
constexpr int kFolderWidth = 360;

// Hours are not wrapped: 3725 gives "01:02:05", and 100 hours gives "100:00:00", since 2 is only
// the minimum field width.
QString Clock(qint64 seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

RecordingStatus::RecordingStatus(QWidget* anchor, QWidget* parent)
    : QFrame(parent),
      anchor_(anchor),
      dot_(new QLabel(QStringLiteral("●"), this)),
      time_(new QLabel(this)),
      spaceLow_(new QLabel(this)),
      savedIcon_(new QLabel(this)),
      stoppedIcon_(new QLabel(this)),
      savedTitle_(new QLabel(tr("录制已保存"), this)),
      stoppedTitle_(new QLabel(this)),
      savedName_(new QLabel(this)),
      savedLength_(new QLabel(this)),
      folder_(new QLabel(this)),
      openFolder_(new QPushButton(tr("打开文件夹"), this)),
      close_(new QPushButton(QStringLiteral("×"), this))
{
    setObjectName(QStringLiteral("frame_record_status"));
    dot_->setObjectName(QStringLiteral("label_record_dot"));
    time_->setObjectName(QStringLiteral("label_record_time"));
    spaceLow_->setObjectName(QStringLiteral("label_record_space"));
    savedIcon_->setObjectName(QStringLiteral("label_record_saved_icon"));
    stoppedIcon_->setObjectName(QStringLiteral("label_record_stopped_icon"));
    savedTitle_->setObjectName(QStringLiteral("label_record_saved"));
    stoppedTitle_->setObjectName(QStringLiteral("label_record_stopped"));
    savedName_->setObjectName(QStringLiteral("label_record_file"));
    savedLength_->setObjectName(QStringLiteral("label_record_length"));
    folder_->setObjectName(QStringLiteral("label_record_folder"));
    openFolder_->setObjectName(QStringLiteral("pushButton_record_folder"));
    close_->setObjectName(QStringLiteral("pushButton_record_status_close"));
    // Plain text, so a file or folder name containing markup is shown literally.
    for (QLabel* label : {dot_, time_, spaceLow_, savedTitle_, stoppedTitle_, savedName_, savedLength_, folder_})
        label->setTextFormat(Qt::PlainText);
    savedIcon_->setPixmap(QPixmap(QStringLiteral(":/image/view-widget/record_saved.png")));
    stoppedIcon_->setPixmap(QPixmap(QStringLiteral(":/image/view-widget/record_stopped.png")));
    for (QLabel* icon : {savedIcon_, stoppedIcon_}) {
        icon->setScaledContents(true);
        // A fixed scaled size with scaled contents makes the pictures follow the display scale.
        icon->setFixedSize(Scaled(18), Scaled(18));
    }
    for (QPushButton* button : {openFolder_, close_}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
    }
    close_->setToolTip(tr("关闭"));

    // The notice's text: its title (with the file's name once saved), then what was
    // saved of a recording cut short, then the folder.
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(Scaled(8));
    for (QLabel* label : {savedTitle_, stoppedTitle_, savedName_})
        titleRow->addWidget(label, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(Scaled(2));
    text->addLayout(titleRow);
    text->addWidget(savedLength_);
    text->addWidget(folder_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Scaled(12), Scaled(6), Scaled(8), Scaled(6));
    row->setSpacing(Scaled(8));
    // Every part of every mode sits in the same row; SetMode hides the ones that do not belong to
    // the current mode.
    for (QWidget* widget : std::initializer_list<QWidget*>{dot_, time_, spaceLow_, savedIcon_, stoppedIcon_})
        row->addWidget(widget, 0, Qt::AlignVCenter);
    row->addLayout(text);
    row->addSpacing(Scaled(4));
    row->addWidget(openFolder_, 0, Qt::AlignVCenter);
    row->addWidget(close_, 0, Qt::AlignVCenter);

    connect(&tick_, &QTimer::timeout, this, &RecordingStatus::UpdateElapsed);
    // A quarter second keeps the shown seconds at most that far behind the real clock.
    tick_.setInterval(250);
    savedTimeout_.setSingleShot(true);
    connect(&savedTimeout_, &QTimer::timeout, this, &RecordingStatus::Clear);
    connect(openFolder_, &QPushButton::clicked, this, &RecordingStatus::OpenFolder);
    connect(close_, &QPushButton::clicked, this, &RecordingStatus::Clear);
    anchor_->installEventFilter(this);
    // Starts hidden, with both timers stopped.
    SetMode(Mode::kHidden);
}

void RecordingStatus::ShowRecording(bool hasSound)
{
    hasSound_ = hasSound;
    time_->setToolTip(hasSound ? tr("录制的文件有声音") : tr("录制的文件没有声音：共享不含声音，录制也未选声音"));
    elapsed_.start();
    // Clearing the path keeps the open button from opening an earlier recording's folder.
    savedPath_.clear();
    // A warning left from the previous recording would otherwise be shown again.
    spaceLow_->clear();
    // The text is set before SetMode so that adjustSize measures the real width.
    UpdateElapsed();
    SetMode(Mode::kRecording);
    tick_.start();
}

void RecordingStatus::ShowSpaceLow(qint64 secondsLeft)
{
    if (mode_ != Mode::kRecording)
        return;
    // Minutes are rounded down: 59 s gives the "less than 1 minute" text, and 150 s gives 2.
    spaceLow_->setText(secondsLeft < 60 ? tr("磁盘空间仅够再录制不到 1 分钟")
                                        : tr("磁盘空间仅够再录制约 %1 分钟").arg(secondsLeft / 60));
    // SetMode runs again to show the now non-empty warning and to grow the frame for it.
    SetMode(Mode::kRecording);
}

void RecordingStatus::EndRecording()
{
    // A saved or stopped notice that is already up is left alone.
    if (mode_ == Mode::kRecording)
        SetMode(Mode::kHidden);
}

void RecordingStatus::ShowFile(const QString& path)
{
    savedPath_ = path;
    const QFileInfo file(path);
    // Eliding in the middle keeps both the start of the name and its extension.
    savedName_->setText(savedName_->fontMetrics().elidedText(file.fileName(), Qt::ElideMiddle, Scaled(kNameWidth)));
    // Tool-tips take rich text when it looks like it: a name with "&" or "<b>" in it
    // is shown as it stands only as rich text of its own.
    savedName_->setToolTip(Qt::convertFromPlainText(QDir::toNativeSeparators(path), Qt::WhiteSpacePre));
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    folder_->setText(folder_->fontMetrics().elidedText(tr("位置：%1").arg(folder), Qt::ElideMiddle,
                                                       Scaled(kFolderWidth)));
    folder_->setToolTip(Qt::convertFromPlainText(folder, Qt::WhiteSpacePre));
}

void RecordingStatus::ShowSaved(const QString& path)
{
    ShowFile(path);
    SetMode(Mode::kSaved);
    // Restarting the timer gives each new saved notice the full kSavedShownMs before Clear hides
    // it.
    savedTimeout_.start(kSavedShownMs);
}

void RecordingStatus::ShowStopped(const QString& reason, const QString& path, qint64 savedMs)
{
    stoppedTitle_->setText(reason);
    if (path.isEmpty()) {
        // An empty path makes SetMode hide the folder line and the open button.
        savedPath_.clear();
        savedLength_->setText(tr("录制文件已不在保存文件夹中"));
        savedLength_->setToolTip(QString());
    } else {
        ShowFile(path);
        // Reuses the name already elided by ShowFile; 754000 ms shows as "00:12:34".
        savedLength_->setText(tr("已保存 %1 的录制：%2").arg(Clock(savedMs / 1000), savedName_->text()));
        savedLength_->setToolTip(savedName_->toolTip());
    }
    SetMode(Mode::kStopped);
}

void RecordingStatus::Clear()
{
    savedPath_.clear();
    SetMode(Mode::kHidden);
}

void RecordingStatus::SetMode(Mode mode)
{
    mode_ = mode;
    // Stopping the timers here means no tick or timeout fires in another mode; for example,
    // closing a saved notice cancels its timeout.
    if (mode != Mode::kRecording)
        tick_.stop();
    if (mode != Mode::kSaved)
        savedTimeout_.stop();
    const bool recording = mode == Mode::kRecording;
    const bool saved = mode == Mode::kSaved;
    const bool stopped = mode == Mode::kStopped;
    dot_->setVisible(recording);
    time_->setVisible(recording);
    spaceLow_->setVisible(recording && !spaceLow_->text().isEmpty());
    for (QWidget* widget : std::initializer_list<QWidget*>{savedIcon_, savedTitle_, savedName_})
        widget->setVisible(saved);
    for (QWidget* widget : std::initializer_list<QWidget*>{stoppedIcon_, stoppedTitle_, savedLength_})
        widget->setVisible(stopped);
    folder_->setVisible(saved || (stopped && !savedPath_.isEmpty()));
    openFolder_->setVisible(saved || (stopped && !savedPath_.isEmpty()));
    close_->setVisible(saved || stopped);
    setProperty("saved", QVariant(saved));
    setProperty("stopped", QVariant(stopped));
    // Qt does not re-apply property-based style sheet rules on its own, so the style is removed
    // and applied again.
    style()->unpolish(this);
    style()->polish(this);
    setVisible(mode != Mode::kHidden);
    if (isVisible()) {
        // The content changed, so the frame is resized, moved back to the anchor, and raised above
        // its sibling video widgets.
        adjustSize();
        Place();
        raise();
    }
}

void RecordingStatus::UpdateElapsed()
{
    // Shows 0 while the clock has not been started.
    const qint64 seconds = elapsed_.isValid() ? elapsed_.elapsed() / 1000 : 0;
    time_->setText(tr("录制中 · %1 %2").arg(hasSound_ ? tr("有声音") : tr("无声音"), Clock(seconds)));
    // Ten hours take a wider text.
    if (isVisible() && sizeHint().width() > width())
        adjustSize();
}

void RecordingStatus::Place()
{
    // The anchor may be nested deeper than this frame, so its origin is mapped into the shared
    // parent's coordinates.
    const QPoint corner = anchor_->mapTo(parentWidget(), QPoint(0, 0));
    move(corner + QPoint(Scaled(12), Scaled(12)));
}

bool RecordingStatus::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == anchor_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                               event->type() == QEvent::Show))
        Place();
    // The event is only watched; it is passed on, never consumed.
    return QFrame::eventFilter(watched, event);
}

void RecordingStatus::OpenFolder()
{
    // A stopped notice whose file is gone leaves the path empty, so there is nothing to open.
    if (savedPath_.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(savedPath_).absolutePath()));
}
