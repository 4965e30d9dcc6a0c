#include "SettingDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "AboutUsWidget.h"
#include "BasicSettingWidget.h"
#include "DialogChrome.h"
#include "QssManager.h"
#include "SettingOptions.h"
#include "SettingsForm.h"
#include "SettingsResources.h"

namespace {

using settingsform::Named;

enum PageRow { kBasicRow = 0, kAboutRow = 1 };

}  // namespace

SettingDialog::SettingDialog(SettingDialogHost* host, QWidget* parent) : QDialog(parent)
{
    BuildForm(host);
    QMetaObject::connectSlotsByName(this);
    stackedWidget_->setCurrentIndex(0);

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    SettingsResources::Use();
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/dialog/setting-dialog.css"));

    const QMap<int, QString>& pages = SettingOptions::SettingsPages();
    for (auto it = pages.cbegin(); it != pages.cend(); ++it)
        listWidget_setting_->addItem(tr(it.value().toUtf8().constData()));
    listWidget_setting_->setCurrentRow(kBasicRow);
    stackedWidget_->setCurrentWidget(widget_basic_setting_);
    for (int row = 0; row < listWidget_setting_->count(); ++row) {
        QListWidgetItem* item = listWidget_setting_->item(row);
        QFont font = item->font();
        font.setPointSize(11);
        font.setWeight(QFont::Normal);
        item->setFont(font);
        item->setTextAlignment(Qt::AlignCenter);
    }

    setFixedSize(QSize(544, 370) * g_dpiScale);
    const int titleHeight = static_cast<int>(55 * g_dpiScale);
    findChild<QWidget*>(QStringLiteral("widget_setting_title"))->setFixedHeight(titleHeight);

    DialogChrome::SetHeader(this, {findChild<QPushButton*>(QStringLiteral("pushButton_setting_close"))},
                            titleHeight);
    DialogChrome::MakeFrameless(this);
}

void SettingDialog::BuildForm(SettingDialogHost* host)
{
    setObjectName(QStringLiteral("SettingDialog"));
    resize(507, 319);
    setWindowTitle(tr("设置"));

    QGridLayout* grid = settingsform::WholeFormGrid(this);
    auto* border = Named(new QFrame(this), "frame_border");
    border->setFrameShape(QFrame::StyledPanel);
    border->setFrameShadow(QFrame::Raised);
    grid->addWidget(border, 0, 0);

    auto* column = Named(new QVBoxLayout(border), "verticalLayout");
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto* title = Named(new QWidget(border), "widget_setting_title");
    auto* titleRow = Named(new QHBoxLayout(title), "horizontalLayout_2");
    titleRow->setSpacing(0);
    titleRow->setContentsMargins(30, 0, 30, 0);
    titleRow->addWidget(Named(new QLabel(tr("设置")), "label_text"));
    titleRow->addItem(new QSpacerItem(279, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    titleRow->addWidget(Named(new QPushButton, "pushButton_setting_close"));
    column->addWidget(title);

    auto* body = Named(new QHBoxLayout, "horizontalLayout");
    body->setSpacing(0);
    listWidget_setting_ = Named(new QListWidget, "listWidget_setting");
    body->addWidget(listWidget_setting_);
    stackedWidget_ = Named(new QStackedWidget, "stackedWidget");
    stackedWidget_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    widget_aboutMe_ = Named(new AboutUsWidget(host), "widget_aboutMe");
    widget_basic_setting_ = Named(new BasicSettingWidget(host), "widget_basic_setting");
    stackedWidget_->addWidget(widget_aboutMe_);
    stackedWidget_->addWidget(widget_basic_setting_);
    body->addWidget(stackedWidget_);
    column->addLayout(body);
}

void SettingDialog::RefreshSettings()
{
    widget_basic_setting_->LoadSettings();
}

void SettingDialog::on_pushButton_setting_close_clicked()
{
    accept();
}

void SettingDialog::on_listWidget_setting_clicked(const QModelIndex&)
{
    // The current row decides, not the clicked index: a click the list did
    // not turn into a selection must not switch pages.
    switch (listWidget_setting_->currentRow()) {
    case kBasicRow:
        stackedWidget_->setCurrentWidget(widget_basic_setting_);
        break;
    case kAboutRow:
        stackedWidget_->setCurrentWidget(widget_aboutMe_);
        break;
    default:
        break;
    }
}
