#include "QJScreenShare.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>

#include "Base64.h"
#include "BonjourBrowser.h"
#include "DesktopTypes.h"
#include "DiscoveryServiceCheck.h"
#include "FileTransfers.h"
#include "FreeMemory.h"
#include "HostAnnouncer.h"
#include "LoadingDialog.h"
#include "LocalAdapter.h"
#include "LockIpDialog.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "ViewWidget.h"
#include "MeetingHost.h"
#include "MeetingProtocol.h"
#include "MeetingViewer.h"
#include "MessageBoxDialog.h"
#include "NetAdapterSource.h"
#include "NoMemberDialog.h"
#include "OpenGLProbe.h"
#include "PictureCache.h"
#include "PhoneMirroring.h"
#include "PeerText.h"
#include "PeerConnectionFactory.h"
#include "PreViewDialog.h"
#include "QJNet.h"
#include "QssManager.h"
#include "SettingDialog.h"
#include "SessionController.h"
#include "SessionQuiz.h"
#include "SessionRecording.h"
#include "SettingsUtil.h"
#include "ShareSource.h"
#include "ShowHostInfoDialog.h"
#include "SleepMonitor.h"
#include "corelink.h"

namespace {

constexpr int kVersionCheckCommand = 311;
constexpr int kShowUserInfoCommand = 210;
constexpr const char* kModuleName = "Tessera";
constexpr const char* kUserStateSignal = "vipstate_sig";
constexpr const char* kAppQrCodeKey = "QJScreen.app.qrcode";
constexpr const char* kAppQrCodeSignal = "QJScreen.Signal.app.qrcode";
constexpr int kDiscoveryCheckDelayMs = 2000;
// Settings key: "0" once the user asked not to be told of missing discovery again.
const char kDiscoveryTipKey[] = "tip.discovery";
constexpr int kHostStartLimitMs = 5000;
constexpr int kSettleMs = 500;
constexpr const char* kWebsite = "https://www.qjscreenshare.example";

bg::Settings* Settings() { return CD ? CD->settings : nullptr; }

// Settings key: the random id this installation joins shares with, so that a host
// knows it again (a removed pupil stays out) whatever its name or network address.
const char kClientIdKey[] = "QJScreen.client.id";

QString ClientId() {
    QString id = SettingsGetStringOr(Settings(), kClientIdKey, QString());
    if (!MeetingProtocol::IsClientId(id.toStdString())) {
        id = QUuid::createUuid().toString(QUuid::Id128);
        SettingsSetString(Settings(), kClientIdKey, id);
    }
    return id;
}

}  // namespace

QJScreenShare::QJScreenShare(int& argc, char** argv)
    : SingleApplication(argc, argv, true, 7, 1000),
      session_(std::make_unique<SessionController>(this)),
      files_(std::make_unique<FileTransfers>(FeatureContext())),
      quiz_(std::make_unique<SessionQuiz>(FeatureContext())),
      mirroring_(std::make_unique<PhoneMirroring>(FeatureContext())),
      recording_(std::make_unique<SessionRecording>(FeatureContext())) {
    MutexInit(&hostListLock_);
    connect(mirroring_.get(), &PhoneMirroring::Notice, this, &QJScreenShare::PostMessage);
    connect(session_.get(), &SessionController::Ending, this, [this] { OnSessionEnding(); });
    connect(session_.get(), &SessionController::Ended, this, &QJScreenShare::OnSessionEnded);
    QMetaObject::invokeMethod(this, "initialize", Qt::QueuedConnection);

    const int loaded = bg::LoadModules("Tessera56_vs.dll", true);
    BridgeLog(bg::Logger::Error, "----> loaded modules count=%d", loaded);

    connect(this, &SingleApplication::receivedMessage, this,
            [this](quint32 instanceId, QByteArray message) { OnInstanceMessage(instanceId, message); },
            Qt::DirectConnection);
}

