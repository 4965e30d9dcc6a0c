#include "AboutUsWidget.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "QssManager.h"
#include "SettingDialogHost.h"
#include "SettingsForm.h"
#include "SettingsResources.h"
#include "corelink.h"

namespace {

using settingsform::Named;

QSpacerItem* HorizontalSpacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QSpacerItem* VerticalSpacer()
{
    return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// A row of the given widgets, centred between two expanding spacers.
QHBoxLayout* CentredRow(const char* name, std::initializer_list<QWidget*> widgets)
{
    auto* row = Named(new QHBoxLayout, name);
    row->addItem(HorizontalSpacer());
    for (QWidget* widget : widgets)
        row->addWidget(widget);
    row->addItem(HorizontalSpacer());
    return row;
}

// Shared by every page of the process: the hidden way to the settings file.
int g_logoClicks = 0;
constexpr int kLogoClicksToShowStore = 5;

}  // namespace

AboutUsWidget::AboutUsWidget(SettingDialogHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    BuildForm();
    QMetaObject::connectSlotsByName(this);
    setWindowFlags(Qt::FramelessWindowHint);
    SettingsResources::Use();
    (new QssManager(this, false))->Load(QStringLiteral(":/qss/parts/about-us-widget.css"));

    auto* version = findChild<QLabel*>(QStringLiteral("label_version"));
    const std::string registered = (CD && CD->appInfo) ? CD->appInfo->GetVersion() : std::string();
    version->setText(QStringLiteral("V") + QString::fromStdString(registered));
    version->setAlignment(Qt::AlignCenter);

    auto* instruction = findChild<QLabel*>(QStringLiteral("label_instruction"));
    instruction->adjustSize();
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignCenter);

    if (host_) {
        const QUrl site = PageUrl(host_->WebsiteUrl(), QStringLiteral("/"));
        if (site.isValid())
            label_url_->setText(site.toDisplayString());
    }

    for (QLabel* link : {label_url_, label_privacy_, label_agreement_})
        link->installEventFilter(this);
}

void AboutUsWidget::BuildForm()
{
    setObjectName(QStringLiteral("AboutUsWidget"));
    resize(676, 300);
    setWindowTitle(tr("关于我们"));

    QWidget* background = settingsform::PageBackground(this);

    auto* column = Named(new QVBoxLayout(background), "verticalLayout_3");
    column->setSpacing(5);
    column->setContentsMargins(10, 10, 10, 10);
    column->addItem(VerticalSpacer());

    auto* logoColumn = Named(new QVBoxLayout, "verticalLayout_2");
    logoColumn->addWidget(Named(new QPushButton, "pushButton_image"), 0, Qt::AlignHCenter);
    logoColumn->addWidget(Named(new QLabel(QStringLiteral("v0.0.1")), "label_version"));
    auto* logoRow = Named(new QHBoxLayout, "horizontalLayout_5");
    logoRow->addItem(HorizontalSpacer());
    logoRow->addLayout(logoColumn);
    logoRow->addItem(HorizontalSpacer());
    column->addLayout(logoRow);

    auto* instructionRow = Named(new QHBoxLayout, "horizontalLayout_4");
    instructionRow->addWidget(Named(
        new QLabel(tr("在局域网内把一台电脑的画面与声音同时共享给所有电脑。")), "label_instruction"));
    column->addLayout(instructionRow);
    column->addItem(VerticalSpacer());

    auto* legal = Named(new QVBoxLayout, "verticalLayout");
    legal->setSpacing(5);
    label_agreement_ = Named(new QLabel(tr("用户协议")), "label_agreement");
    label_privacy_ = Named(new QLabel(tr("隐私政策")), "label_privacy");
    for (QLabel* link : {label_agreement_, label_privacy_})
        link->setCursor(Qt::PointingHandCursor);
    legal->addLayout(CentredRow("horizontalLayout_3",
                                {label_agreement_, Named(new QLabel(QStringLiteral("|")), "label_3"), label_privacy_}));
    legal->addLayout(CentredRow("horizontalLayout_2",
                                {Named(new QLabel(tr("版权所有 保留一切权利")), "label_statement")}));
    label_url_ = Named(new QLabel(tr("官方网站")), "label_url");
    label_url_->setCursor(Qt::PointingHandCursor);
    legal->addLayout(CentredRow("horizontalLayout",
                                {label_url_, Named(new QLabel(tr("访问官网了解更多")), "label_tavro")}));
    column->addLayout(legal);
}

QUrl AboutUsWidget::PageUrl(const QString& site, const QString& path)
{
    QUrl url(site.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

bool AboutUsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && host_) {
        QString path;
        if (watched == label_url_)
            path = QStringLiteral("/");
        else if (watched == label_privacy_)
            path = QStringLiteral("/privacy_policy.html");
        else if (watched == label_agreement_)
            path = QStringLiteral("/user_agreement.html");
        if (!path.isEmpty()) {
            const QUrl page = PageUrl(host_->WebsiteUrl(), path);
            if (page.isValid())
                QDesktopServices::openUrl(page);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AboutUsWidget::on_pushButton_image_clicked()
{
    if (++g_logoClicks < kLogoClicksToShowStore)
        return;
    g_logoClicks = 0;
    if (host_ && !host_->SettingsFile().isEmpty())
        host_->ShowInFolder(host_->SettingsFile());
}
