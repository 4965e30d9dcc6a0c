#include "QJScreenShare.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

#include "AppQrCode.h"
#include "Base64.h"
#include "BonjourBrowser.h"
#include "DesktopTypes.h"
#include "DiscoveryNotice.h"
#include "DiscoveryServiceCheck.h"
#include "FileTransfers.h"
#include "FreeMemory.h"
#include "HostAnnouncer.h"
#include "LocalAdapter.h"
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
#include "SessionScreens.h"
#include "SettingsUtil.h"
#include "ShareSource.h"
#include "ShowHostInfoDialog.h"
#include "SleepInhibitor.h"
#include "SleepMonitor.h"
#include "corelink.h"

namespace {

constexpr int kShowUserInfoCommand = 210;
constexpr const char* kModuleName = "Tessera";
constexpr const char* kUserStateSignal = "vipstate_sig";
constexpr const char* kWebsite = "https://www.qjscreenshare.example";

bg::Settings* Settings() { return CD ? CD->settings : nullptr; }

// The id this installation joins shares with: the stored one, or a new one (stored at
// once) when none or a malformed one is stored.
QString ClientId(const ProgramSettings& settings) {
    QString id = settings.ClientId();
    if (!MeetingProtocol::IsClientId(id.toStdString())) {
        id = QUuid::createUuid().toString(QUuid::Id128);
        settings.SetClientId(id);
    }
    return id;
}

}  // namespace

QJScreenShare::QJScreenShare(int& argc, char** argv)
    : SingleApplication(argc, argv, true, 7, 1000),
      session_(std::make_unique<SessionController>(this, this)),
      files_(std::make_unique<FileTransfers>(FeatureContext())),
      quiz_(std::make_unique<SessionQuiz>(FeatureContext())),
      mirroring_(std::make_unique<PhoneMirroring>(FeatureContext())),
      recording_(std::make_unique<SessionRecording>(FeatureContext())),
      features_{files_.get(), quiz_.get(), mirroring_.get(), recording_.get()},
      appQrCode_(std::make_unique<AppQrCode>()),
      discoveryNotice_(std::make_unique<DiscoveryNotice>(StoredSettings(), [this] {
          const HostAnnouncer* announcer = session_->Announcer();
          const bool failing = (browser_ && !browser_->IsValid()) || (announcer && !announcer->IsRegistrationValid());
          return DiscoveryNotice::Use{failing, browser_ != nullptr};
      })) {
    MutexInit(&hostListLock_);
    connect(appQrCode_.get(), &AppQrCode::Stored, this, &QJScreenShare::appQrCodeStored);
    connect(mirroring_.get(), &PhoneMirroring::Notice, this, &QJScreenShare::PostMessage);
    // The session's own parts here go first; the windows follow (SessionScreens).
    connect(session_.get(), &SessionController::Ending, this, [this] { OnSessionEnding(); });
    connect(session_.get(), &SessionController::Ended, this, &QJScreenShare::OnSessionEnded);
    connect(session_.get(), &SessionController::PhaseChanged, this, [this](SessionController::Phase phase) {
        if (phase == SessionController::Phase::Hosting)
            OnHostingStarted();
        if (phase == SessionController::Phase::Joining && Viewer()) {
            for (SessionFeature* feature : features_)
                feature->OnViewerMade(*Viewer());
        }
    });
    screens_ = std::make_unique<SessionScreens>(*session_);
    connect(screens_.get(), &SessionScreens::RetryStartRequested, this, [this] { StartHosting(lastSource_); });
    connect(screens_.get(), &SessionScreens::SourceChosen, this, &QJScreenShare::OnSourceChosen);
    QMetaObject::invokeMethod(this, "initialize", Qt::QueuedConnection);

    const int loaded = bg::LoadModules("Tessera56_vs.dll", true);
    BridgeLog(bg::Logger::Error, "----> loaded modules count=%d", loaded);

    connect(this, &SingleApplication::receivedMessage, this,
            [this](quint32 instanceId, QByteArray message) { OnInstanceMessage(instanceId, message); },
            Qt::DirectConnection);
}