QJScreenShare::~QJScreenShare() {
    shuttingDown_ = true;
    CloseSession();
    lockResult_.reset();
    loginDialog_.reset();
    sourcePicker_.reset();
    settingsDialog_.reset();
    mainWindow_.reset();
    if (userStateSubscription_ != -1 && CD && CD->signalBus)
        CD->signalBus->Unsubscribe(kUserStateSignal, userStateSubscription_);
    userStateSubscription_ = -1;
    // Only values that were loaded are written back: an instance that never
    // reached its first event-loop turn (a later instance handing over to the
    // running one) must not overwrite the user's settings with defaults.
    if (initialized_)
        SaveSettings();
    // The browser calls back into this object; it goes before the members it uses.
    browser_.reset();
    MutexDestroy(&hostListLock_);
    qjwebrtc::PeerConnectionFactory::FinishPreparation();
}

QJScreenShare* QJScreenShare::Instance() { return qobject_cast<QJScreenShare*>(QCoreApplication::instance()); }

void QJScreenShare::initialize() {
    if (initialized_)
        return;
    g_dpiScale = GetDpiScale();
    setQuitOnLastWindowClosed(false);
    if (!sleepMonitor_)
        sleepMonitor_ = SleepMonitor::Create();
    connect(sleepMonitor_.get(), &SleepMonitor::SleepImminent, this,
            [this] { session_->End(SessionController::EndCause::Sleep); });
    if (CD && CD->signalBus) {
        userStateSubscription_ = CD->signalBus->Subscribe(
            kUserStateSignal,
            [this](const std::string& name, const bg::Value& value, bg::Value& reply) {
                OnUserStateSignal(name, value, reply);
            },
            -1);
    }
    LoadSettings();
    initialized_ = true;
    // The first join of a process would otherwise wait for the WebRTC elements to load
    // and for its DTLS key; a viewer's picture then comes that much later.
    qjwebrtc::PeerConnectionFactory::PrepareInBackground();

    mainWindow_ = std::make_unique<MainWindow>(this);
    files_->SetWindow(mainWindow_.get());
    quiz_->SetWindow(mainWindow_.get());
    mirroring_->SetWindow(mainWindow_.get());
    recording_->SetWindow(mainWindow_.get());
    mainWindow_->installEventFilter(this);
    mainWindow_->show();
    loginDialog_ = std::make_unique<LoginDialog>(nullptr, this);
    hostInfo_ = std::make_unique<ShowHostInfoDialog>();
    CreateBrowser();
    RequestVersionCheck();
    QTimer::singleShot(kDiscoveryCheckDelayMs, this, &QJScreenShare::CheckBonjourService);
    emit initialized();
}

void QJScreenShare::LoadSettings() {
    bg::Settings* settings = Settings();
    // First run: the OpenGL view only where a graphics driver draws it. A user's choice,
    // once stored, is kept; the probe makes a context, so it runs only when there is none.
    bool chosen = false;
    if (settings)
        settings->GetText("Video.OpenGL", &chosen);
    if (!chosen)
        SettingsSetBool(settings, "Video.OpenGL", OpenGLProbe::DefaultUseOpenGL());
    savePath_ = SettingsGetStringOr(settings, "QJScreen.save.path", QDir::homePath());
    if (savePath_.isEmpty())
        savePath_ = QDir::homePath();
    bitrate_ = SettingsGetInt(settings, "Video.Bitrate", 2000000, false);
    audioSource_ = SettingsGetInt(settings, "Audio.Source", 0, false);
    captureCursor_ = SettingsGetBool(settings, "Video.CaptureCursor", true, false);
    useOpenGL_ = SettingsGetBool(settings, "Video.OpenGL", true, false);
}

void QJScreenShare::SaveSettings() {
    bg::Settings* settings = Settings();
    SettingsSetStdString(settings, "QJScreen.save.path", savePath_.toUtf8().toStdString());
    SettingsSetInt(settings, "Video.Bitrate", bitrate_);
    SettingsSetInt(settings, "Audio.Source", audioSource_);
    SettingsSetBool(settings, "Video.CaptureCursor", captureCursor_);
    SettingsSetBool(settings, "Video.OpenGL", useOpenGL_);
}

