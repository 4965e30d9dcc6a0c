// Hosts one share through the program's own session controller, so it starts, announces,
// locks and ends exactly as the program does, and speaks a line protocol on standard
// input and output: commands are JSON objects, one per line, and every host event and
// command outcome is printed as one JSON line (see README).
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>

#include <map>
#include <memory>
#include <mutex>

#include "MeetingAppHooks.h"
#include "ProbeOptions.h"
#include "SessionController.h"

class MeetingHost;

class HostProbe : public QObject, public MeetingAppHooks {
    Q_OBJECT

public:
    // Exit codes: 0 after a clean stop, 1 when the session did not start, 3 when a
    // running session ended by itself.
    static constexpr int kExitStartFailed = 1;
    static constexpr int kExitSessionClosed = 3;

    // Events go to `output`, which stays the caller's.
    HostProbe(const ProbeOptions& options, int terminateFd, FILE* output);
    ~HostProbe() override;

    void Start();

    // MeetingAppHooks (host and capture threads).
    void SetUserList(std::list<MeetingUser> users) override;
    void ShowVideoFrame(const I420Frame& frame) override;

private slots:
    void OnHosting();
    void OnEnded();
    void OnInputReady();
    void OnTerminate();

private:
    void HandleLine(const QByteArray& line);
    QJsonObject RunCommand(const QJsonObject& command);
    QString NextRecordPath() const;
    void Emit(const QJsonObject& event);
    void EmitLine(const QByteArray& line);
    // Ends the session, prints what it still reported, then lastEvent (when not empty).
    void Finish(int code, const QJsonObject& lastEvent = QJsonObject());

    ProbeOptions options_;
    std::unique_ptr<SessionController> session_;
    // The host's port reports: the first starts the share, later ones are reconnections
    // of its push stream.
    int startReports_ = 0;
    bool hostClosed_ = false;
    bool started_ = false;
    bool finished_ = false;
    QString lastRecordPath_;
    // What RecordInterrupted said, for the failure that follows it.
    QJsonObject interruptedRecord_;
    QByteArray inputBuffer_;
    std::unique_ptr<QSocketNotifier> inputNotifier_;
    std::unique_ptr<QSocketNotifier> terminateNotifier_;
    int terminateFd_;
    FILE* output_;

    std::mutex outputLock_;
    std::mutex usersLock_;
    std::map<uint32_t, MeetingUser> users_;
};
