#include "LoginDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>
#include <QKeyEvent>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <string>

#include "DialogChrome.h"
#include "LoginUserSink.h"
#include "QJNet.h"
#include "QssManager.h"
#include "SecretStore.h"
#include "SettingsUtil.h"
#include "TimeUtil.h"
#include "corelink.h"
#include "ui_LoginDialog.h"

namespace {

const int kAutoLoginDelayMs = 1000;
const int64_t kClickDebounceUs = 500000;
// One for the whole program: a second dialog must not let a double click through.
int64_t g_lastLoginClickUs = 0;

bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

size_t AppendToBuffer(void* data, size_t size, size_t count, void* sink)
{
    auto* buffer = static_cast<QByteArray*>(static_cast<QJ_Client::QJNet::DownCb*>(sink)->user);
    buffer->append(static_cast<const char*>(data), static_cast<int>(size * count));
    return size * count;
}

}  // namespace

LoginDialog::LoginDialog(ProgramSettings settings, QWidget* parent, LoginUserSink* sink)
    : QDialog(parent), ui_(new Ui::LoginDialog), settings_(settings), sink_(sink)
{
    DialogChrome::UseResources();
    Q_INIT_RESOURCE(logindialog);
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);

    auto* qss = new QssManager(this, true);
    qss->Load(QStringLiteral(":/qss/dialog/login-dialog.css"));
    ui_->page_account->setStyleSheet(styleSheet());
    ui_->page_qrcode->setStyleSheet(styleSheet());

    setFixedSize(QSize(300, 326) * g_dpiScale);
    const int titleHeight = static_cast<int>(140 * g_dpiScale);
    ui_->widget_login_title->setFixedHeight(titleHeight);

    DialogChrome::SetHeader(this, {ui_->pushButton_close, ui_->pushButton_switch}, titleHeight);
    DialogChrome::MakeFrameless(this);

    QTimer::singleShot(kAutoLoginDelayMs, this, &LoginDialog::slot_autoLogin);

    ui_->stackedWidget->setCurrentWidget(ui_->page_account);
    connect(ui_->checkBox_autologin, &QCheckBox::clicked, this, &LoginDialog::slot_write);
    for (QWidget* widget : {static_cast<QWidget*>(ui_->lineEdit_login_account),
                            static_cast<QWidget*>(ui_->lineEdit_login_password),
                            static_cast<QWidget*>(ui_->pushButton_close),
                            static_cast<QWidget*>(ui_->pushButton_switch)})
        widget->installEventFilter(this);
    ui_->pushButton_refresh_qrcode->hide();
    // Texts of the account service are shown as they are, never as markup.
    ui_->label_error->setTextFormat(Qt::PlainText);
}

LoginDialog::~LoginDialog() = default;

QString LoginDialog::DigestFilePath(const ProgramSettings& settings)
{
    const QString settingsFile = settings.StoreFile();
    if (settingsFile.isEmpty())
        return QString();
    return QFileInfo(settingsFile).absolutePath() + QLatin1Char('/') + QLatin1String(kDigestFileName);
}

SecretStore& LoginDialog::DigestStore()
{
    if (!digestStore_) {
        const std::string program = CD && CD->appInfo ? CD->appInfo->GetName() : std::string("QJScreenShare");
        digestStore_ = CreateSecretStore(program, DigestFilePath(settings_).toStdString());
    }
    return *digestStore_;
}

std::string LoginDialog::DigestStoreKind() const
{
    return digestStore_ ? digestStore_->Kind() : std::string();
}

