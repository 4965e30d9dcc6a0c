#include "BasicSettingWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "DisableWheel.h"
#include "MessageBoxDialog.h"
#include "QssManager.h"
#include "SettingDialogHost.h"
#include "SettingOptions.h"
#include "SettingsForm.h"
#include "SettingsResources.h"

namespace {

using settingsform::Named;

QLabel* RowLabel(const char* name, const QString& text)
{
    QLabel* label = Named(new QLabel(text), name);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QHBoxLayout* Row(const char* name, int spacing)
{
    QHBoxLayout* row = Named(new QHBoxLayout, name);
    if (spacing >= 0)
        row->setSpacing(spacing);
    return row;
}

template <typename Value>
void Fill(QComboBox* combo, const QList<QPair<QString, Value>>& options)
{
    for (const auto& option : options)
        combo->addItem(QIcon(), option.first, QVariant(option.second));
}

void SelectData(QComboBox* combo, int value)
{
    const int row = combo->findData(value);
    if (row >= 0)
        combo->setCurrentIndex(row);
}

}  // namespace

BasicSettingWidget::BasicSettingWidget(SettingDialogHost* host, QWidget* parent)
    : QWidget(parent), host_(host)
{
    BuildForm();
    QMetaObject::connectSlotsByName(this);

    setWindowFlags(Qt::FramelessWindowHint);
    SettingsResources::Use();
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/parts/basic-setting-widget.css"));

    if (host_)
        lineEdit_path_->setText(host_->SavePath());

    // 16 rather than 20 between the rows: with the window's frame and shadow
    // taken off, 20 left the last row cut by the page's bottom edge.
    findChild<QVBoxLayout*>(QStringLiteral("verticalLayout_2"))->setSpacing(static_cast<int>(16 * g_dpiScale));

    auto* wheelFilter = new DisableWheel(this);
    for (QComboBox* combo : {comboBox_audio_, comboBox_bitrate_, comboBox_render_, comboBox_capture_cursor_}) {
        combo->setView(new QListView(combo));
        combo->installEventFilter(wheelFilter);
    }
    pushButton_rate_tooltips_->setToolTip(
        tr("码率越大，画质越清晰，但可能会对视频流畅度有一定影响。\n高码率下请优先使用有线网络连接"));
    pushButton_audio_tooltips_->setToolTip(tr("开启后所有成员都可以听到声音。"));

    Fill(comboBox_bitrate_, SettingOptions::BitrateOptions());
    Fill(comboBox_audio_, SettingOptions::AudioSourceOptions());
    Fill(comboBox_render_, SettingOptions::RenderModeOptions());
    Fill(comboBox_capture_cursor_, SettingOptions::CaptureCursorOptions());

    LoadSettings();
}

void BasicSettingWidget::BuildForm()
{
    setObjectName(QStringLiteral("BasicSettingWidget"));
    resize(415, 388);
    setWindowTitle(tr("基本设置"));

    QWidget* background = settingsform::PageBackground(this);

    // The rows must fit above the tip without scrolling (the last one was cut
    // by the scroll area's edge): the tip sits close under them.
    auto* column = Named(new QVBoxLayout(background), "verticalLayout");
    column->setSpacing(10);
    column->setContentsMargins(0, 10, 0, 12);

    auto* scroll = Named(new QScrollArea(background), "scrollArea_basic_setting");
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scroll->setWidgetResizable(true);
    auto* contents = Named(new QWidget, "scrollAreaWidgetContents");
    contents->setGeometry(0, 0, 413, 324);
    auto* rows = Named(new QVBoxLayout(contents), "verticalLayout_2");
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 20, 0);

    auto* pathRow = Named(new QWidget(contents), "widget_setpath");
    auto* pathLayout = Named(new QHBoxLayout(pathRow), "horizontalLayout");
    const QMargins pathMargins = pathLayout->contentsMargins();
    pathLayout->setContentsMargins(pathMargins.left(), 0, pathMargins.right(), 0);
    auto* pathLabel = Named(new QLabel(tr("文件存储路径：")), "label_text");
    pathLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pathLayout->addWidget(pathLabel);
    lineEdit_path_ = Named(new QLineEdit, "lineEdit_path");
    lineEdit_path_->setReadOnly(true);
    pathLayout->addWidget(lineEdit_path_);
    pathLayout->addWidget(Named(new QPushButton, "pushButton_opendir"));
    rows->addWidget(pathRow);

    auto* audioRow = Row("horizontalLayout_8", 9);
    audioRow->addWidget(RowLabel("label_audio", tr("共享声音：")));
    comboBox_audio_ = Named(new QComboBox, "comboBox_audio");
    audioRow->addWidget(comboBox_audio_);
    pushButton_audio_tooltips_ = Named(new QPushButton, "pushButton_audio_tooltips");
    audioRow->addWidget(pushButton_audio_tooltips_);
    rows->addLayout(audioRow);

