/*
 * Drives one hosted share through SessionController and turns its host's signals and the caller's
 * commands into one line of output each. Start connects every host signal with queued delivery, so
 * the handlers run on the probe's thread, then starts the host. OnHosting prints the port and only
 * then starts reading standard input, where OnInputReady cuts lines, HandleLine parses them and
 * RunCommand acts and answers. SetUserList runs on host threads and shares users_ with the "users"
 * command under usersLock_, while EmitLine serialises all writes under outputLock_. Finish is the
 * single way out: it ends the session, waits for Ended if needed, then exits the event loop.
 */
#include "HostProbe.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <vector>

#include "HostAnnouncer.h"
#include "MeetingHost.h"
#include "PeerAddress.h"

namespace {

// A command line longer than this is not a command; it is dropped rather than buffered.
constexpr int kMaxLineBytes = 1 << 20;

// Every command gets exactly one of these; cmd is empty when the line could not be read as an
// object or was too long, and "error" appears only on failure.
QJsonObject Outcome(const QString& cmd, bool ok, const QString& error = QString()) {
    QJsonObject event{{"event", "command"}, {"cmd", cmd}, {"ok", ok}};
    if (!ok) event["error"] = error;
    return event;
}

// Rejects a non-array, or any element that is not a number in 0..4294967295; a fraction is
// truncated by the cast, so 7.9 becomes 7. On failure the earlier elements may already be in ids.
// An empty array succeeds with no ids, which send_file refuses but question and end_question
// accept.
bool ReadIds(const QJsonValue& value, std::vector<uint32_t>* ids) {
    if (!value.isArray()) return false;
    for (const QJsonValue& id : value.toArray()) {
        if (!id.isDouble() || id.toDouble() < 0 || id.toDouble() > 4294967295.0) return false;
        ids->push_back(uint32_t(id.toDouble()));
    }
    return true;
}

// The id goes out as a double, which holds every uint32 value exactly.
QJsonObject UserJson(const MeetingUser& user) {
    return QJsonObject{{"id", double(user.id)},
                       {"name", QString::fromStdString(user.name)},
                       {"mobile", user.mobile},
                       {"web", user.web},
                       {"address", QString::fromStdString(user.address)},
                       {"network", QString::fromStdString(user.network)},
                       {"pc_name", QString::fromStdString(user.pcName)}};
}

}  // namespace

// Neither the descriptor nor the stream is closed here; both stay the caller's.
HostProbe::HostProbe(const ProbeOptions& options, int terminateFd, FILE* output)
    : options_(options), terminateFd_(terminateFd), output_(output) {}

HostProbe::~HostProbe() = default;