QString LoginDialog::AccountWebPage(const QString& path)
{
    if (!CD || !CD->appInfo)
        return QString();
    QString base = QString::fromStdString(CD->appInfo->GetConfig("account_web", bg::Value("")).toStdString());
    if (base.isEmpty())
        base = QString::fromStdString(CD->appInfo->GetWebsite());
    const QUrl baseUrl(base);
    if (!IsWebUrl(baseUrl))
        return QString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

void LoginDialog::slot_autoLogin()
{
    // A sign-in the user made before this moment stands: the stored values would
    // overwrite the digest it holds, and ticking auto-login afterwards would keep nothing.
    if (userSignedIn_)
        return;
    slot_read();
    if (!autoLogin_)
        return;
    ui_->checkBox_autologin->setChecked(true);
    ui_->lineEdit_login_account->setText(accountText_);
    // The stored digest goes as it is: digesting it again would change it.
    LoginByAccount(accountText_, passwordDigest_);
}

void LoginDialog::slot_write()
{
    // Without settings of its own (a tool's or a test's dialog) nothing is kept.
    const QString digestFile = DigestFilePath(settings_);
    if (digestFile.isEmpty())
        return;
    const bool autoLogin = ui_->checkBox_autologin->isChecked();
    // The settings file is no place for the digest: it signs in as well as the
    // password does. It is kept only while auto-login needs it, in the secret store.
    settings_.SetLogin(autoLogin, accountText_);
    SecretStore& secrets = DigestStore();
    if (autoLogin && !passwordDigest_.isEmpty()) {
        if (!secrets.Store(accountText_.toUtf8().toStdString(), passwordDigest_.toUtf8().toStdString()))
            BridgeLog(bg::Logger::Error, "LoginDialog: the sign-in could not be kept in the %s store",
                      secrets.Kind().c_str());
    } else {
        secrets.Clear();
    }
    // A digest left in the file from a time without a secret service goes.
    if (secrets.Kind() != "file")
        CreateFileSecretStore(digestFile.toStdString())->Clear();
}

void LoginDialog::slot_read()
{
    if (DigestFilePath(settings_).isEmpty())
        return;
    autoLogin_ = settings_.AutoLogin();
    accountText_ = settings_.Account();
    SecretStore& secrets = DigestStore();
    // Settings written by an earlier version hold the digest: move it where it
    // belongs (or drop it).
    const QString legacyDigest = settings_.TakeLegacyLoginDigest();
    if (!legacyDigest.isEmpty() && autoLogin_)
        secrets.Store(accountText_.toUtf8().toStdString(), legacyDigest.toUtf8().toStdString());
    passwordDigest_ = autoLogin_ ? QString::fromStdString(secrets.Lookup(accountText_.toUtf8().toStdString()))
                                 : QString();
}

void LoginDialog::LoginByQRCode(QString wxcode)
{
    if (!CD)
        return;
    QPointer<LoginDialog> self(this);
    CD->Call("Tessera", kLoginByWechatCodeCommand, bg::Value(wxcode.toUtf8().toStdString()),
             [self](bg::Value& result) {
                 if (self)
                     self->OnWechatLoginResult(result);
             });
}

void LoginDialog::on_pushButton_close_clicked()
{
    reject();
    SetErrorText(QString());
}

bool LoginDialog::SignInClickTaken()
{
    // The program's monotonic clock: a wall clock set back would swallow the clicks.
    return g_lastLoginClickUs == 0 || NowNs() / 1000 - g_lastLoginClickUs >= kClickDebounceUs;
}

void LoginDialog::on_pushButton_login_clicked()
{
    if (!SignInClickTaken())
        return;
    g_lastLoginClickUs = NowNs() / 1000;

    const QString account = ui_->lineEdit_login_account->text();
    const QString password = ui_->lineEdit_login_password->text();
    if (account.isEmpty() || password.isEmpty()) {
        SetErrorText(tr("用户名/密码不能为空"));
        return;
    }
    if (!CD || !CD->codec)
        return;
    const std::string digest = CD->codec->Digest(password.toUtf8().toStdString());
    userSignedIn_ = true;
    LoginByAccount(account, QString::fromStdString(digest));
}

void LoginDialog::on_pushButton_switch_clicked()
{
    if (ui_->stackedWidget->currentWidget() == ui_->page_qrcode) {
        ui_->stackedWidget->setCurrentWidget(ui_->page_account);
        ui_->pushButton_switch->setStyleSheet(
            QStringLiteral("border-image: url(%1)").arg(QStringLiteral(":/image/logindialog/switch_to_qrcode.png")));
    } else {
        on_pushButton_refresh_qrcode_clicked();
        ui_->stackedWidget->setCurrentWidget(ui_->page_qrcode);
        ui_->pushButton_switch->setStyleSheet(
            QStringLiteral("border-image: url(%1)").arg(QStringLiteral(":/image/logindialog/switch_to_account.png")));
    }
    ui_->label_error->hide();
}

void LoginDialog::on_label_forget_password_linkActivated(QString /*link*/)
{
    OpenAccountPage(QStringLiteral("/forgetName"));
}

void LoginDialog::on_label_signout_linkActivated(QString /*link*/)
{
    OpenAccountPage(QStringLiteral("/newRegister"));
}

void LoginDialog::on_pushButton_refresh_qrcode_clicked()
{
    // While a code is shown or being waited for the module's poll is running;
    // asking again would start a second one.
    if (scanState_ == kQrShown || scanState_ == kQrWaiting)
        return;
    if (scanState_ != kQrNone && scanState_ != kQrCancelled && scanState_ != kQrConfirmed &&
        scanState_ != kQrExpired && scanState_ != kQrFailed)
        return;
    scanState_ = kQrNone;
    if (!CD)
        return;
    QPointer<LoginDialog> self(this);
    CD->Call("Tessera", kWechatQrLoginCommand, bg::Value(), [self](bg::Value& report) {
        if (self)
            self->OnQrLoginProgress(report);
    });
}

bool LoginDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            on_pushButton_login_clicked();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LoginDialog::keyPressEvent(QKeyEvent* event)
{
    // Swallowed on purpose: Escape must not close the window and there is no
    // default button.
    BridgeLog(bg::Logger::Debug, "LoginDialog key %d", event->key());
}

void LoginDialog::showEvent(QShowEvent* /*event*/)
{
    // The base handling would move the window over its parent; the window
    // keeps its own place.
    if (ui_->stackedWidget->currentWidget() == ui_->page_qrcode)
        on_pushButton_refresh_qrcode_clicked();
}

void LoginDialog::LoginByAccount(const QString& account, const QString& passwordDigest)
{
    if (account.isEmpty() || passwordDigest.isEmpty())
        return;
    accountText_ = account;
    passwordDigest_ = passwordDigest;
    if (!CD)
        return;
    bg::ValueMap request;
    request["account"] = bg::Value(account.toUtf8().toStdString());
    request["password"] = bg::Value(passwordDigest.toUtf8().toStdString());
    QPointer<LoginDialog> self(this);
    CD->Call("Tessera", kLoginByAccountCommand, bg::Value(request), [self](bg::Value& result) {
        if (self)
            self->OnAccountLoginResult(result);
    });
}

void LoginDialog::SetErrorText(const QString& text)
{
    // A long service message is cut with an ellipsis instead of running past the
    // dialog's edge; the tool tip keeps it whole.
    QWidget* row = ui_->label_error->parentWidget();
    const int room = row ? row->contentsRect().width() - 40 : 0;
    ui_->label_error->setText(room > 0 ? ui_->label_error->fontMetrics().elidedText(text, Qt::ElideRight, room)
                                       : text);
    // A tool tip that looks like markup would be rendered as such: give it
    // the text escaped.
    ui_->label_error->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    ui_->label_error->setVisible(!text.isEmpty());
    ui_->label_error->setStyleSheet(QStringLiteral("color: red;"));
}

void LoginDialog::SetScanState(int state)
{
    scanState_ = state;
    const bool refreshable = state == kQrCancelled || state == kQrConfirmed || state == kQrExpired ||
                             state == kQrFailed;
    if (refreshable) {
        ui_->label_qrcode->hide();
        ui_->pushButton_refresh_qrcode->show();
        ui_->label_qrcode_tip->setText(tr("点击刷新二维码"));
    } else {
        ui_->label_qrcode->show();
        ui_->pushButton_refresh_qrcode->hide();
        ui_->label_qrcode_tip->setText(tr("微信扫码登录"));
        SetErrorText(QString());
    }
}

void LoginDialog::ShowQrCode(const QString& url)
{
    if (!IsWebUrl(QUrl(url)))
        return;
    QPointer<QWidget> label(ui_->label_qrcode);
    QThreadPool::globalInstance()->start([url, label] { DownloadQrImage(url, label); });
    SetScanState(kQrShown);
}

void LoginDialog::DownloadQrImage(const QString& url, QPointer<QWidget> label)
{
    // The picture stays in memory: no file of ours in a folder others can write.
    QByteArray bytes;
    QJ_Client::QJNet::DownCb sink;
    sink.write = &AppendToBuffer;
    sink.user = &bytes;
    const QJ_Client::QJResponse response =
        QJ_Client::QJNet::downLoad(url.toUtf8().toStdString(), sink, 0, kMaxQrPictureBytes);
    const QImage picture = response.status == 200 ? QImage::fromData(bytes) : QImage();
    if (picture.isNull()) {
        BridgeLog(bg::Logger::Error, "图片下载失败：%s",
                  QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toLocal8Bit().constData());
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The pointer is only read on the GUI thread, where the label lives and dies.
    QMetaObject::invokeMethod(
        app,
        [label, picture] {
            auto* target = qobject_cast<QLabel*>(label.data());
            if (!target)
                return;
            target->setPixmap(QPixmap::fromImage(picture).scaled(target->contentsRect().size(),
                                                                  Qt::KeepAspectRatio, Qt::SmoothTransformation));
        },
        Qt::QueuedConnection);
}

void LoginDialog::OnAccountLoginResult(const bg::Value& result)
{
    const bg::ValueMap map = result.toMap();
    const int errcode = map.get_data("errcode").toInt();
    if (errcode != 0) {
        SetErrorText(QString::fromStdString(map.get_data("errmsg").toStdString()));
        return;
    }
    if (!sink_)
        return;
    sink_->OnUserStateChanged(map.get_data("result").toStdString());
    if (sink_->UserId() != 0)
        slot_write();
}

void LoginDialog::OnWechatLoginResult(const bg::Value& result)
{
    // Success needs nothing here: the module's user-state signal signs the
    // application in.
    const bg::ValueMap map = result.toMap();
    if (map.get_data("errcode").toInt() != 0)
        SetErrorText(QString::fromStdString(map.get_data("errmsg").toStdString()));
}

void LoginDialog::OnQrLoginProgress(const bg::Value& report)
{
    const bg::ValueMap map = report.toMap();
    const std::string type = map.get_data("type").toStdString();
    BridgeLog(bg::Logger::Debug, "LoginDialog QR report %s", type.c_str());
    if (type == "net") {
        if (map.get_data("errcode").toInt() != 0)
            SetErrorText(QString::fromStdString(map.get_data("errmsg").toStdString()));
        else
            ShowQrCode(QString::fromStdString(map.get_data("wechat_qrcode").toStdString()));
    } else if (type == "scan") {
        SetScanState(map.get_data("state").toInt());
        const QString code = QString::fromStdString(map.get_data("wxcode").toStdString());
        // Queued: the code is sent after the module's report has returned.
        if (!code.isEmpty())
            QMetaObject::invokeMethod(this, "LoginByQRCode", Qt::QueuedConnection, Q_ARG(QString, code));
    }
}

void LoginDialog::OpenAccountPage(const QString& path)
{
    const QString page = AccountWebPage(path);
    if (page.isEmpty()) {
        BridgeLog(bg::Logger::Error, "LoginDialog: no web address configured for %s",
                  path.toLocal8Bit().constData());
        return;
    }
    QDesktopServices::openUrl(QUrl(page));
}
