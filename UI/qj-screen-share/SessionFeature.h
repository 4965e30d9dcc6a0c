// What every feature of a sharing session (file transfers, questions, phone mirroring,
// recording) is given by the application object: the session it serves, the settings
// it saves by, where the session's dialogs are kept and the window they belong to.
//
// A feature keeps no session of its own. It reads the running host or viewer from the
// controller each time it acts, so a session that ended under it finds it with
// nothing to act on. What it must do as a session comes and goes it does in the
// lifecycle hooks below, which the application calls on every feature in the order the
// features were made, at the steps of the controller's one order of a teardown.
//
// GUI thread only, unless a method says otherwise.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "MainWindow.h"
#include "SessionController.h"
#include "SettingsUtil.h"

class MeetingHost;
class MeetingViewer;
class SessionDialogs;
class SettingDialogHost;

class SessionFeature : public QObject {
    Q_OBJECT
public:
    // What the application shares with every feature; each must outlive the features.
    struct Context {
        SessionController& session;
        const SettingDialogHost& settings;
        // The dialogs that go with the running session (questions, mirror requests).
        SessionDialogs& dialogs;
        // The settings store, read and written one setting at a time.
        std::function<ProgramSettings()> stored;
    };

    explicit SessionFeature(const Context& context, QObject* parent = nullptr) : QObject(parent), context_(context) {}

    // The window the feature's dialogs are shown over, once it exists.
    void SetWindow(MainWindow* window) { window_ = window; }

    // ---- the session's lifecycle ----
    // A host was made and is about to start: the feature connects to the reports it
    // handles (they come from the host's thread, queued).
    virtual void OnHostMade(MeetingHost& host) { Q_UNUSED(host); }
    // A viewer was made and is about to join.
    virtual void OnViewerMade(MeetingViewer& viewer) { Q_UNUSED(viewer); }
    // The teardown begins (SessionController::Ending) while the session still runs; the
    // session's dialogs were just ended (an open question wrote its answers). The
    // feature stops what it runs for the session.
    virtual void OnSessionEnding() {}
    // The teardown is done (SessionController::Ended): the host or viewer is gone.
    virtual void OnSessionEnded() {}

protected:
    MeetingHost* Host() const { return context_.session.Host(); }
    MeetingViewer* Viewer() const { return context_.session.Viewer(); }
    MainWindow* Window() const { return window_.data(); }
    const SettingDialogHost& Settings() const { return context_.settings; }
    SessionDialogs& Dialogs() const { return context_.dialogs; }
    ProgramSettings StoredSettings() const { return context_.stored ? context_.stored() : ProgramSettings(); }

private:
    const Context context_;
    QPointer<MainWindow> window_;
};