    auto* rateRow = Row("horizontalLayout_2", 9);
    rateRow->addWidget(RowLabel("label_bite_rate", tr("码率调整：")));
    comboBox_bitrate_ = Named(new QComboBox, "comboBox_bitrate");
    rateRow->addWidget(comboBox_bitrate_);
    pushButton_rate_tooltips_ = Named(new QPushButton, "pushButton_rate_tooltips");
    rateRow->addWidget(pushButton_rate_tooltips_);
    rows->addLayout(rateRow);

    auto* renderRow = Row("horizontalLayout_7", 9);
    renderRow->addWidget(RowLabel("label_render", tr("渲染模式：")));
    comboBox_render_ = Named(new QComboBox, "comboBox_render");
    renderRow->addWidget(comboBox_render_);
    renderRow->addWidget(Named(new QWidget, "widget_render_space"));
    rows->addLayout(renderRow);

    auto* cursorRow = Row("horizontalLayout_3", 9);
    cursorRow->addWidget(RowLabel("label_capture_cursor", tr("是否抓取光标：")));
    comboBox_capture_cursor_ = Named(new QComboBox, "comboBox_capture_cursor");
    cursorRow->addWidget(comboBox_capture_cursor_);
    cursorRow->addWidget(Named(new QWidget, "widget_capture_cursor_space"));
    rows->addLayout(cursorRow);

    rows->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    scroll->setWidget(contents);
    column->addWidget(scroll);

    auto* tip = Named(new QLabel(tr("注意：修改设置选项后，下次共享生效"), background), "label_restart_meeting_tip");
    tip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(tip);
}

void BasicSettingWidget::LoadSettings()
{
    if (!host_)
        return;
    SelectData(comboBox_bitrate_, host_->Bitrate());
    SelectData(comboBox_audio_, host_->AudioSourceIndex());
    comboBox_render_->setCurrentIndex(host_->UseOpenGL() ? 1 : 0);
    comboBox_capture_cursor_->setCurrentIndex(host_->CaptureCursor() ? 0 : 1);
}

void BasicSettingWidget::on_pushButton_opendir_clicked()
{
    if (!host_)
        return;
    // The chooser runs its own event loop; the page may go away meanwhile.
    QPointer<BasicSettingWidget> self(this);
    QFileDialog chooser(window(), QString(), QString(), QString());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setDirectory(host_->SavePath());
    if (chooser.exec() != QDialog::Accepted || !self)
        return;
    const QList<QUrl> urls = chooser.selectedUrls();
    if (urls.isEmpty())
        return;
    const QString folder = urls.first().toLocalFile();
    // A chosen entry that is not a local folder would leave the program
    // saving into a path that does not exist.
    if (folder.isEmpty())
        return;
    host_->SetSavePath(folder);
    lineEdit_path_->setText(folder);
}

void BasicSettingWidget::on_comboBox_bitrate_activated(int row)
{
    if (host_ && row >= 0)
        host_->SetBitrate(comboBox_bitrate_->itemData(row).toInt());
}

void BasicSettingWidget::on_comboBox_audio_activated(int row)
{
    if (host_ && row >= 0)
        host_->SetAudioSourceIndex(comboBox_audio_->itemData(row).toInt());
}

void BasicSettingWidget::on_comboBox_render_activated(int row)
{
    if (!host_)
        return;
    const bool useOpenGL = row == 1;
    if (useOpenGL != host_->UseOpenGL()) {
        MessageBoxDialog notice(window());
        notice.SetMessage(tr("重启软件生效"));
        notice.SetButtons(1, tr("确定"), QString());
        notice.setMinimumWidth(static_cast<int>(240 * g_dpiScale));
        notice.exec();
    }
    host_->SetUseOpenGL(useOpenGL);
}

void BasicSettingWidget::on_comboBox_capture_cursor_activated(int row)
{
    if (host_)
        host_->SetCaptureCursor(row == 0);
}

void BasicSettingWidget::on_pushButton_rate_tooltips_clicked()
{
    ShowToolTipAtCursor(pushButton_rate_tooltips_);
}

void BasicSettingWidget::on_pushButton_audio_tooltips_clicked()
{
    ShowToolTipAtCursor(pushButton_audio_tooltips_);
}

void BasicSettingWidget::ShowToolTipAtCursor(QPushButton* button)
{
    QApplication::postEvent(button, new QHelpEvent(QEvent::ToolTip, QPoint(0, 0), QCursor::pos()));
}
