// What every feature of a sharing session (file transfers, questions, phone mirroring,
// recording) is given by the application object: the session it serves, the settings
// it saves by, where the session's dialogs are kept and the window they belong to.
//
// A feature keeps no session of its own. It reads the running host or viewer from the
// controller each time it acts, so a session that ended under it finds it with
// nothing to act on; the steps it must take at a session's end are called by the
// application, in the one order in which the end is torn down (see
// QJScreenShare::OnSessionEnding).
//
// GUI thread only, unless a method says otherwise.
#pragma once

#include <QObject>
#include <QPointer>

#include "MainWindow.h"
#include "SessionController.h"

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
    };

    explicit SessionFeature(const Context& context, QObject* parent = nullptr) : QObject(parent), context_(context) {}

    // The window the feature's dialogs are shown over, once it exists.
    void SetWindow(MainWindow* window) { window_ = window; }

protected:
    MeetingHost* Host() const { return context_.session.Host(); }
    MeetingViewer* Viewer() const { return context_.session.Viewer(); }
    MainWindow* Window() const { return window_.data(); }
    const SettingDialogHost& Settings() const { return context_.settings; }
    SessionDialogs& Dialogs() const { return context_.dialogs; }

private:
    const Context context_;
    QPointer<MainWindow> window_;
};