// Every connection, including the terminate notifier, is made before StartHost, so nothing the
// host reports while starting is missed.
void HostProbe::Start() {
    session_ = std::make_unique<SessionController>(nullptr);
    // Only the Hosting phase matters here; OnHosting ignores a repeated Hosting.
    connect(session_.get(), &SessionController::PhaseChanged, this, [this](SessionController::Phase phase) {
        if (phase == SessionController::Phase::Hosting) OnHosting();
    });
    connect(session_.get(), &SessionController::Ended, this, &HostProbe::OnEnded);

    // The bitrate is handed over in kilobits by integer division: 2500000 becomes 2500, and
    // anything under 1000 becomes 0.
    auto host = std::make_unique<MeetingHost>(options_.audio, options_.source, options_.name.toStdString(),
                                              options_.bitrateBps / 1000);
    // From here on SetUserList and ShowVideoFrame are called from the host's and capture threads,
    // not the probe's.
    host->SetAppHooks(this);
    host->SetMaxViewers(options_.maxViewers);
    // The controller decides what the first report and a close mean; the probe only
    // tells reconnections of the push stream apart, and why a start failed.
    connect(host.get(), &MeetingHost::HostStarted, this,
            [this](ushort port) {
                // The first report is left to OnHosting's "started" event; the second and later
                // ones each print rtc_connected, so the third report is the second reconnection.
                // Nothing is printed once Finish has run.
                if (++startReports_ > 1 && !finished_) Emit({{"event", "rtc_connected"}, {"port", int(port)}});
            },
            Qt::QueuedConnection);
    // Read only by OnEnded, to say why a session that never reached Hosting ended.
    connect(host.get(), &MeetingHost::HostClosed, this, [this] { hostClosed_ = true; }, Qt::QueuedConnection);
    // After change_source: the new source's first picture went to the relay (on the
    // monotonic clock, which a viewer probe's events on this machine share).
    connect(host.get(), &MeetingHost::SourceStreaming, this,
            [this] {
                // Milliseconds since the steady clock's epoch, not wall time.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
                // static_cast to qint64 because QJsonValue takes qint64, not the duration's count
                // type.
                Emit({{"event", "source_streaming"}, {"monotonic_ms", static_cast<qint64>(ms)}});
            },
            Qt::QueuedConnection);
    // The file a recording went to: the path asked for, or the next free name.
    connect(host.get(), &MeetingHost::RecordOpened, this, [this](const QString& path) { lastRecordPath_ = path; },
            Qt::QueuedConnection);
    // Relies on RecordOpened, queued earlier from the same host, having already set
    // lastRecordPath_.
    connect(host.get(), &MeetingHost::RecordSuccessed, this,
            [this] { Emit({{"event", "record"}, {"state", "started"}, {"path", lastRecordPath_}}); },
            Qt::QueuedConnection);
    // A running recording that its file stopped: where the file is and what it holds
    // come with the failure.
    connect(host.get(), &MeetingHost::RecordInterrupted, this,
            [this](const QString& path, qint64 savedMs) {
                // Held until the RecordFailed that follows, which merges it into its event.
                interruptedRecord_ = QJsonObject{{"path", path}, {"saved_ms", double(savedMs)}};
            },
            Qt::QueuedConnection);
    connect(host.get(), &MeetingHost::RecordFailed, this,
            [this](const QString& error) {
                // Adds "path" and "saved_ms" when an interruption came first; otherwise the event
                // has only the error.
                QJsonObject event{{"event", "record"}, {"state", "failed"}, {"error", error}};
                for (auto it = interruptedRecord_.begin(); it != interruptedRecord_.end(); ++it)
                    event[it.key()] = it.value();
                // Cleared so a later failure without an interruption carries no stale path.
                interruptedRecord_ = QJsonObject();
                Emit(event);
            },
            Qt::QueuedConnection);
    // secondsLeft goes out as a double, like the other 64-bit numbers.
    connect(host.get(), &MeetingHost::RecordSpaceLow, this,
            [this](qint64 secondsLeft) {
                Emit({{"event", "record"}, {"state", "space_low"}, {"seconds_left", double(secondsLeft)}});
            },
            Qt::QueuedConnection);
    // Overwrites the opened path, so "completed" reports the name the file was saved under.
    connect(host.get(), &MeetingHost::RecordSaved, this, [this](const QString& path) { lastRecordPath_ = path; },
            Qt::QueuedConnection);
    connect(host.get(), &MeetingHost::RecordCompleted, this,
            [this] { Emit({{"event", "record"}, {"state", "completed"}, {"path", lastRecordPath_}}); },
            Qt::QueuedConnection);
    connect(host.get(), &MeetingHost::SendFileProgress, this,
            [this](const QString& taskId, int progress) {
                Emit({{"event", "file_progress"}, {"task_id", taskId}, {"progress", progress}});
            },
            Qt::QueuedConnection);
    connect(host.get(), &MeetingHost::SendFileEnded, this,
            [this](const QString& taskId, int end) {
                // Any end code other than the three named ones is reported as "not_received".
                Emit({{"event", "file_ended"}, {"task_id", taskId},
                      {"end", end == MeetingHost::kFileUnreadable  ? "unreadable"
                              : end == MeetingHost::kFileQueueFull ? "queue_full"
                              : end == MeetingHost::kFileUnverified ? "unverified"
                                                                   : "not_received"}});
            },
            Qt::QueuedConnection);
    connect(host.get(), &MeetingHost::Answer, this,
            [this](uint userId, uint questionId, const QString& answer) {
                Emit({{"event", "answer"}, {"user_id", double(userId)}, {"question_id", double(questionId)},
                      {"answer", answer}});
            },
            Qt::QueuedConnection);
    connect(host.get(), &MeetingHost::RequestMirror, this,
            [this](uint userId, const QString& name) {
                Emit({{"event", "mirror_request"}, {"user_id", double(userId)}, {"name", name}});
            },
            Qt::QueuedConnection);

    // Fires when the signal handler writes a byte into the termination pipe.
    terminateNotifier_ = std::make_unique<QSocketNotifier>(terminateFd_, QSocketNotifier::Read);
    connect(terminateNotifier_.get(), &QSocketNotifier::activated, this, &HostProbe::OnTerminate);
    QString reason;
    // On failure the reason is printed as a plain "error=" line and Finish ends the program with
    // exit code 1.
    if (!session_->StartHost(std::move(host), options_.name, &reason)) {
        EmitLine("error=" + reason.toUtf8());
        Finish(kExitStartFailed);
    }
}