QJScreenShare::~QJScreenShare() {
    shuttingDown_ = true;
    screens_->SetQuiet(true);
    // Quit ended the session inside the event loop; one still running here (the loop was
    // left another way) ends now, waiting for its host within the end's bound.
    CloseSession();
    session_->FinishEnding();
    screens_->DropWindows();
    loginDialog_.reset();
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
    session_->SetSleepInhibitor(SleepInhibitor::Create());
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
    screens_->SetMainWindow(mainWindow_.get());
    for (SessionFeature* feature : features_)
        feature->SetWindow(mainWindow_.get());
    mainWindow_->installEventFilter(this);
    mainWindow_->show();
    loginDialog_ = std::make_unique<LoginDialog>(StoredSettings(), nullptr, this);
    hostInfo_ = std::make_unique<ShowHostInfoDialog>();
    CreateBrowser();
    RequestVersionCheck();
    discoveryNotice_->SetWindow(mainWindow_.get());
    QTimer::singleShot(DiscoveryNotice::kCheckDelayMs, this, &QJScreenShare::CheckBonjourService);
    emit initialized();
}

void QJScreenShare::LoadSettings() {
    const ProgramSettings settings = StoredSettings();
    // First run: the OpenGL view only where a graphics driver draws it. A user's choice,
    // once stored, is kept; the probe makes a context, so it runs only when there is none.
    if (!settings.UseOpenGLChosen())
        settings.SetUseOpenGL(OpenGLProbe::DefaultUseOpenGL());
    savePath_ = settings.SavePath(QDir::homePath());
    if (savePath_.isEmpty())
        savePath_ = QDir::homePath();
    bitrate_ = settings.Bitrate();
    audioSource_ = settings.AudioSource();
    captureCursor_ = settings.CaptureCursor();
    useOpenGL_ = settings.UseOpenGL();
}

void QJScreenShare::SaveSettings() {
    const ProgramSettings settings = StoredSettings();
    settings.SetSavePath(savePath_);
    settings.SetBitrate(bitrate_);
    settings.SetAudioSource(audioSource_);
    settings.SetCaptureCursor(captureCursor_);
    settings.SetUseOpenGL(useOpenGL_);
}

ProgramSettings QJScreenShare::StoredSettings() const { return ProgramSettings(Settings()); }

void QJScreenShare::SetSavePath(const QString& path) {
    savePath_ = path;
    StoredSettings().SetSavePath(savePath_);
}

void QJScreenShare::SetBitrate(int bitsPerSecond) {
    bitrate_ = bitsPerSecond;
    StoredSettings().SetBitrate(bitrate_);
}

void QJScreenShare::SetAudioSourceIndex(int index) {
    audioSource_ = index;
    StoredSettings().SetAudioSource(audioSource_);
}

void QJScreenShare::SetCaptureCursor(bool on) {
    captureCursor_ = on;
    StoredSettings().SetCaptureCursor(captureCursor_);
}

void QJScreenShare::SetUseOpenGL(bool on) {
    useOpenGL_ = on;
    StoredSettings().SetUseOpenGL(useOpenGL_);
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
    discoveryNotice_->SetCheck(std::move(check));
}

QString QJScreenShare::WebsiteUrl() const {
    if (CD && CD->appInfo) {
        const std::string site = CD->appInfo->GetWebsite();
        if (!site.empty())
            return QString::fromStdString(site);
    }
    return QString::fromLatin1(kWebsite);
}

QString QJScreenShare::SettingsFile() const { return StoredSettings().StoreFile(); }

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

void QJScreenShare::RequestVersionCheck() { appQrCode_->RequestCheck(); }

void QJScreenShare::OnVersionCheckResult(const bg::Value& value) { appQrCode_->OnCheckResult(value); }

QString QJScreenShare::AppQrCodePath(const QString& url) { return AppQrCode::PicturePath(url); }

// ---- discovery service ----

void QJScreenShare::CheckBonjourService() { discoveryNotice_->CheckService(); }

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
    screens_->ChooseSource(StoredSettings(), false);
}

