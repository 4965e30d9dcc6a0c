#pragma once

#include <QByteArray>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVector>

class QTimer;

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "BonjourBrowserCallback.h"
#include "LoginUserSink.h"
#include "MainWindowHost.h"
#include "MeetingAppHooks.h"
#include "MeetingUser.h"
#include "MeetingViewerHooks.h"
#include "SessionDialogs.h"
#include "SessionController.h"
#include "SessionFeature.h"
#include "SettingDialogHost.h"
#include "ShareSource.h"
#include "ShareHostInfo.h"
#include "SingleApplication.h"
#include "ThreadUtil.h"
#include "VideoFrameTarget.h"

class AppQrCode;
class DiscoveryNotice;
class BonjourBrowser;
class FileTransfers;
class LoginDialog;
class MainWindow;
class MeetingHost;
class MeetingViewer;
class MirrorWidget;
class NoMemberDialog;
class PhoneMirroring;
class PreViewDialog;
class QWidget;
class HostAnnouncer;
class SessionQuiz;
class SessionRecording;
class SessionScreens;
class SettingDialog;
class ShowHostInfoDialog;
class SleepMonitor;
class DiscoveryServiceCheck;
namespace bg {
class Value;
}

// The program's application object and hub. It owns the main window, the session
// controller (the phase of the sharing session, with its host or viewer and the
// share's announcement), the session's features (file transfers, questions, phone
// mirroring, recording), the DNS-SD browser, the user's settings and the signed-in
// user. The main window is handed this object as its MainWindowHost and calls the
// public methods below, which hand session requests to the controller and the
// features; the session objects call back through the hook interfaces, and the
// controller's signals run the session's end in one order and bring the windows home.
//
// Everything runs on the GUI thread except where a method says otherwise.
class QJScreenShare : public SingleApplication,
                      public BonjourBrowserCallback,
                      public MeetingAppHooks,
                      public MeetingViewerHooks,
                      public VideoFrameTarget,
                      public SettingDialogHost,
                      public LoginUserSink,
                      public MainWindowHost {
    Q_OBJECT
public:
    // Viewers a new host admits.
    static constexpr int kDefaultViewerLimit = 50;
    // A list of shares this long was a flood; once it is gone, its memory is given back
    // after the rows it left are deleted.
    static constexpr int kFloodListSize = 100;
    static constexpr int kFreeMemoryDelayMs = 2000;

    QJScreenShare(int& argc, char** argv);
    ~QJScreenShare() override;

    static QJScreenShare* Instance();

    // ---- start, settings and account ----
    // Each setter also writes its setting to the store at once, so a crash or a
    // suspend that never wakes up loses nothing the user chose.
    QString SavePath() const override { return savePath_; }
    void SetSavePath(const QString& path) override;
    int Bitrate() const override { return bitrate_; }
    void SetBitrate(int bitsPerSecond) override;
    int AudioSourceIndex() const override { return audioSource_; }
    void SetAudioSourceIndex(int index) override;
    bool CaptureCursor() const override { return captureCursor_; }
    void SetCaptureCursor(bool on) override;
    bool UseOpenGL() const override { return useOpenGL_; }
    void SetUseOpenGL(bool on) override;
    ProgramSettings StoredSettings() const override;
    QString WebsiteUrl() const override;
    QString SettingsFile() const override;
    void ShowInFolder(const QString& path) override;

    QString UserName() const override { return userName_; }
    QString Avatar() const override { return avatarUrl_; }
    int UserId() const override { return userId_; }
    int ViewerLimit() const { return viewerLimit_; }
    void SetViewerLimit(int count) { viewerLimit_ = count; }

    // A user record JSON ("user_id", "name", "avatar"); also called by the login dialog.
    void OnUserStateChanged(const std::string& userJson) override;
    // The "vipstate_sig" handler.
    void OnUserStateSignal(const std::string& name, const bg::Value& value, bg::Value& reply);

    // The version check, and the app QR picture its answer names (AppQrCode).
    void RequestVersionCheck();
    void OnVersionCheckResult(const bg::Value& result);
    static QString AppQrCodePath(const QString& url);

    // DNS-SD browser thread: the complete list of found shares.
    void OnServicesChanged(const std::vector<BonjourServiceInfo>& services) override;
    // A copy of the discovered shares, under the list's lock.
    QVector<ShareHostInfo> HostList() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // True once initialize has run (the settings are loaded).
    bool IsInitialized() const { return initialized_; }
    MainWindow* GetMainWindow() const { return mainWindow_.get(); }
    LoginDialog* GetLoginDialog() const { return loginDialog_.get(); }
    PreViewDialog* GetSourcePicker() const;
    bool IsHosting() const { return session_->CurrentPhase() == SessionController::Phase::Hosting; }
    // Also while a join waits for the host's admission.
    bool IsViewing() const { return session_->Viewer() != nullptr; }
    // The running host (once started), or null.
    MeetingHost* Host() const { return session_->Host(); }
    // The session's phase and its one way to end.
    SessionController* Session() const { return session_.get(); }
    // The phone-mirror window of a member, or null.
    MirrorWidget* MirrorWindow(uint userId) const;

    // ---- session control: host side ----
    // The program hosts or views, never both: a share is not created or started while
    // a join is under way or a share is viewed, and a join closes the source chooser.
    void CreateShare(QString name) override;
    void ChangeShareSource() override;
    void LockShare() override;
    void UnlockShare() override;
    // A removed member stays out of this share until LetRemovedMembersBack.
    void KickViewer(uint userId) override;
    void KickNetwork(const QString& network) override;
    QStringList BarredNetworks() const override;
    void LetNetworkBack(const QString& network) override;
    int RemovedMemberCount() const override;
    void LetRemovedMembersBack() override;
    void StartRecord() override;
    void StopRecord() override;
    QStringList SelectFilesToSend();
    void SendFileToUser(const MeetingUser& user) override;
    void SendFileToUsers(std::vector<MeetingUser> users) override;
    void StartQuestion(std::vector<MeetingUser> users) override;
    QStringList LocalAddresses() const override;
    QString JoinPageUrl() const override { return session_->JoinPageUrl(); }
    void ShowHostInfo(QPoint point) override;
    void ShowNoMemberTip(QPoint point) override;

    // ---- session control: viewer side ----
    // Nothing while a share is hosted or its start is under way.
    void JoinShare(QString ip, quint16 port, QString name) override;
    void ShowQuestion(int type, const std::string& questionId, const QString& title) override;
    void EndQuestion(const std::string& questionId) override;
    void ReceiveFile(const QString& url, const QString& fileName) override;
    bool TakeFileOffer(const QString& url, const QString& fileName, const QString& sha256) override;
    // The main window's full screen and back.
    void ShowFullScreen();
    void ExitFullScreen();
    // Whether DNS-SD still lists a share at ip:port.
    bool IsShareAnnounced(const QString& ip, quint16 port) override;

    // ---- both ----
    // Ends whatever session runs, a join under way included. A viewer whose session
    // ended by itself is told why in a message: the host ended the share, removed it,
    // did not take it back, or the share could not be reached again.
    void CloseSession() override;
    // Ends the program with code: a running session goes through its end first, inside
    // the event loop (the windows keep answering), and the loop ends once it Ended.
    void Quit() override { Quit(0); }
    void Quit(int code);
    void SetShareTitle(const QString& title) override;
    // GUI thread. The session page says the shared source is changing (true), over the
    // last picture, until the next picture once the new source streams (false); never
    // longer than kSwitchNoticeLimitMs. The teacher's page from the chosen source to its
    // first picture at the relay, a member's as its host tells.
    void SetSourceChanging(bool changing) override;
    static constexpr int kSwitchNoticeLimitMs = 20000;
    // Told that the new source streams, the picture that shows it comes within this
    // (a busy machine or link holds it up for seconds).
    static constexpr int kSwitchPictureWaitMs = 10000;
    // Host thread, GUI thread. On a host it also notes who the members are: a member
    // who left takes its mirror window and its waiting mirror request along.
    void SetUserList(std::list<MeetingUser> users) override;
    // Capture thread, the player's thread, GUI thread.
    void ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU, int strideV,
                        int width, int height) override;
    void ShowVideoFrame(const I420Frame& frame) override;
    void ShowSettings() override;
    void ShowUserPanel() override;

    // Where test and tool code can replace what the program would otherwise take from
    // the system. Both must be set before initialize runs.
    void SetSleepMonitor(std::unique_ptr<SleepMonitor> monitor);
    void SetDiscoveryServiceCheck(std::unique_ptr<DiscoveryServiceCheck> check);
    // The folder holding the relay and file-server programs for new hosts (the
    // program's own folder when empty).
    void SetHelperFolder(const QString& folder) { helperFolder_ = folder; }
    // Where the program's helper programs are (relay, file server, whiteboard).
    QString HelperFolder() const override {
        return helperFolder_.isEmpty() ? applicationDirPath() : helperFolder_;
    }