// Prints the plain "port=" line before the JSON "started" event; "dnssd" is false when there is no
// announcer.
void HostProbe::OnHosting() {
    if (finished_ || started_) return;
    started_ = true;
    MeetingHost* host = session_->Host();
    const HostAnnouncer* announcer = session_->Announcer();
    const int port = int(session_->HostPort());
    EmitLine("port=" + QByteArray::number(port));
    Emit({{"event", "started"}, {"port", port}, {"relay_pid", host->RelayPid()},
          {"filehost_pid", host->FileServerPid()}, {"dnssd", announcer && announcer->IsRegistrationValid()},
          {"web_url", session_->JoinPageUrl()}});
    // Commands are read only once the session serves, as the application's windows
    // appear only then.
    inputNotifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(inputNotifier_.get(), &QSocketNotifier::activated, this, &HostProbe::OnInputReady);
}

// Before Hosting, the exit code is 1 and hostClosed_ picks the message; afterwards it is 3 with a
// "closed" event. Once Finish has run, Ended is handled by the queued step connected there
// instead.
void HostProbe::OnEnded() {
    if (finished_) return;
    if (!started_) {
        EmitLine(hostClosed_ ? "error=the session closed while starting"
                             : "error=the push stream did not connect in time");
        Finish(kExitStartFailed);
        return;
    }
    Finish(kExitSessionClosed, QJsonObject{{"event", "closed"}});
}

// The read end is non-blocking, so the loop empties the pipe and stops; without draining, the
// notifier would fire again. The exit code is 0, with a "closed" event only if the share had
// started.
void HostProbe::OnTerminate() {
    char drain[16];
    while (read(terminateFd_, drain, sizeof drain) > 0) {
    }
    Finish(0, started_ ? QJsonObject{{"event", "closed"}, {"reason", "terminated"}} : QJsonObject());
}

// read returns 0 at end of input and -1 on error; both end the program with code 0, and disabling
// the notifier stops it firing again on the dead descriptor.
void HostProbe::OnInputReady() {
    char buffer[65536];
    const ssize_t length = read(STDIN_FILENO, buffer, sizeof buffer);
    if (length <= 0) {
        inputNotifier_->setEnabled(false);
        Finish(0, QJsonObject{{"event", "closed"}, {"reason", "input closed"}});
        return;
    }
    // Bytes may arrive mid-line; each complete line is taken off the front and handled, and the
    // rest waits for the next read.
    inputBuffer_.append(buffer, int(length));
    for (;;) {
        const int newline = inputBuffer_.indexOf('\n');
        if (newline < 0) break;
        const QByteArray line = inputBuffer_.left(newline);
        inputBuffer_.remove(0, newline + 1);
        HandleLine(line);
        // A command that called Finish stops the loop, so no later line runs.
        if (finished_) return;
    }
    // The unfinished remainder is dropped once it exceeds 1048576 bytes, and one failure outcome
    // with an empty cmd is printed.
    if (inputBuffer_.size() > kMaxLineBytes) {
        inputBuffer_.clear();
        Emit(Outcome(QString(), false, QStringLiteral("command line too long")));
    }
}

void HostProbe::HandleLine(const QByteArray& line) {
    // Blank or whitespace-only lines get no outcome at all.
    if (line.trimmed().isEmpty()) return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Covers both bad JSON and valid JSON that is not an object, such as an array.
    if (!document.isObject()) {
        Emit(Outcome(QString(), false, QStringLiteral("not a JSON object: ") + error.errorString()));
        return;
    }
    Emit(RunCommand(document.object()));
}

