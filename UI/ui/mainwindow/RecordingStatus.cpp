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
#include <QUrl>
#include <QVariant>

#include "QssManager.h"

namespace {

int Scaled(int length) { return static_cast<int>(length * g_dpiScale); }

// The name as far as it fits; the folder is what the button opens.
constexpr int kNameWidth = 260;

}  // namespace

RecordingStatus::RecordingStatus(QWidget* anchor, QWidget* parent)
    : QFrame(parent),
      anchor_(anchor),
      dot_(new QLabel(QStringLiteral("●"), this)),
      time_(new QLabel(this)),
      savedIcon_(new QLabel(this)),
      savedTitle_(new QLabel(tr("录制已保存"), this)),
      savedName_(new QLabel(this)),
      openFolder_(new QPushButton(tr("打开文件夹"), this)),
      close_(new QPushButton(QStringLiteral("×"), this))
{
    setObjectName(QStringLiteral("frame_record_status"));
    dot_->setObjectName(QStringLiteral("label_record_dot"));
    time_->setObjectName(QStringLiteral("label_record_time"));
    savedIcon_->setObjectName(QStringLiteral("label_record_saved_icon"));
    savedTitle_->setObjectName(QStringLiteral("label_record_saved"));
    savedName_->setObjectName(QStringLiteral("label_record_file"));
    openFolder_->setObjectName(QStringLiteral("pushButton_record_folder"));
    close_->setObjectName(QStringLiteral("pushButton_record_status_close"));
    for (QLabel* label : {dot_, time_, savedTitle_, savedName_})
        label->setTextFormat(Qt::PlainText);
    savedIcon_->setPixmap(QPixmap(QStringLiteral(":/image/view-widget/record_saved.png")));
    savedIcon_->setScaledContents(true);
    savedIcon_->setFixedSize(Scaled(18), Scaled(18));
    for (QPushButton* button : {openFolder_, close_}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
    }
    close_->setToolTip(tr("关闭"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Scaled(12), Scaled(6), Scaled(8), Scaled(6));
    row->setSpacing(Scaled(8));
    for (QWidget* widget : std::initializer_list<QWidget*>{dot_, time_, savedIcon_, savedTitle_, savedName_,
                                                           openFolder_, close_})
        row->addWidget(widget, 0, Qt::AlignVCenter);

    connect(&tick_, &QTimer::timeout, this, &RecordingStatus::UpdateElapsed);
    tick_.setInterval(250);
    savedTimeout_.setSingleShot(true);
    connect(&savedTimeout_, &QTimer::timeout, this, &RecordingStatus::Clear);
    connect(openFolder_, &QPushButton::clicked, this, &RecordingStatus::OpenFolder);
    connect(close_, &QPushButton::clicked, this, &RecordingStatus::Clear);
    anchor_->installEventFilter(this);
    SetMode(Mode::kHidden);
}

void RecordingStatus::ShowRecording()
{
    elapsed_.start();
    savedPath_.clear();
    UpdateElapsed();
    SetMode(Mode::kRecording);
    tick_.start();
}

void RecordingStatus::EndRecording()
{
    if (mode_ == Mode::kRecording)
        SetMode(Mode::kHidden);
}

void RecordingStatus::ShowSaved(const QString& path)
{
    savedPath_ = path;
    const QString name = QFileInfo(path).fileName();
    savedName_->setText(savedName_->fontMetrics().elidedText(name, Qt::ElideMiddle, Scaled(kNameWidth)));
    savedName_->setToolTip(QDir::toNativeSeparators(path).toHtmlEscaped());
    SetMode(Mode::kSaved);
    savedTimeout_.start(kSavedShownMs);
}

void RecordingStatus::Clear()
{
    savedPath_.clear();
    SetMode(Mode::kHidden);
}

void RecordingStatus::SetMode(Mode mode)
{
    mode_ = mode;
    if (mode != Mode::kRecording)
        tick_.stop();
    if (mode != Mode::kSaved)
        savedTimeout_.stop();
    const bool recording = mode == Mode::kRecording;
    const bool saved = mode == Mode::kSaved;
    dot_->setVisible(recording);
    time_->setVisible(recording);
    for (QWidget* widget : std::initializer_list<QWidget*>{savedIcon_, savedTitle_, savedName_, openFolder_, close_})
        widget->setVisible(saved);
    setProperty("saved", QVariant(saved));
    style()->unpolish(this);
    style()->polish(this);
    setVisible(mode != Mode::kHidden);
    if (isVisible()) {
        adjustSize();
        Place();
        raise();
    }
}

void RecordingStatus::UpdateElapsed()
{
    const qint64 seconds = elapsed_.isValid() ? elapsed_.elapsed() / 1000 : 0;
    time_->setText(tr("录制中 %1:%2:%3")
                       .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    // Ten hours take a wider text.
    if (isVisible() && sizeHint().width() > width())
        adjustSize();
}

void RecordingStatus::Place()
{
    const QPoint corner = anchor_->mapTo(parentWidget(), QPoint(0, 0));
    move(corner + QPoint(Scaled(12), Scaled(12)));
}

bool RecordingStatus::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == anchor_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                               event->type() == QEvent::Show))
        Place();
    return QFrame::eventFilter(watched, event);
}

void RecordingStatus::OpenFolder()
{
    if (savedPath_.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(savedPath_).absolutePath()));
}