void QJScreenShare::SetSavePath(const QString& path) {
    savePath_ = path;
    SettingsSetStdString(Settings(), "QJScreen.save.path", savePath_.toUtf8().toStdString());
}

void QJScreenShare::SetBitrate(int bitsPerSecond) {
    bitrate_ = bitsPerSecond;
    SettingsSetInt(Settings(), "Video.Bitrate", bitrate_);
}

void QJScreenShare::SetAudioSourceIndex(int index) {
    audioSource_ = index;
    SettingsSetInt(Settings(), "Audio.Source", audioSource_);
}

void QJScreenShare::SetCaptureCursor(bool on) {
    captureCursor_ = on;
    SettingsSetBool(Settings(), "Video.CaptureCursor", captureCursor_);
}

void QJScreenShare::SetUseOpenGL(bool on) {
    useOpenGL_ = on;
    SettingsSetBool(Settings(), "Video.OpenGL", useOpenGL_);
}

void QJScreenShare::OnInstanceMessage(quint32 /*instanceId*/, const QByteArray& message) {
    // Whatever the message says, the running instance comes forward.
    if (mainWindow_) {
        if (mainWindow_->isMinimized())
            mainWindow_->showNormal();
        mainWindow_->show();
        mainWindow_->activateWindow();
    }
    emit showRequested(message);
}

void QJScreenShare::SetSleepMonitor(std::unique_ptr<SleepMonitor> monitor) { sleepMonitor_ = std::move(monitor); }

void QJScreenShare::SetDiscoveryServiceCheck(std::unique_ptr<DiscoveryServiceCheck> check) {
    discoveryCheck_ = std::move(check);
}

QString QJScreenShare::WebsiteUrl() const {
    if (CD && CD->appInfo) {
        const std::string site = CD->appInfo->GetWebsite();
        if (!site.empty())
            return QString::fromStdString(site);
    }
    return QString::fromLatin1(kWebsite);
}

void QJScreenShare::ShowInFolder(const QString& path) {
    if (CD && CD->utility)
        CD->utility->ShowInFolder(QFile::encodeName(path).constData());
}

// ---- account events ----

void QJScreenShare::OnUserStateSignal(const std::string& /*name*/, const bg::Value& value, bg::Value& /*reply*/) {
    OnUserStateChanged(value.toString());
}

void QJScreenShare::OnUserStateChanged(const std::string& userJson) {
    int id = 0;
    QString name;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(userJson), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject record = document.object();
        id = record.value(QStringLiteral("user_id")).toInt();
        if (id != 0) {
            name = record.value(QStringLiteral("name")).toString();
            avatarUrl_ = record.value(QStringLiteral("avatar")).toString();
        }
    }
    if (id == userId_ && name == userName_)
        return;
    userId_ = id;
    userName_ = name;
    if (settingsDialog_)
        settingsDialog_->RefreshSettings();
    if (mainWindow_)
        mainWindow_->UpdateUserInfo();
    if (userId_ != 0 && loginDialog_)
        loginDialog_->hide();
}

// ---- version check ----

void QJScreenShare::RequestVersionCheck() {
    if (!CD)
        return;
    CD->Call(kModuleName, kVersionCheckCommand, bg::Value(), [this](bg::Value& result) { OnVersionCheckResult(result); });
}

QString QJScreenShare::AppQrCodePath(const QString& url) {
    const QString folder = PictureCache::PrivateFolder();
    if (folder.isEmpty())
        return QString();
    const QString suffix = url.endsWith(QLatin1String(".png")) ? QStringLiteral(".png") : QStringLiteral(".jpg");
    return folder + QStringLiteral("/qjscreen_appqrocde") + suffix;
}