QJsonObject HostProbe::RunCommand(const QJsonObject& command) {
    // A missing "cmd" becomes an empty string and ends as "unknown command".
    const QString cmd = command.value("cmd").toString();
    // A missing key is not a double, so it fails like a negative or too-large one; fractions are
    // truncated.
    const auto idOf = [&](const char* key, uint32_t* out) {
        const QJsonValue value = command.value(key);
        if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() > 4294967295.0) return false;
        *out = uint32_t(value.toDouble());
        return true;
    };
    MeetingHost* host = session_->Host();
    // Checked before any command, so lock, unlock and users also fail without a host.
    if (!host) return Outcome(cmd, false, "no share is hosted");
    if (cmd == "kick") {
        uint32_t userId = 0;
        if (!idOf("user_id", &userId)) return Outcome(cmd, false, "user_id missing");
        host->KickViewer(userId);
    } else if (cmd == "kick_address" || cmd == "allow_address") {
        // An address, or the network it counts under (an IPv6 /64): the same network.
        const std::string address = command.value("address").toString().trimmed().toStdString();
        if (address.empty()) return Outcome(cmd, false, "address missing");
        // The outcome returns the network actually acted on, not the address as given.
        const std::string network = PeerAddress::Group(address);
        if (cmd == "kick_address")
            host->KickNetwork(network);
        else
            host->LetNetworkBack(network);
        QJsonObject outcome = Outcome(cmd, true);
        outcome["network"] = QString::fromStdString(network);
        return outcome;
    } else if (cmd == "barred") {
        QJsonArray list;
        for (const std::string& network : host->BarredNetworks()) list.append(QString::fromStdString(network));
        QJsonObject outcome = Outcome(cmd, true);
        outcome["networks"] = list;
        return outcome;
    } else if (cmd == "record_start") {
        QString path = command.value("path").toString();
        // Without a path the next name in the --record folder is used; with no folder both are
        // empty and the command fails.
        if (path.isEmpty()) path = NextRecordPath();
        if (path.isEmpty()) return Outcome(cmd, false, "no path and no --record folder");
        host->StartRecord(path);
        QJsonObject outcome = Outcome(cmd, true);
        outcome["path"] = path;
        return outcome;
    } else if (cmd == "record_stop") {
        host->StopRecord();
    } else if (cmd == "send_file") {
        std::vector<uint32_t> ids;
        const QString path = command.value("path").toString();
        if (!ReadIds(command.value("user_ids"), &ids) || ids.empty()) return Outcome(cmd, false, "user_ids missing");
        // The file is checked once, but each user gets its own new UUID task, and the absolute
        // path is sent.
        if (path.isEmpty() || !QFileInfo(path).isFile()) return Outcome(cmd, false, "no such file");
        QJsonArray tasks;
        for (uint32_t id : ids) {
            const QString taskId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            host->SendFile(id, taskId, QFileInfo(path).absoluteFilePath());
            tasks.append(QJsonObject{{"user_id", double(id)}, {"task_id", taskId}});
        }
        QJsonObject outcome = Outcome(cmd, true);
        outcome["tasks"] = tasks;
        return outcome;
    } else if (cmd == "cancel_file") {
        const QString taskId = command.value("task_id").toString();
        if (taskId.isEmpty()) return Outcome(cmd, false, "task_id missing");
        host->CancelFile(taskId);
    } else if (cmd == "question") {
        std::vector<uint32_t> ids;
        uint32_t questionId = 0;
        // A missing type reads as 0 and is refused by the range check.
        const int type = command.value("type").toInt(0);
        if (!ReadIds(command.value("user_ids"), &ids)) return Outcome(cmd, false, "user_ids missing");
        if (!idOf("question_id", &questionId)) return Outcome(cmd, false, "question_id missing");
        if (type < 1 || type > 3) return Outcome(cmd, false, "type must be 1, 2 or 3");
        host->AskQuestion(type, ids, questionId, command.value("title").toString());
    } else if (cmd == "end_question") {
        std::vector<uint32_t> ids;
        uint32_t questionId = 0;
        if (!ReadIds(command.value("user_ids"), &ids)) return Outcome(cmd, false, "user_ids missing");
        if (!idOf("question_id", &questionId)) return Outcome(cmd, false, "question_id missing");
        host->EndQuestion(ids, questionId);
    } else if (cmd == "change_source") {
        ShareSource source;
        if (!ProbeOptions::ParseSource(command.value("source").toString(), &source)) {
            return Outcome(cmd, false, "bad source");
        }
        host->ChangeSource(source);
    } else if (cmd == "mirror_reply") {
        // A missing "accept" reads as false and refuses.
        if (command.value("accept").toBool()) {
            const int port = command.value("port").toInt(-1);
            if (port < 1 || port > 65535) return Outcome(cmd, false, "port missing");
            host->AcceptMirror(uint16_t(port));
        } else {
            host->RefuseMirror();
        }
    } else if (cmd == "lock") {
        session_->SetLocked(true);
    } else if (cmd == "unlock") {
        session_->SetLocked(false);
    } else if (cmd == "max_viewers") {
        // A missing count reads as -1 and is refused; 0 is accepted.
        const int count = command.value("count").toInt(-1);
        if (count < 0) return Outcome(cmd, false, "count missing");
        host->SetMaxViewers(count);
    } else if (cmd == "users") {
        QJsonArray list;
        // users_ is replaced by SetUserList on a host thread, hence the lock.
        std::lock_guard<std::mutex> guard(usersLock_);
        for (const auto& entry : users_) list.append(UserJson(entry.second));
        QJsonObject outcome = Outcome(cmd, true);
        outcome["users"] = list;
        return outcome;
    } else {
        return Outcome(cmd, false, "unknown command");
    }
    return Outcome(cmd, true);
}