PreViewDialog* QJScreenShare::GetSourcePicker() const { return screens_->SourcePicker(); }

void QJScreenShare::ChangeShareSource() { screens_->ChooseSource(StoredSettings(), true); }

void QJScreenShare::OnSourceChosen(ShareSource source, bool changing) {
    source.captureCursor = captureCursor_;
    if (changing && Host()) {
        SetSourceChanging(true);
        Host()->ChangeSource(source);
    }
    else if (!changing)
        StartHosting(source);
}

void QJScreenShare::StartHosting(const ShareSource& source) {
    QString reason;
    if (!session_->Allows(SessionController::Request::StartHost, &reason)) {
        qWarning().noquote() << "no share is started:" << reason;
        return;
    }
    lastSource_ = source;
    auto host = std::make_unique<MeetingHost>(audioSource_, source, shareName_.toUtf8().toStdString(), bitrate_ / 1000);
    host->SetAppHooks(this);
    if (!helperFolder_.isEmpty())
        host->SetHelperFolder(QFile::encodeName(helperFolder_).toStdString());
    host->SetMaxViewers(viewerLimit_);
    connect(host.get(), &MeetingHost::SourceStreaming, this, [this] { SetSourceChanging(false); });
    for (SessionFeature* feature : features_)
        feature->OnHostMade(*host);
    // The busy window follows the start (SessionScreens); Hosting brings the rest.
    if (!session_->StartHost(std::move(host), shareName_, &reason))
        qWarning().noquote() << "no share is started:" << reason;
}

void QJScreenShare::OnHostingStarted() {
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
    // The busy window, the session page and any refusal's words follow the phase, and
    // the source chooser goes (SessionScreens).
    session_->Join(ip, port, name, ClientId(StoredSettings()), nullptr);
}

bool QJScreenShare::IsShareAnnounced(const QString& ip, quint16 port) {
    const QVector<ShareHostInfo> hosts = HostList();
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const ShareHostInfo& host) { return host.ip == ip && host.port == port; });
}

// ---- ending a session ----

void QJScreenShare::CloseSession() { session_->End(SessionController::EndCause::UserClosed); }

void QJScreenShare::Quit(int code) {
    if (session_->CurrentPhase() == SessionController::Phase::Idle) {
        QCoreApplication::exit(code);
        return;
    }
    if (quitting_)
        return;
    quitting_ = true;
    quitCode_ = code;
    // No words about the end: the program goes.
    screens_->SetQuiet(true);
    qInfo() << "quitting: the session ends first";
    // Ignored while an end runs already (sleep): its Ended ends the loop just the same.
    CloseSession();
}

void QJScreenShare::OnSessionEnding() {
    // What belongs to the session on this side goes first: the chooser, the session's
    // dialogs (the census's end step writes the answers collected so far, as its stop
    // button does; nothing of a finished dialog runs afterwards), then what each feature
    // runs for the session.
    screens_->DropSourcePicker();
    sessionDialogs_.EndAll();
    for (SessionFeature* feature : features_)
        feature->OnSessionEnding();
}

void QJScreenShare::OnSessionEnded() {
    if (quitting_) {
        // The loop ends here; nothing of the quit stays for a loop run later.
        quitting_ = false;
        screens_->SetQuiet(shuttingDown_);
        for (SessionFeature* feature : features_)
            feature->OnSessionEnded();
        QCoreApplication::exit(quitCode_);
        return;
    }
    if (!browser_ && initialized_ && !shuttingDown_)
        CreateBrowser();
    // A share that ended, or that could not be reached, may stay announced where its
    // goodbye was lost: the list checks its host again and drops it if nothing answers.
    switch (session_->LastCause()) {
    case SessionController::EndCause::ShareEnded:
    case SessionController::EndCause::JoinFailed:
    case SessionController::EndCause::Unreachable:
        if (browser_ && !session_->LastJoin().ip.isEmpty())
            browser_->Recheck(session_->LastJoin().ip.toStdString(), session_->LastJoin().port);
        break;
    default:
        break;
    }
    for (SessionFeature* feature : features_)
        feature->OnSessionEnded();
}