void QJScreenShare::OnVersionCheckResult(const bg::Value& value) {
    const bg::ValueMap result = value.toMap();
    if (result.get_data("errcode").toInt(-1) != 0)
        return;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(result.get_data("result").toString()), &error);
    if (error.error != QJsonParseError::NoError) {
        BridgeLog(bg::Logger::Error, "ver_check result parse error: %s", error.errorString().toUtf8().constData());
        return;
    }
    const QJsonValue configsValue = document.object().value(QStringLiteral("configs"));
    QJsonObject configs;
    if (configsValue.isString()) {
        const QJsonDocument inner = QJsonDocument::fromJson(configsValue.toString().toUtf8());
        if (!inner.isObject())
            return;
        configs = inner.object();
    } else if (configsValue.isObject()) {
        configs = configsValue.toObject();
    } else {
        return;
    }
    const QString url = configs.value(QStringLiteral("appqrcode")).toString();
    if (url.isEmpty())
        return;

    const QString target = AppQrCodePath(url);
    if (target.isEmpty())
        return;

    // A slow server must not freeze the window: the transfer runs on a pool
    // thread and only a picture that was really written is announced.
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        const QString written = watcher->result();
        watcher->deleteLater();
        if (!written.isEmpty())
            StoreAppQrCode(written);
    });
    watcher->setFuture(QtConcurrent::run(&PictureCache::Fetch, url, target, kMaxQrPictureBytes));
}

void QJScreenShare::StoreAppQrCode(const QString& path) {
    const std::string utf8 = path.toUtf8().toStdString();
    if (CD && CD->dataStore)
        CD->dataStore->Set(kAppQrCodeKey, bg::Value(utf8));
    if (CD && CD->signalBus)
        CD->signalBus->Emit(kAppQrCodeSignal, bg::Value(utf8));
    emit appQrCodeStored(path);
}

// ---- discovery service ----

void QJScreenShare::CheckBonjourService() {
    if (!discoveryCheck_)
        discoveryCheck_ = DiscoveryServiceCheck::Create();
    discoveryServiceMissing_ = !discoveryCheck_->Ready();
    if (discoveryServiceMissing_ && SettingsGetBool(CD ? CD->settings : nullptr, kDiscoveryTipKey, true, false)) {
        // The program installs and starts nothing itself: it says what the user has to do.
        QString text = tr("为了发现局域网中正在共享的设备\n以及将您的共享发布于局域网内,\n需要运行 avahi 服务");
        const QStringList missing = discoveryCheck_->MissingPackages();
        if (discoveryCheck_->DaemonStopped())
            text += tr("。\n%1 已安装，但它的服务没有运行，\n请启动该服务：systemctl start %1")
                        .arg(QLatin1String(DiscoveryServiceCheck::kDaemonService));
        if (!missing.isEmpty())
            text += discoveryCheck_->DaemonStopped() ? tr("\n并安装软件包：\n%1").arg(missing.join(QLatin1Char(' ')))
                                                     : tr("，请安装软件包：\n%1").arg(missing.join(QLatin1Char(' ')));
        MessageBoxDialog box(mainWindow_.get());
        box.SetMessage(text);
        box.SetButtons(2, tr("确定"), tr("不再提示"));
        if (box.exec() == MessageBoxCancel)
            SettingsSetBool(CD ? CD->settings : nullptr, kDiscoveryTipKey, false);
    }
    QTimer::singleShot(kDiscoveryCheckDelayMs, this, &QJScreenShare::CheckBonjour);
}

void QJScreenShare::CheckBonjour() {
    const bool browserFailing = browser_ && !browser_->IsValid();
    const HostAnnouncer* announcer = session_->Announcer();
    const bool registrationFailing = announcer && !announcer->IsRegistrationValid();
    if (!browserFailing && !registrationFailing)
        return;
    if (discoveryServiceMissing_ && discoveryCheck_ && discoveryCheck_->Ready()) {
        MessageBoxDialog box(mainWindow_.get());
        box.SetMessage(browser_ ? tr("需要重启软件才能发现局域网共享\n是否重启软件？")
                                : tr("需要重启软件才能被其他设备发现共享\n是否重启软件？"));
        box.SetButtons(2, tr("重启"), tr("取消"));
        if (box.exec() == MessageBoxOk)
            QCoreApplication::exit(1000);
        return;
    }
    QTimer::singleShot(kDiscoveryCheckDelayMs, this, &QJScreenShare::CheckBonjour);
}