QString HostProbe::NextRecordPath() const {
    if (options_.recordDir.isEmpty()) return QString();
    return SessionController::RecordingPath(options_.recordDir);
}

// With users_ holding ids 1 and 2 and a new list of 2 and 3, this prints "left" for 1 and "joined"
// for 3; a duplicate id keeps its last row. Events are printed after the users lock is released,
// so the output lock is never taken while holding it.
void HostProbe::SetUserList(std::list<MeetingUser> users) {
    // A row without an id is the kept place of a member that left while cut off: no
    // member joins or leaves by it.
    std::map<uint32_t, MeetingUser> next;
    for (const MeetingUser& user : users)
        if (user.id != 0) next[user.id] = user;
    std::vector<QJsonObject> events;
    {
        std::lock_guard<std::mutex> guard(usersLock_);
        for (const auto& entry : users_) {
            if (!next.count(entry.first)) {
                QJsonObject event = UserJson(entry.second);
                event["event"] = "left";
                events.push_back(event);
            }
        }
        for (const auto& entry : next) {
            if (!users_.count(entry.first)) {
                QJsonObject event = UserJson(entry.second);
                event["event"] = "joined";
                events.push_back(event);
            }
        }
        users_.swap(next);
    }
    for (const QJsonObject& event : events) Emit(event);
}

// Frames are ignored; the probe shows no video.
void HostProbe::ShowVideoFrame(const I420Frame&) {}

// Compact JSON has no newlines, so each event stays one line.
void HostProbe::Emit(const QJsonObject& event) { EmitLine(QJsonDocument(event).toJson(QJsonDocument::Compact)); }

// The lock keeps lines from the host threads and the probe's thread whole, and the flush lets the
// reader see each line at once.
void HostProbe::EmitLine(const QByteArray& line) {
    std::lock_guard<std::mutex> guard(outputLock_);
    std::fwrite(line.constData(), 1, size_t(line.size()), output_);
    std::fputc('\n', output_);
    std::fflush(output_);
}

// Runs at most once; input stops at once so no further command is handled.
void HostProbe::Finish(int code, const QJsonObject& lastEvent) {
    if (finished_) return;
    finished_ = true;
    if (inputNotifier_) inputNotifier_->setEnabled(false);
    // What the session reported on its way out (a recording it completed) comes before
    // the last line.
    const auto last = [code, lastEvent, this] {
        // Delivers the queued signal handlers already posted, such as a completed recording, so
        // their lines come before the last one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (!lastEvent.isEmpty()) Emit(lastEvent);
        QCoreApplication::exit(code);
    };
    // The program's one way to end: the session's own. A hosted share ends beside the
    // event loop (the host's thread says goodbye, completes the recording and ends the
    // helpers, within the session's bound) and reports Ended; the last line follows it.
    if (session_->CurrentPhase() != SessionController::Phase::Idle)
        session_->End(SessionController::EndCause::UserClosed);
    // If ending takes time, the last line and the exit wait for Ended; if the session went
    // straight to Idle, they happen now.
    if (session_->CurrentPhase() == SessionController::Phase::Ending) {
        connect(session_.get(), &SessionController::Ended, this, last, Qt::QueuedConnection);
        return;
    }
    last();
}