// ---- recording ----

void QJScreenShare::StartRecord() { recording_->Start(); }

void QJScreenShare::StopRecord() { recording_->Stop(); }

// ---- files ----

QStringList QJScreenShare::SelectFilesToSend() { return files_->SelectFilesToSend(); }

void QJScreenShare::SendFileToUser(const MeetingUser& user) { SendFileToUsers({user}); }

void QJScreenShare::SendFileToUsers(std::vector<MeetingUser> users) { files_->SendFileToUsers(users); }

void QJScreenShare::ReceiveFile(const QString& url, const QString& fileName) { files_->ReceiveFile(url, fileName); }

bool QJScreenShare::TakeFileOffer(const QString& url, const QString& fileName, const QString& sha256) {
    return files_->ReceiveFile(url, fileName, sha256);
}

// ---- questions ----

void QJScreenShare::StartQuestion(std::vector<MeetingUser> users) { quiz_->StartQuestion(users); }

void QJScreenShare::ShowQuestion(int type, const std::string& questionId, const QString& title) {
    quiz_->ShowQuestion(type, questionId, title);
}

void QJScreenShare::EndQuestion(const std::string& questionId) { quiz_->EndQuestion(questionId); }

// ---- mirroring ----

MirrorWidget* QJScreenShare::MirrorWindow(uint userId) const { return mirroring_->MirrorWindow(userId); }

// ---- pop-ups and account windows ----

QStringList QJScreenShare::LocalAddresses() const { return HostAddresses(*NetAdapterSource::CreateSystem()); }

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

void QJScreenShare::LockShare() { screens_->SetLocked(true); }

void QJScreenShare::UnlockShare() { screens_->SetLocked(false); }

void QJScreenShare::KickViewer(uint userId) {
    if (Host())
        Host()->KickViewer(userId);
}

int QJScreenShare::RemovedMemberCount() const { return Host() ? Host()->RemovedCount() : 0; }

void QJScreenShare::LetRemovedMembersBack() {
    if (Host())
        Host()->LetRemovedBack();
}

void QJScreenShare::KickNetwork(const QString& network) {
    if (Host())
        Host()->KickNetwork(network.toStdString());
}

QStringList QJScreenShare::BarredNetworks() const {
    QStringList networks;
    if (Host())
        for (const std::string& network : Host()->BarredNetworks())
            networks << QString::fromStdString(network);
    return networks;
}

void QJScreenShare::LetNetworkBack(const QString& network) {
    if (Host())
        Host()->LetNetworkBack(network.toStdString());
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
    if (switchEndsAtPicture_.load() && switchEndsAtPicture_.exchange(false))
        QMetaObject::invokeMethod(this, [this] { SetSwitchNotice(false); }, Qt::QueuedConnection);
}

void QJScreenShare::SetSourceChanging(bool changing) {
    if (!switchNoticeLimit_) {
        switchNoticeLimit_ = new QTimer(this);
        switchNoticeLimit_->setSingleShot(true);
        connect(switchNoticeLimit_, &QTimer::timeout, this, [this] {
            switchEndsAtPicture_ = false;
            SetSwitchNotice(false);
        });
    }
    if (changing) {
        switchEndsAtPicture_ = false;
        SetSwitchNotice(true);
        switchNoticeLimit_->start(kSwitchNoticeLimitMs);
    } else if (switchNoticeLimit_->isActive()) {
        switchEndsAtPicture_ = true;
        switchNoticeLimit_->start(kSwitchPictureWaitMs);
    }
}

void QJScreenShare::SetSwitchNotice(bool shown) {
    if (!shown && switchNoticeLimit_)
        switchNoticeLimit_->stop();
    if (mainWindow_)
        mainWindow_->SessionPage()->SetSwitching(shown);
}

void QJScreenShare::ShowVideoFrame(const I420Frame& frame) {
    ShowVideoFrame(frame.y, frame.u, frame.v, frame.strideY, frame.strideU, frame.strideV, frame.width, frame.height);
}
