#include "UserInfoDialog.h"

#include <QDesktopServices>
#include <QIcon>
#include <QUrl>

#include "Base.h"
#include "SkinMgr.h"
#include "VipData.h"
#include "ui_UserInfoDialog.h"

namespace {

const int kMakeFramelessCommand = 100;

bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

}  // namespace

UserInfoDialog::UserInfoDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::UserInfoDialog)
{
    ui_->setupUi(this);
    setWindowTitle(tr("账号信息"));
    setWindowIcon(QIcon());
    setWindowFlags(Qt::Dialog);
    setProperty("header_height", static_cast<int>(28 * Base::ScreenScale()));
    // The form's size is a 96 DPI size; the sheet below scales the contents.
    resize(size() * Base::ScreenScale());
    SkinMgr::instance()->applySkin(SkinMgr::UserDialog, this);
    // Through the bridge, like any other window, so the chrome is the one
    // the module hands out.
    if (CD) CD->Call("Tessera", kMakeFramelessCommand, bg::Value(static_cast<void*>(this)), bg::Callback());
}

UserInfoDialog::~UserInfoDialog()
{
    bg::TraceScope trace(CD ? CD->tracer : nullptr, "~UserInfoDialog", __FILE__, 33, 0);
    ui_.reset();
}

void UserInfoDialog::applyOptions(const bg::ValueMap& options)
{
    const bool findPassword = options.get_data("show_findpwd", bg::Value(true)).toBool(true);
    ui_->toolButton_changepwd->setVisible(findPassword);
    ui_->label_line_findpwd->setVisible(findPassword);
    const bool userCentre = options.get_data("show_usercenter", bg::Value(true)).toBool(true);
    ui_->toolButton_usercenter->setVisible(userCentre);
    ui_->label_line_usercenter->setVisible(userCentre);
    nameKind_ = options.get_data("type_name", bg::Value("")).toStdString();
}

void UserInfoDialog::refreshUserInfo()
{
    VipData* data = VipData::Instance();
    ui_->label_user_username->setText(QString::fromStdString(data->DisplayName(nameKind_)));
    ui_->label_user_id->setText(QString::fromStdString(data->UserIdText()));
    const std::string avatar = data->Avatar();
    if (!avatar.empty()) ui_->widget_header->setAvatarUrl(QString::fromStdString(avatar));
}

void UserInfoDialog::showEvent(QShowEvent* event)
{
    refreshUserInfo();
    QDialog::showEvent(event);
}

QString UserInfoDialog::PasswordPage()
{
    if (!CD || !CD->appInfo) return QString();
    QString base = QString::fromStdString(CD->appInfo->GetConfig("account_web", bg::Value("")).toStdString());
    if (base.isEmpty()) base = QString::fromStdString(CD->appInfo->GetWebsite());
    if (!IsWebUrl(QUrl(base))) return QString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/forgetName");
}

void UserInfoDialog::on_toolButton_changepwd_clicked()
{
    const QString page = PasswordPage();
    if (page.isEmpty()) {
        BridgeLog(bg::Logger::Error, "UserInfoDialog: no web address configured for the password page");
        return;
    }
    QDesktopServices::openUrl(QUrl(page));
}

void UserInfoDialog::on_toolButton_usercenter_clicked()
{
    VipData::Instance()->OpenWebPage();
}

void UserInfoDialog::on_toolButton_loginout_clicked()
{
    VipData::Instance()->Clear();
    close();
    emit sig_sendState();
}