// ---- discovered shares ----

void QJScreenShare::CreateBrowser() { browser_ = BonjourBrowser::Create(HostAnnouncer::kServiceType, this); }

void QJScreenShare::OnServicesChanged(const std::vector<BonjourServiceInfo>& services) {
    QVector<ShareHostInfo> hosts;
    hosts.reserve(static_cast<int>(services.size()));
    for (const BonjourServiceInfo& service : services) {
        // A name taken on the network is registered again with a suffix after a blank
        // (" (2)" from a host of ours, " #2" from Avahi); Base64 holds no blank.
        const std::string encoded = service.name.substr(0, service.name.find(' '));
        ShareHostInfo info;
        info.ip = QString::fromStdString(service.address);
        info.port = service.port;
        info.name = PeerText::Bounded(QString::fromStdString(Base64::DecodeLenient(encoded)), PeerText::kMaxNameChars);
        info.hostName = ShareHostInfo::PcName(QString::fromStdString(service.hostName));
        info.locked = service.lock;
        hosts.append(info);
    }
    MutexGuard guard(&hostListLock_);
    hostList_ = std::move(hosts);
    // However fast the list changes, the page is brought up to date once per turn of the
    // GUI thread's loop, with the list as it is then.
    if (!hostListPosted_.exchange(true))
        QMetaObject::invokeMethod(this, "UpdateHostList", Qt::QueuedConnection);
}

QVector<ShareHostInfo> QJScreenShare::HostList() const {
    MutexGuard guard(&hostListLock_);
    return hostList_;
}

void QJScreenShare::UpdateHostList() {
    hostListPosted_ = false;
    const QVector<ShareHostInfo> hosts = HostList();
    if (mainWindow_)
        mainWindow_->UpdateHostList(hosts);
    // A flood of announcements that ended leaves its memory free but held by the
    // allocator (the lookups' threads had arenas of their own): it is handed back once
    // the list is down to a fraction of what it was, after the rows went.
    hostListPeak_ = std::max(hostListPeak_, static_cast<int>(hosts.size()));
    if (hostListPeak_ >= kFloodListSize && hosts.size() * 4 <= hostListPeak_) {
        hostListPeak_ = static_cast<int>(hosts.size());
        QTimer::singleShot(kFreeMemoryDelayMs, this, [] { FreeMemory::ReturnToSystem(); });
    }
}

bool QJScreenShare::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Move:
    case QEvent::ActivationChange:
        if (noMemberTip_)
            noMemberTip_->hide();
        if (hostInfo_)
            hostInfo_->hide();
        break;
    default:
        break;
    }
    return SingleApplication::eventFilter(watched, event);
}

void QJScreenShare::ShowMessage(const QString& text, const QString& okText) {
    MessageBoxDialog box(mainWindow_.get());
    box.SetMessage(text);
    box.SetButtons(1, okText, QString());
    box.exec();
}

void QJScreenShare::PostMessage(const QString& text) {
    if (shuttingDown_)
        return;
    QTimer::singleShot(0, this, [this, text] { ShowMessage(text, tr("确定")); });
}

// ---- starting to host ----

void QJScreenShare::CreateShare(QString name) {
    QString reason;
    if (!session_->Allows(SessionController::Request::ChooseSource, &reason)) {
        qWarning().noquote() << "no share is created:" << reason;
        return;
    }
    shareName_ = name;
    if (!sourcePicker_) {
        sourcePicker_ = std::make_unique<PreViewDialog>(useOpenGL_, mainWindow_.get());
        connect(sourcePicker_.get(), &PreViewDialog::SourceChanged, this, &QJScreenShare::OnSourceChanged,
                Qt::QueuedConnection);
    }
    sourcePicker_->SetChangingSource(false);
    sourcePicker_->RefreshSource();
    sourcePicker_->show();
}

void QJScreenShare::ChangeShareSource() {
    if (!sourcePicker_)
        return;
    sourcePicker_->SetChangingSource(true);
    sourcePicker_->RefreshSource();
    sourcePicker_->show();
}

