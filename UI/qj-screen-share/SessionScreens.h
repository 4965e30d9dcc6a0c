// The windows' side of the session: the one listener of the session controller's
// signals there. While a share starts or a join waits it shows the busy window (shown,
// never run in a loop of its own), with the start's steps as they come; it switches the
// main window's pages as the phase changes; and it turns every end cause into the words
// the user reads, through one table (Words), a failed start's with the step it stopped
// at and 重试, a refused join's with what the host said. It also keeps the source
// chooser, which the program hosts from, and closes it when a join begins or a
// session ends: the program hosts or views, never both.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "SessionController.h"
#include "ShareSource.h"

class LoadingDialog;
class LockIpDialog;
class MainWindow;
class PreViewDialog;
class ProgramSettings;

class SessionScreens : public QObject {
    Q_OBJECT

public:
    // session must outlive this object.
    explicit SessionScreens(SessionController& session, QObject* parent = nullptr);
    ~SessionScreens() override;

    // The main window whose pages follow the session; null when it is gone.
    void SetMainWindow(MainWindow* window) { mainWindow_ = window; }
    // The program is on its way out: nothing more is shown or told.
    void SetQuiet(bool quiet) { quiet_ = quiet; }

    // What the user reads when a session ended for cause; empty where nothing is said
    // (the user's own close, a sleep, a cancelled join or start). text: what the host
    // said, as Ended carries it.
    static QString Words(const SessionController& session, SessionController::EndCause cause, const QString& text);
    // What a start does while it waits for step (0 to kStartSteps - 1), and what a start
    // that stopped there failed at.
    static QString StepText(int step);
    static QString StepFailure(int step);

    // Locks or unlocks the running share and shows the window that says so.
    void SetLocked(bool locked);
    // The program is on its way out: the windows made here go before the main window.
    void DropWindows();

    // The busy window while it shows, or null.
    LoadingDialog* BusyWindow() const;

    // Opens the source chooser, made with settings if none is open, to host a share
    // (changing false) or to change what the running share shows; refused in a phase
    // that does not allow it (see SessionController::Request::ChooseSource).
    void ChooseSource(const ProgramSettings& settings, bool changing);
    // The chooser while it exists, or null.
    PreViewDialog* SourcePicker() const;
    // Closes the chooser for good. It may be running a slot of its own further down the
    // stack (asking its question), so it is deleted once that has returned.
    void DropSourcePicker();

Q_SIGNALS:
    // The user chose what to share (the cursor left to the caller's setting): a new
    // share, or a change of the running one's source (changing). Only in a phase that
    // allows it.
    void SourceChosen(const ShareSource& source, bool changing);
    // The user asked, in the failed start's window, to start the same share again.
    void RetryStartRequested();

private:
    void OnPhaseChanged(SessionController::Phase phase);
    void OnSourceCommitted();
    void OnStartProgress(int done);
    void OnEnding(SessionController::EndCause cause);
    void OnEnded(SessionController::EndCause cause, const QString& text);
    LoadingDialog* ShowBusy(const QString& text);
    void CloseBusy();
    // Shown once the calls on the stack have returned.
    void Tell(const QString& text);

    SessionController& session_;
    QPointer<MainWindow> mainWindow_;
    QPointer<LoadingDialog> busy_;
    QPointer<PreViewDialog> sourcePicker_;
    QPointer<LockIpDialog> lockResult_;
    // The user closed the busy window of a start or join under way.
    bool cancelled_ = false;
    bool quiet_ = false;
    // An end that takes longer than kEndingNoticeMs says so in the busy window until it
    // has ended (the windows keep answering meanwhile).
    static constexpr int kEndingNoticeMs = 300;
    QTimer endingNotice_;
    SessionController::Phase lastPhase_ = SessionController::Phase::Idle;
};