Q_SIGNALS:
    // After initialize has run; lets tools and tests wait for a started program.
    void initialized();
    // A later instance asked this one to come forward.
    void showRequested(QByteArray message);
    // The version check wrote the app QR picture (its path).
    void appQrCodeStored(QString path);

public Q_SLOTS:
    void initialize();
    void UpdateHostList();
    // Tells the user what the LAN's service discovery lacks (DiscoveryNotice).
    void CheckBonjourService();

private:
    void SetSwitchNotice(bool shown);
    void OnInstanceMessage(quint32 instanceId, const QByteArray& message);
    void LoadSettings();
    void SaveSettings();
    void CreateBrowser();
    void ShowMessage(const QString& text, const QString& okText);
    // The same, once the calls on the stack have returned.
    void PostMessage(const QString& text);
    // The chooser's choice: a new share, or the running one's new source.
    void OnSourceChosen(ShareSource source, bool changing);
    // The session's end, in the controller's order: first what belongs to the session
    // here (the chooser, its dialogs, the busy and transfer windows), then the windows
    // go home and the user is told why, where there is something to tell.
    void OnSessionEnding();
    void OnSessionEnded();
    // Starts hosting source (the chooser's choice, or the last one again for 重试).
    void StartHosting(const ShareSource& source);
    void OnHostingStarted();
    MeetingViewer* Viewer() const { return session_->Viewer(); }
    SessionFeature::Context FeatureContext() {
        return {*session_, *this, sessionDialogs_, [this] { return StoredSettings(); }};
    }

    // The host or the viewer and the share's announcement, with the session's phase.
    // First of the members, so that it is the last to go: windows going down may
    // still ask what the session is.
    std::unique_ptr<SessionController> session_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<LoginDialog> loginDialog_;
    std::unique_ptr<NoMemberDialog> noMemberTip_;
    std::unique_ptr<ShowHostInfoDialog> hostInfo_;
    // Dialogs that go with the running session (the quiz's and the mirror requests).
    SessionDialogs sessionDialogs_;
    // The session's features; they use the controller and the session's dialogs above.
    std::unique_ptr<FileTransfers> files_;
    std::unique_ptr<SessionQuiz> quiz_;
    std::unique_ptr<PhoneMirroring> mirroring_;
    std::unique_ptr<SessionRecording> recording_;
    // All of them, in the order they were made: each hears of the session's lifecycle.
    const std::vector<SessionFeature*> features_;
    std::unique_ptr<SettingDialog> settingsDialog_;
    int userStateSubscription_ = -1;
    int userId_ = 0;
    int viewerLimit_ = kDefaultViewerLimit;
    QString userName_;
    QString avatarUrl_;
    std::unique_ptr<BonjourBrowser> browser_;
    // The app's download picture the version check names.
    const std::unique_ptr<AppQrCode> appQrCode_;
    const std::unique_ptr<DiscoveryNotice> discoveryNotice_;
    QString shareName_;
    QString helperFolder_;
    QVector<ShareHostInfo> hostList_;
    mutable Mutex hostListLock_;
    std::atomic<bool> hostListPosted_{false};
    // The switch notice: its limit, and whether the next picture takes it away.
    QTimer* switchNoticeLimit_ = nullptr;
    std::atomic<bool> switchEndsAtPicture_{false};
    int hostListPeak_ = 0;
    QString savePath_;
    int bitrate_ = 2000000;
    int audioSource_ = 0;
    bool captureCursor_ = true;
    bool useOpenGL_ = true;
    bool initialized_ = false;
    bool shuttingDown_ = false;
    // Quit was asked for: the event loop ends with this code once the session ended.
    bool quitting_ = false;
    int quitCode_ = 0;

    // The windows' side of the session: busy window, pages, the words of its end.
    std::unique_ptr<SessionScreens> screens_;
    // What the last start shared, for 重试.
    ShareSource lastSource_;
    std::unique_ptr<SleepMonitor> sleepMonitor_;

};