void QJScreenShare::OnSourceChanged() {
    if (!sourcePicker_)
        return;
    int id = 0;
    qjdc::DesktopRect rect;
    bool isWindow = false;
    // Nothing committed: nothing to share (a stale signal after a cancel).
    if (!sourcePicker_->GetSource(&id, &rect, &isWindow))
        return;
    // A join that began since cannot be hosted beside; the chooser went with it.
    QString reason;
    const bool changing = session_->Allows(SessionController::Request::ChangeSource);
    if (!changing && !session_->Allows(SessionController::Request::StartHost, &reason)) {
        qWarning().noquote() << "no share is started:" << reason;
        return;
    }
    sourcePicker_->StopPreview();
    sourcePicker_->hide();

    ShareSource source;
    source.id = id;
    source.x = rect.left;
    source.y = rect.top;
    source.width = rect.right - rect.left;
    source.height = rect.bottom - rect.top;
    source.isWindow = isWindow;
    source.captureCursor = captureCursor_;
    if (changing) {
        Host()->ChangeSource(source);
        return;
    }

    auto host = std::make_unique<MeetingHost>(audioSource_, source, shareName_.toUtf8().toStdString(), bitrate_ / 1000);
    host->SetAppHooks(this);
    if (!helperFolder_.isEmpty())
        host->SetHelperFolder(QFile::encodeName(helperFolder_).toStdString());
    host->SetMaxViewers(viewerLimit_);
    recording_->WatchHost(*host);
    files_->WatchHost(*host);
    quiz_->WatchHost(*host);
    mirroring_->WatchHost(*host);
    LoadingDialog loading(mainWindow_.get());
    loading.SetText(tr("正在创建共享…"));
    // The busy window lasts while the share starts.
    connect(session_.get(), &SessionController::PhaseChanged, &loading, [&loading](SessionController::Phase phase) {
        if (phase == SessionController::Phase::Hosting)
            loading.accept();
        else if (phase != SessionController::Phase::StartingHost)
            loading.reject();
    });
    if (!session_->StartHost(std::move(host), shareName_, &reason)) {
        qWarning().noquote() << "no share is started:" << reason;
        return;
    }
    loading_ = &loading;
    loading.exec();
    loading_ = nullptr;
    // The busy window went some other way while the share was still starting.
    if (session_->CurrentPhase() == SessionController::Phase::StartingHost)
        session_->End(SessionController::EndCause::StartFailed);
    if (!IsHosting()) {
        ShowMessage(tr("开启共享失败"), tr("确定"));
        return;
    }
    if (mainWindow_) {
        mainWindow_->SetShareTitle(shareName_);
        mainWindow_->ShowHostView();
    }
    browser_.reset();
    if (hostInfo_)
        hostInfo_->SetHostInfo(HostAddresses(*NetAdapterSource::CreateSystem()), QHostInfo::localHostName());
}

// ---- joining ----

void QJScreenShare::JoinShare(QString ip, quint16 port, QString name) {
    QString reason;
    if (!session_->Allows(SessionController::Request::Join, &reason)) {
        qWarning().noquote() << "no share is joined:" << reason;
        return;
    }
    // Hosting cannot begin beside the share joined now.
    DropSourcePicker();
    QString error;
    bool reached = false;
    // The busy window is shown as modal as a run of its own would be, while the join
    // waits in the viewer's loop.
    LoadingDialog loading(mainWindow_.get());
    loading.setWindowModality(Qt::ApplicationModal);
    loading_ = &loading;
    loading.show();
    const SessionController::JoinOutcome outcome = session_->Join(ip, port, name, ClientId(), &error, &reached);
    loading_ = nullptr;
    loading.hide();
    switch (outcome) {
    case SessionController::JoinOutcome::Admitted:
        qDebug() << "connect host success";
        // The session page comes at once: the picture is already on its way.
        if (mainWindow_) {
            mainWindow_->ShowViewerView();
            mainWindow_->ShowLoading();
            mainWindow_->SetUserList({});
        }
        return;
    case SessionController::JoinOutcome::Failed:
        // A typed address is always tried on the first port; a host that had
        // to take another one is reachable only from the list.
        if (error.isEmpty() && !reached)
            error = tr("无法连接共享端！\n%1 的 %2 端口没有应答，\n请确认地址，或从共享列表中加入").arg(ip).arg(port);
        ShowMessage(error.isEmpty() ? tr("无法连接共享端！") : error, tr("确定"));
        return;
    case SessionController::JoinOutcome::Refused:
    case SessionController::JoinOutcome::Cancelled:
        // The session ended under the join (a suspend, say): nothing to report.
        return;
    }
}

