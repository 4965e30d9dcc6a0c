#pragma once

#include <QCoreApplication>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

#include "MeetingUser.h"
#include "SettingsUtil.h"

// What the main window and its pages ask of the running program. The application
// object implements it and hands it to the main window, which hands it on to its
// pages; no window looks the application up. The session's changes come back the
// other way, through the main window's methods, called from the controller's
// signals: nothing here is called while the session changes its phase.
class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;

    // ---- the title bar ----
    // The signed-in user: 0 and empty while nobody is.
    virtual int UserId() const = 0;
    virtual QString UserName() const = 0;
    // The address of the user's picture, or "".
    virtual QString Avatar() const = 0;
    virtual void ShowUserPanel() = 0;
    virtual void ShowSettings() = 0;
    virtual void LockShare() = 0;
    virtual void UnlockShare() = 0;

    // ---- the video views ----
    // Whether they draw with OpenGL (read when a view is made).
    virtual bool UseOpenGL() const = 0;

    // ---- the settings the pages and the join dialogs keep (the nickname, the typed
    // address, the share's name) ----
    virtual ProgramSettings StoredSettings() const = 0;

    // ---- the home page ----
    virtual void CreateShare(QString name) = 0;
    virtual void JoinShare(QString ip, quint16 port, QString name) = 0;

    // The window was closed: the program ends (the running program ends its session
    // first, inside its event loop).
    virtual void Quit() { QCoreApplication::exit(0); }

    // ---- the session page ----
    virtual void CloseSession() = 0;
    // Folder for recordings, received files and quiz results.
    virtual QString SavePath() const = 0;
    // Where the whiteboard program is, beside the session's helper programs.
    virtual QString HelperFolder() const = 0;
    virtual void ChangeShareSource() = 0;
    virtual void StartRecord() = 0;
    virtual void StopRecord() = 0;
    virtual void KickViewer(uint userId) = 0;
    virtual int RemovedMemberCount() const = 0;
    virtual void LetRemovedMembersBack() = 0;
    // Removes every member from a network (MeetingUser::network) and keeps its newcomers
    // out; the networks kept out; lets one's newcomers back.
    virtual void KickNetwork(const QString& network) = 0;
    virtual QStringList BarredNetworks() const = 0;
    virtual void LetNetworkBack(const QString& network) = 0;
    virtual void SendFileToUser(const MeetingUser& user) = 0;
    virtual void SendFileToUsers(std::vector<MeetingUser> users) = 0;
    virtual void StartQuestion(std::vector<MeetingUser> users) = 0;
    // The addresses pupils reach this PC's share at, the one that stands for the
    // PC first (empty when it has none).
    virtual QStringList LocalAddresses() const = 0;
    // The join page's address for pupils' browsers while hosting, or "".
    virtual QString JoinPageUrl() const = 0;
    // The pop-ups shown at a global position.
    virtual void ShowHostInfo(QPoint point) = 0;
    virtual void ShowNoMemberTip(QPoint point) = 0;
};