void QJScreenShare::SetConnectionInterrupted(bool interrupted, qint64 elapsedMs) {
    if (mainWindow_ && Viewer())
        mainWindow_->SessionPage()->SetInterrupted(interrupted, elapsedMs);
}

bool QJScreenShare::IsShareAnnounced(const QString& ip, quint16 port) {
    const QVector<ShareHostInfo> hosts = HostList();
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const ShareHostInfo& host) { return host.ip == ip && host.port == port; });
}

// ---- ending a session ----

void QJScreenShare::CloseSession() { session_->End(SessionController::EndCause::UserClosed); }

void QJScreenShare::OnSessionEnding() {
    // What belongs to the session on this side goes first: the chooser, the session's
    // dialogs (an open question writing its answers), and the dialogs run by exec(),
    // which each run that made one deletes.
    DropSourcePicker();
    EndSessionDialogs();
    if (loading_)
        loading_->reject();
    files_->EndTransfers();
}

void QJScreenShare::OnSessionEnded(SessionController::EndCause cause, const QString& text) {
    if (!browser_ && initialized_ && !shuttingDown_)
        CreateBrowser();
    if (mainWindow_) {
        mainWindow_->SetUserList({});
        mainWindow_->SessionPage()->SetInterrupted(false, 0);
        mainWindow_->ShowVideoFrame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    }
    mirroring_->EndSession();
    if (mainWindow_)
        mainWindow_->ShowHomeView();
    // A member whose host ended the share, removed it or went away is told why it is
    // back home, and a host whose helper died why its share stopped; leaving by one's
    // own hand needs no word, and a failed start or join is told by its own caller.
    using Cause = SessionController::EndCause;
    switch (cause) {
    case Cause::ShareEnded: PostMessage(tr("共享已结束")); break;
    case Cause::Removed: PostMessage(tr("你已被移出共享")); break;
    case Cause::Refused: PostMessage(text.isEmpty() ? tr("无法连接共享端！") : text); break;
    case Cause::Unreachable: PostMessage(tr("无法连接共享端！")); break;
    // Short lines: the message box keeps its width.
    case Cause::RelayLost:
        PostMessage(tr("共享已停止\n辅助程序意外退出：\n%1").arg(QStringLiteral("relaycast_win")));
        break;
    case Cause::FileServerLost:
        PostMessage(tr("共享已停止\n辅助程序意外退出：\n%1").arg(QStringLiteral("filehost_win")));
        break;
    case Cause::HostFailed: PostMessage(tr("共享已停止\n共享服务意外结束")); break;
    default: break;
    }
}

void QJScreenShare::DropSourcePicker() {
    if (!sourcePicker_)
        return;
    PreViewDialog* picker = sourcePicker_.release();
    picker->disconnect(this);
    picker->Dismiss();
    picker->deleteLater();
}

void QJScreenShare::EndSessionDialogs() {
    // The census's end step writes the answers collected so far, as its stop button
    // does; nothing of a finished dialog runs afterwards.
    sessionDialogs_.EndAll();
    mirroring_->ForgetRequest();
    // The file chooser of a transfer to the session's members.
    files_->CloseChooser();
}

// ---- recording ----

void QJScreenShare::StartRecord() { recording_->Start(); }

void QJScreenShare::StopRecord() { recording_->Stop(); }

// ---- files ----

QString QJScreenShare::SelectFilesToSend() { return files_->SelectFileToSend(); }

void QJScreenShare::SendFileToUser(const MeetingUser& user) { SendFileToUsers({user}); }

void QJScreenShare::SendFileToUsers(std::vector<MeetingUser> users) { files_->SendFileToUsers(users); }

void QJScreenShare::ReceiveFile(const QString& url, const QString& fileName) { files_->ReceiveFile(url, fileName); }

// ---- questions ----

void QJScreenShare::StartQuestion(std::vector<MeetingUser> users) { quiz_->StartQuestion(users); }

void QJScreenShare::ShowQuestion(int type, const std::string& questionId) { quiz_->ShowQuestion(type, questionId); }

// ---- mirroring ----

MirrorWidget* QJScreenShare::MirrorWindow(uint userId) const { return mirroring_->MirrorWindow(userId); }

// ---- pop-ups and account windows ----

void QJScreenShare::ShowHostInfo(QPoint point) {
    if (!hostInfo_)
        return;
    hostInfo_->move(point);
    hostInfo_->Popup();
}

void QJScreenShare::ShowNoMemberTip(QPoint point) {
    if (!noMemberTip_)
        noMemberTip_ = std::make_unique<NoMemberDialog>();
    noMemberTip_->move(point);
    noMemberTip_->Popup();
}

void QJScreenShare::ShowFullScreen() {
    if (mainWindow_)
        mainWindow_->ShowFullScreen();
}

void QJScreenShare::ExitFullScreen() {
    if (mainWindow_)
        mainWindow_->ExitFullScreen();
}

void QJScreenShare::ShowSettings() {
    if (!settingsDialog_)
        settingsDialog_ = std::make_unique<SettingDialog>(this);
    settingsDialog_->setParent(mainWindow_.get(), settingsDialog_->windowFlags() | Qt::Dialog);
    settingsDialog_->exec();
}

void QJScreenShare::ShowUserPanel() {
    if (userId_ != 0) {
        if (!CD)
            return;
        bg::ValueMap argument;
        argument["parent"] = bg::Value(static_cast<void*>(mainWindow_.get()));
        CD->Call(kModuleName, kShowUserInfoCommand, bg::Value(argument), bg::Callback());
        return;
    }
    if (!loginDialog_)
        return;
    loginDialog_->setParent(mainWindow_.get(), loginDialog_->windowFlags() | Qt::Dialog);
    loginDialog_->show();
}

// ---- locking and members ----

void QJScreenShare::LockShare() {
    session_->SetLocked(true);
    ShowLockResult(true);
}

void QJScreenShare::UnlockShare() {
    session_->SetLocked(false);
    ShowLockResult(false);
}

void QJScreenShare::ShowLockResult(bool locked) {
    if (!lockResult_ || !lockResult_->isVisible())
        lockResult_ = std::make_unique<LockIpDialog>(mainWindow_.get());
    lockResult_->SetLocked(locked);
    lockResult_->show();
}

void QJScreenShare::KickViewer(uint userId) {
    if (Host())
        Host()->KickViewer(userId);
}

int QJScreenShare::RemovedMemberCount() const { return Host() ? Host()->RemovedCount() : 0; }

void QJScreenShare::LetRemovedMembersBack() {
    if (Host())
        Host()->LetRemovedBack();
}

// ---- forwarders ----

void QJScreenShare::SetShareTitle(const QString& title) {
    if (mainWindow_)
        mainWindow_->SetShareTitle(title);
}

void QJScreenShare::SetUserList(std::list<MeetingUser> users) {
    mirroring_->NoteHostMembers(users);
    if (mainWindow_)
        mainWindow_->SetUserList(users);
}

void QJScreenShare::ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                                   int strideV, int width, int height) {
    if (mainWindow_)
        mainWindow_->ShowVideoFrame(y, u, v, strideY, strideU, strideV, width, height);
}

void QJScreenShare::ShowVideoFrame(const I420Frame& frame) {
    ShowVideoFrame(frame.y, frame.u, frame.v, frame.strideY, frame.strideU, frame.strideV, frame.width, frame.height);
}
