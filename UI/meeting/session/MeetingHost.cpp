#include "MeetingHost.h"

#include <sys/stat.h>

#include <libwebsockets.h>

#include <QCoreApplication>

#include <json/json.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "Base64.h"
#include "BroadcasterMessage.h"
#include "ChoiceQuestionData.h"
#include "QuestionEndData.h"
#include "FileData.h"
#include "FileRefusalData.h"
#include "JsonWireFormat.h"
#include "LwsLog.h"
#include "MeetingProtocol.h"
#include "PeerAddress.h"
#include "MeetingRecorder.h"
#include "MirrorData.h"
#include "PionBroadcastProcess.h"
#include "PlayAddressData.h"
#include "PlayRequestData.h"
#include "RecordFailureText.h"
#include "RecordSettings.h"
#include "SdpData.h"
#include "TimeUtil.h"
#include "TransportProcess.h"
#include "SourceChangeData.h"
#include "UserListData.h"
#include "ViewerNameFilter.h"
#include "WebSocketServer.h"

#ifdef QJ_HAVE_RTCSTREAM
#include "RtcHostPushStream.h"
#endif

namespace {

// One counter for the whole program run: a viewer id is never handed out twice, not
// even by a later session.
std::atomic<uint32_t> g_viewerIdCounter{0};

// At the end of a session its viewers get kEndNoticeMs to answer their close frames (the
// wait ends as soon as all have). A connection torn down before its viewer read the
// frame is reset, and a reset takes the unread frame with it: a busy pupil would be told
// it lost the share rather than that the share ended. A viewer that does not answer in
// time is only hung up (and tries to get back until the share's port refuses it).

std::string ProgramFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, size_t(length));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The question id as the viewer's text begins: blanks, one sign, decimal digits; cut
// to the low 32 bits. Text without a leading number reads 0.
uint32_t ReadQuestionId(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return uint32_t(uint64_t(value));
}

int PlayGraceMs() {
    const char* text = std::getenv("QJ_TEST_PLAY_GRACE_MS");
    const int ms = text ? std::atoi(text) : 0;
    return ms > 0 ? ms : MeetingHost::kPlayGraceMs;
}

int TestEnvMs(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::max(0, std::atoi(text)) : 0;
}

// Without a wake-up descriptor the loop looks in at the old pace instead of sleeping.
const int kUnwakeableTurnMs = 10;
// How often a helper that has not connected its channel yet is looked at.
const int kHelperStartCheckMs = 200;
// How often a recording's file and the space left for it are looked at.
const int kRecordCheckMs = 1000;

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

MeetingHost::MeetingHost(int audioSource, const ShareSource& source, const std::string& shareName, int bitrateKbps)
    : audioSource_(audioSource),
      shareSource_(source),
      shareName_(shareName),
      bitrateKbps_(bitrateKbps),
      identity_(ShareIdentity::Create()),
      playGraceMs_(PlayGraceMs()),
      mediaGoneGraceMs_(std::min(kMediaGoneGraceMs, playGraceMs_)) {
    MutexInit(&commandLock_);
    MutexInit(&recorderLock_);
    LwsLogInit();
#ifdef QJ_HAVE_RTCSTREAM
    pushStreamFactory_ = &RtcHostPushStream::Create;
#endif
}

void MeetingHost::RequestStop() {
    stopRequested_ = true;
    stop_ = true;
    wake_.Notify();
}

MeetingHost::~MeetingHost() {
    RequestStop();
    wait();
    {
        // The thread has ended, so no frame path is left; this covers a host that was
        // never started.
        MutexGuard guard(&recorderLock_);
        publishedRecorder_ = nullptr;
        recorder_.reset();
    }
    commands_.clear();
    members_.clear();
    pushStream_.reset();
    transport_.reset();
    relay_.reset();
    server_.reset();
    MutexDestroy(&commandLock_);
    MutexDestroy(&recorderLock_);
}

// ---- command builders (GUI thread) ----

void MeetingHost::Queue(HostCommand command) {
    {
        MutexGuard guard(&commandLock_);
        commands_.push_back(std::move(command));
    }
    wake_.Notify();
}

void MeetingHost::KickViewer(uint32_t userId) {
    HostCommand command;
    command.type = HostCommand::kKick;
    command.args["user_id"] = uint(userId);
    Queue(std::move(command));
}

void MeetingHost::StartRecord(const QString& path, int sound) {
    HostCommand command;
    command.type = HostCommand::kRecordStart;
    command.args["path"] = path;
    command.args["sound"] = sound;
    Queue(std::move(command));
}

void MeetingHost::StopRecord() {
    HostCommand command;
    command.type = HostCommand::kRecordStop;
    Queue(std::move(command));
}

void MeetingHost::SendFile(uint32_t userId, const QString& taskId, const QString& path) {
    HostCommand command;
    command.type = HostCommand::kSendFile;
    command.args["user_id"] = uint(userId);
    command.args["task_id"] = taskId;
    command.args["path"] = path;
    Queue(std::move(command));
}

void MeetingHost::CancelFile(const QString& taskId) {
    HostCommand command;
    command.type = HostCommand::kCancelFile;
    command.args["task_id"] = taskId;
    Queue(std::move(command));
}

void MeetingHost::AskQuestion(int type, const std::vector<uint32_t>& userIds, uint32_t questionId,
                              const QString& title) {
    MutexGuard guard(&commandLock_);
    for (uint32_t userId : userIds) {
        HostCommand command;
        command.type = HostCommand::kQuestion;
        command.args["type"] = type;
        command.args["user_id"] = uint(userId);
        command.args["question_id"] = uint(questionId);
        command.args["title"] = title;
        commands_.push_back(std::move(command));
    }
    wake_.Notify();
}

void MeetingHost::EndQuestion(const std::vector<uint32_t>& userIds, uint32_t questionId) {
    MutexGuard guard(&commandLock_);
    for (uint32_t userId : userIds) {
        HostCommand command;
        command.type = HostCommand::kQuestionEnd;
        command.args["user_id"] = uint(userId);
        command.args["question_id"] = uint(questionId);
        commands_.push_back(std::move(command));
    }
    wake_.Notify();
}

void MeetingHost::ChangeSource(const ShareSource& source) {
    HostCommand command;
    command.type = HostCommand::kChangeSource;
    command.args["source_id"] = source.id;
    command.args["x"] = source.x;
    command.args["y"] = source.y;
    command.args["w"] = source.width;
    command.args["h"] = source.height;
    command.args["is_window"] = source.isWindow;
    command.args["capture_cursor"] = source.captureCursor;
    command.args["chosen_ns"] = qlonglong(source.chosenNs);
    command.args["queued_ns"] = qlonglong(NowNs());
    Queue(std::move(command));
}

void MeetingHost::AcceptMirror(uint16_t port, uint32_t userId) {
    HostCommand command;
    command.type = HostCommand::kMirrorReply;
    command.args["resp"] = 1;
    command.args["port"] = ushort(port);
    command.args["user_id"] = uint(userId);
    Queue(std::move(command));
}

void MeetingHost::RefuseMirror(uint32_t userId) {
    HostCommand command;
    command.type = HostCommand::kMirrorReply;
    command.args["resp"] = 2;
    command.args["user_id"] = uint(userId);
    Queue(std::move(command));
}

void MeetingHost::LetRemovedBack() {
    HostCommand command;
    command.type = HostCommand::kLetRemovedBack;
    Queue(std::move(command));
}

void MeetingHost::KickNetwork(const std::string& network) {
    HostCommand command;
    command.type = HostCommand::kKickNetwork;
    command.args["network"] = QString::fromStdString(network);
    Queue(std::move(command));
}

void MeetingHost::LetNetworkBack(const std::string& network) {
    HostCommand command;
    command.type = HostCommand::kLetNetworkBack;
    command.args["network"] = QString::fromStdString(network);
    Queue(std::move(command));
}

std::vector<std::string> MeetingHost::BarredNetworks() const {
    std::lock_guard<std::mutex> guard(barredShownLock_);
    return barredShown_;
}

void MeetingHost::PublishBars() {
    removedCount_ = bars_.RemovedCount();
    std::lock_guard<std::mutex> guard(barredShownLock_);
    barredShown_ = bars_.BarredNetworks();
}

std::string MeetingHost::MirrorRequestAddress() const {
    std::lock_guard<std::mutex> guard(mirrorAddressLock_);
    return mirrorRequestAddress_;
}

// ---- the host thread ----

void MeetingHost::run() {
    if (stop_) {
        emit HostClosed();
    } else {
        if (const char* file = std::getenv("QJ_TEST_HOLD_START_WHILE")) HoldForTest(0, file);
        using Step = bool (MeetingHost::*)();
        const Step steps[] = {&MeetingHost::StartWebSocketServer, &MeetingHost::StartBroadcaster,
                              &MeetingHost::StartTransport, &MeetingHost::StartRtcStream};
        for (Step step : steps) {
            if (stop_) break;
            if (!(this->*step)()) stop_ = true;
            if (step == &MeetingHost::StartTransport && !stop_) emit StartProgress(int(StartStep::kHelpersLaunched));
        }
        bool served = false;
        bool failed = false;
        while (!stop_) {
            served = true;
            WaitForWork();
            if (pushRefused_) {
                // Without its push the share has nothing to show: the start failed.
                LwsLog(LLL_USER, "the relay refused the push stream's offer, ending the session\n");
                failed = true;
                break;
            }
            if (!relay_->Poll(0)) {
                LwsLog(LLL_USER, "relay channel closed, ending the session\n");
                endReason_ = EndReason::kRelayLost;
                failed = true;
                break;
            }
            if (relay_->HelperConnected()) NoteRelayServing();
            // A dead file server would leave every later file offer unanswered while the
            // host looked healthy, so it ends the session as the relay does.
            if (!transport_->Poll(0)) {
                LwsLog(LLL_USER, "file server channel closed, ending the session\n");
                endReason_ = EndReason::kFileServerLost;
                failed = true;
                break;
            }
            ProcessCommands();
            WatchRecording();
            UpdateAdmissionLimits();
            if (!server_->Service(0)) {
                LwsLog(LLL_USER, "websocket service failed, ending the session\n");
                endReason_ = EndReason::kServerFailed;
                failed = true;
                break;
            }
            if (nextSource_) {
                if (pushStream_) pushStream_->SetVideoSource(*nextSource_);
                nextSource_.reset();
            }
            LetGoViewersNotPlaying();
            UpdateMemberList();
        }
        stop_ = true;
        if (!served || (failed && !stopRequested_)) emit HostClosed();
    }
    // Viewers are told that the share ended, so that they do not try to get back to it.
    if (server_) server_->CloseAll(MeetingProtocol::kCloseEnded, kEndNoticeMs);
    // The session's files are not to be had any more, whenever the helper goes.
    if (transport_) {
        for (const auto& task : fileTasks_) transport_->CancelTask(task.first);
    }
    fileTasks_.clear();
    sentFiles_.clear();
    server_.reset();
    pushStream_.reset();
    FinishRecording();
    // Last the helpers: closing both channels first lets them end side by side, each
    // within its bound; nothing of the push stream uses them any more.
    if (relay_) relay_->Close(kHelperExitMs);
    if (transport_) transport_->Close(kHelperExitMs);
    relay_.reset();
    transport_.reset();
}

void MeetingHost::WaitForWork() {
    pollFds_.clear();
    pollFds_.push_back(pollfd{wake_.Fd(), POLLIN, 0});
    relay_->AppendPollFds(&pollFds_);
    transport_->AppendPollFds(&pollFds_);
    server_->AppendPollFds(&pollFds_);
    // A member that went during the last step frees a place a waiting one may take.
    UpdateAdmissionLimits();
    int timeout = server_->WaitHintMs();
    const auto sooner = [&timeout](int ms) {
        if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = ms;
    };
    const int64_t now = NowMs();
    sooner(NextPlayDeadlineMs(now));
    const int64_t expiry = roster_.NextExpiryMs();
    if (expiry >= 0) sooner(int(std::max<int64_t>(0, expiry - now)));
    if (relay_->ReadyToWrite()) timeout = 0;
    if (!wake_.Valid()) sooner(kUnwakeableTurnMs);
    // A helper that ends before connecting wakes nobody: look at it every turn until it has.
    if (!relay_->HelperConnected() || !transport_->HelperConnected()) sooner(kHelperStartCheckMs);
    if (recorder_) sooner(int(std::max<int64_t>(0, nextRecordCheckMs_ - NowMs())));
    if (stop_) return;
    const int ready = poll(pollFds_.data(), nfds_t(pollFds_.size()), timeout);
    if (ready > 0 && pollFds_[0].revents != 0) wake_.Clear();
}

int MeetingHost::NextPlayDeadlineMs(int64_t nowMs) const {
    int64_t next = -1;
    for (const auto& entry : members_) {
        const PlayProgress& play = entry.second.play;
        const int64_t deadline = play.lettingGo ? -1 : play.DeadlineMs(playGraceMs_, mediaGoneGraceMs_, kMirrorWaitGraces * playGraceMs_);
        if (deadline >= 0 && (next < 0 || deadline < next)) next = deadline;
    }
    if (next < 0) return -1;
    return int(std::max<int64_t>(0, next - nowMs));
}

void MeetingHost::LetGoViewersNotPlaying() {
    const int64_t now = NowMs();
    for (auto& entry : members_) {
        PlayProgress& play = entry.second.play;
        const int64_t deadline = play.lettingGo ? -1 : play.DeadlineMs(playGraceMs_, mediaGoneGraceMs_, kMirrorWaitGraces * playGraceMs_);
        if (deadline < 0 || now < deadline) continue;
        LetGo(entry.first, play.mediaGone           ? "did not play again in time after its media went"
                           : !play.askedPlayAddress ? "did not ask for its play address in time"
                           : play.offeredMs >= 0    ? "has had no answer to its offer in time"
                                                    : "did not set up its play connection in time");
    }
}

void MeetingHost::LetGo(lws* connection, const char* why) {
    const auto member = members_.find(connection);
    if (member == members_.end() || member->second.play.lettingGo) return;
    member->second.play.lettingGo = true;
    LwsLog(LLL_USER, "viewer %u from %s %s, let go\n", member->second.user.id, member->second.play.address.c_str(),
           why);
    // One whose socket still speaks is not cut off: it is there and does not play, and
    // its row goes with it. Only one silent all through keeps its place for a return.
    const int64_t silentMs = server_->SilentForMs(connection);
    if (silentMs >= 0 && silentMs <= kSocketSilentMs) {
        roster_.LetGo(member->second.user.id);
        PushUserList();
    }
    server_->Close(connection, MeetingProtocol::kClosePolicy);
}

void MeetingHost::UpdateStanding(lws* connection, const PlayProgress& play) {
    if (server_) server_->SetProven(connection, play.KeepsItsPlace());
}

void MeetingHost::UpdateAdmissionLimits() {
    WebSocketServer::AdmissionLimits limits = server_->Limits();
    const int members = int(members_.size());
    // A share full of members that keep their places refuses newcomers at once. While
    // some place is held by a member still to prove itself (not playing yet, or its
    // media gone), newcomers wait for it: should it go, it goes to the network holding
    // fewest, not to whoever joins again first.
    const bool inQuestion = std::any_of(members_.begin(), members_.end(),
                                        [](const auto& entry) { return !entry.second.play.KeepsItsPlace(); });
    limits.unprovenPerAddress = UnprovenPerAddress(maxViewers_);
    limits.admitting = !locked_ && (members < maxViewers_ || inQuestion);
    limits.places = std::max(0, maxViewers_ - members);
    // Every turn: the server counts the places it hands over down until then.
    server_->SetAdmissionLimits(limits);
}

void MeetingHost::CancelFileTasksOf(uint32_t userId) {
    for (auto it = fileTasks_.begin(); it != fileTasks_.end();) {
        if (it->second == userId) {
            if (transport_) transport_->CancelTask(it->first);
            emit SendFileEnded(QString::fromStdString(it->first), kFileNotReceived);
            it = fileTasks_.erase(it);
        } else {
            ++it;
        }
    }
}

bool MeetingHost::StartWebSocketServer() {
    server_ = std::make_unique<WebSocketServer>(this);
    // The port's TLS proves the share's key: viewers that pinned it join again only there.
    server_->SetTlsIdentity(&identity_);
    UpdateAdmissionLimits();
    for (int port = MeetingProtocol::kFirstPort; port <= MeetingProtocol::kLastPort; ++port) {
        if (server_->Create(uint16_t(port))) {
            port_ = port;
            return true;
        }
    }
    LwsLog(LLL_USER, "no free port for the websocket server\n");
    return false;
}

std::string MeetingHost::HelperPath(const char* name) const {
    return (helperFolder_.empty() ? ProgramFolder() : helperFolder_) + "/" + name;
}

void MeetingHost::NoteRelayServing() {
    if (relayServing_) return;
    relayServing_ = true;
    emit StartProgress(int(StartStep::kRelayServing));
}

void MeetingHost::HoldForTest(int ms, const char* whileFile) {
    const int64_t until = NowMs() + ms;
    while (!stop_ && (whileFile ? access(whileFile, F_OK) == 0 : NowMs() < until)) {
        pollfd wake{wake_.Fd(), POLLIN, 0};
        if (poll(&wake, 1, 50) > 0) wake_.Clear();
    }
}

bool MeetingHost::StartBroadcaster() {
    HoldForTest(TestEnvMs("QJ_TEST_HOLD_HELPERS_MS"));
    if (stop_) return false;
    relay_ = PionBroadcastProcess::Create(HelperPath("relaycast_win"), this);
    if (!relay_) return false;
    relayPid_ = relay_->HelperPid();
    return true;
}

bool MeetingHost::StartTransport() {
    HoldForTest(TestEnvMs("QJ_TEST_HOLD_HELPERS_MS"));
    if (stop_) return false;
    transport_ = TransportProcess::Create(HelperPath("filehost_win"), this);
    if (!transport_) return false;
    fileServerPid_ = transport_->HelperPid();
    return true;
}

bool MeetingHost::StartRtcStream() {
    if (pushStreamFactory_) pushStream_ = pushStreamFactory_(bitrateKbps_, audioSource_ > 0, this);
    if (!pushStream_) {
        LwsLog(LLL_USER, "no push stream\n");
        return false;
    }
    pushStream_->SetAudioSource(audioSource_);
    pushStream_->SetVideoSource(shareSource_);
    return true;
}

void MeetingHost::ProcessCommands() {
    MutexGuard guard(&commandLock_);
    while (!commands_.empty()) {
        RunCommand(commands_.front());
        commands_.pop_front();
    }
}

void MeetingHost::RunCommand(const HostCommand& command) {
    const auto& args = command.args;
    switch (command.type) {
    case HostCommand::kKick: {
        const uint32_t userId = args.value("user_id").toUInt();
        lws* connection = FindViewer(userId);
        LwsLog(LLL_USER, "removing viewer %u%s\n", userId, connection ? "" : ", already gone");
        if (!connection || !server_) break;
        // Kept out for the rest of the session: known again by its program's id, or by
        // its name when it sent none; never by its address, which a class may share.
        const Member& member = members_.at(connection);
        const std::string clientId = member.play.clientId;
        bars_.Remove(clientId, member.user.name);
        PublishBars();
        // Older connections of the same program (not yet found dead after a cut) go with
        // it: the list would show them in its place again.
        std::vector<std::pair<lws*, uint32_t>> leaving = {{connection, userId}};
        if (!clientId.empty()) {
            for (const auto& entry : members_) {
                if (entry.first != connection && entry.second.play.clientId == clientId)
                    leaving.emplace_back(entry.first, entry.second.user.id);
            }
        }
        for (const auto& [gone, id] : leaving) {
            roster_.Remove(id);
            server_->Close(gone, MeetingProtocol::kCloseRemoved);
            // Its pictures stop now, not once its WebSocket has finished closing.
            if (relay_) relay_->Send(BroadcasterMessage::WriteLeave(id));
        }
        PushUserList();
        break;
    }
    case HostCommand::kLetRemovedBack:
        LwsLog(LLL_USER, "removed members may join again\n");
        bars_.Clear();
        PublishBars();
        break;
    case HostCommand::kKickNetwork: {
        const std::string network = args.value("network").toString().toStdString();
        if (network.empty() || !server_) break;
        std::vector<std::pair<lws*, uint32_t>> leaving;
        std::vector<std::string> swept;
        for (const auto& entry : members_) {
            if (entry.second.user.network != network) continue;
            leaving.emplace_back(entry.first, entry.second.user.id);
            swept.push_back(entry.second.play.clientId);
        }
        LwsLog(LLL_USER, "removing the %zu members from %s and keeping its newcomers out\n", leaving.size(),
               network.c_str());
        bars_.BarNetwork(network, swept);
        PublishBars();
        for (const auto& [gone, id] : leaving) {
            roster_.Remove(id);
            server_->Close(gone, MeetingProtocol::kCloseRemoved);
            if (relay_) relay_->Send(BroadcasterMessage::WriteLeave(id));
        }
        PushUserList();
        break;
    }
    case HostCommand::kLetNetworkBack: {
        const std::string network = args.value("network").toString().toStdString();
        LwsLog(LLL_USER, "members from %s may join again\n", network.c_str());
        bars_.LiftNetwork(network);
        PublishBars();
        break;
    }
    case HostCommand::kRecordStart:
        StartRecording(args.value("path").toString(), args.value("sound").toInt());
        break;
    case HostCommand::kRecordStop:
        StopRecording();
        break;
    case HostCommand::kSendFile: {
        // A file is served to the address of the viewer it is offered to and to no one
        // else; with the viewer gone there is nobody to serve it to.
        const uint32_t userId = args.value("user_id").toUInt();
        lws* connection = FindViewer(userId);
        const std::string taskId = args.value("task_id").toString().toStdString();
        if (transport_ && connection) {
            transport_->AddTask(userId, taskId, args.value("path").toString().toStdString(),
                                server_->PeerAddress(connection));
            fileTasks_[taskId] = userId;
        } else {
            emit SendFileEnded(QString::fromStdString(taskId), kFileNotReceived);
        }
        break;
    }
    case HostCommand::kCancelFile: {
        const std::string taskId = args.value("task_id").toString().toStdString();
        if (transport_) transport_->CancelTask(taskId);
        fileTasks_.erase(taskId);
        break;
    }
    case HostCommand::kQuestion: {
        lws* connection = FindViewer(args.value("user_id").toUInt());
        if (connection) {
            const ChoiceQuestionData question(std::to_string(args.value("question_id").toUInt()), "",
                                              args.value("type").toInt(),
                                              args.value("title").toString().toUtf8().toStdString());
            SendMessage(connection, MeetingProtocol::kChoiceQuestion, question.ToJson());
        }
        break;
    }
    case HostCommand::kQuestionEnd: {
        lws* connection = FindViewer(args.value("user_id").toUInt());
        if (connection) {
            const QuestionEndData end(std::to_string(args.value("question_id").toUInt()));
            SendMessage(connection, MeetingProtocol::kQuestionEnd, end.ToJson());
        }
        break;
    }
    case HostCommand::kChangeSource: {
        ShareSource source;
        source.id = args.value("source_id").toInt();
        source.x = args.value("x").toInt();
        source.y = args.value("y").toInt();
        source.width = args.value("w").toInt();
        source.height = args.value("h").toInt();
        source.isWindow = args.value("is_window").toBool();
        source.captureCursor = args.value("capture_cursor").toBool();
        source.chosenNs = args.value("chosen_ns").toLongLong();
        const int64_t taken = NowNs();
        if (source.chosenNs > 0)
            std::fprintf(stderr, "[switch] the host thread took the change up %.0f ms after 共享 (%.0f ms after it was "
                         "queued)\n", (taken - source.chosenNs) / 1e6,
                         (taken - args.value("queued_ns").toLongLong()) / 1e6);
        // The members keep the last picture and say the change is on its way until the
        // new source's pictures come (kSourceStreaming).
        const std::string changing = SourceChangeData(true).ToJson();
        for (const auto& entry : members_) SendMessage(entry.first, MeetingProtocol::kSourceChange, changing);
        // Made after this turn's service, so that the notice is not held up by the
        // last capture's stop and the new one's start (a while on a busy machine); of
        // several changes in one turn, the last.
        nextSource_ = source;
        break;
    }
    case HostCommand::kSourceStreaming: {
        const std::string streaming = SourceChangeData(false).ToJson();
        for (const auto& entry : members_) SendMessage(entry.first, MeetingProtocol::kSourceChange, streaming);
        emit SourceStreaming();
        break;
    }
    case HostCommand::kMirrorReply: {
        const uint32_t answered = args.value("user_id").toUInt();
        // The answer to a request that no longer waits must not answer the next one.
        if (answered != 0 && answered != pendingMirrorRequester_) break;
        lws* connection = pendingMirrorRequester_ ? FindViewer(pendingMirrorRequester_) : nullptr;
        if (connection) {
            const bool accepted = args.value("resp").toInt() == 1;
            const MirrorData reply(accepted ? args.value("port").toUInt() : 0, accepted ? 1 : 2);
            SendMessage(connection, MeetingProtocol::kMirror, reply.ToJson());
            PlayProgress& play = members_.at(connection).play;
            play.mirrorAskedMs = -1;
            if (accepted) {
                play.mirrorAccepted = true;
            } else {
                // From now on it plays, or goes as any member that does not.
                play.waitingSinceMs = std::max(play.waitingSinceMs, NowMs());
                play.relayWaitMs = 0;
            }
            UpdateStanding(connection, play);
        }
        pendingMirrorRequester_ = 0;
        {
            std::lock_guard<std::mutex> guard(mirrorAddressLock_);
            mirrorRequestAddress_.clear();
        }
        break;
    }
    default:
        break;
    }
}

void MeetingHost::StartRecording(const QString& path, int sound) {
    // A second start finishes the open file first.
    FinishRecording();
    int width = 0;
    int height = 0;
    {
        MutexGuard guard(&recorderLock_);
        width = lastFrameWidth_;
        height = lastFrameHeight_;
    }
    if (width < 1 || height < 1) {
        emit RecordFailed(QString::fromUtf8(kNoFrameError));
        return;
    }
    recorder_ = std::make_unique<MeetingRecorder>();
    recordPath_ = path.toStdString();
    RecordSettings settings;
    settings.path = recordPath_;
    settings.globalHeader = true;
    settings.hasVideo = true;
    // A share without sound records the sound asked for the file alone, or no empty
    // sound track.
    const int ownSound = audioSource_ == 0 && pushStream_ && (sound == 1 || sound == 2) ? sound : 0;
    settings.hasAudio = audioSource_ != 0 || ownSound != 0;
    settings.width = width;
    settings.height = height;
    settings.fps = 20;
    settings.videoBitrate = 10000000;
    settings.audioSampleRate = 48000;
    settings.audioChannels = 2;
    settings.audioBitrate = 128000;
    recordWriteFailed_ = false;
    recorder_->SetFailureListener([this] {
        recordWriteFailed_ = true;
        wake_.Notify();
    });
    if (recorder_->Open(settings)) {
        recordPath_ = recorder_->Path();
        recordingHasSound_ = settings.hasAudio;
        if (ownSound != 0) {
            recordingSound_ = ownSound;
            pushStream_->SetRecordingSound(ownSound);
        }
        nextRecordCheckMs_ = NowMs() + kRecordCheckMs;
        const int64_t secondsLeft = recorder_->SpaceToWarnOf();
        emit RecordOpened(QString::fromStdString(recordPath_));
        emit RecordSuccessed();
        if (secondsLeft >= 0) emit RecordSpaceLow(secondsLeft);
    } else {
        const char* why = RecordNotStartedText(recorder_->Error());
        recorder_.reset();
        emit RecordFailed(QString::fromUtf8(why ? why : kOpenFailedError));
    }
    {
        MutexGuard guard(&recorderLock_);
        publishedRecorder_ = recorder_.get();
    }
    // A still screen sends no pictures: the file starts with the one on the screen now.
    if (recorder_ && pushStream_) pushStream_->RequestPicture();
}

void MeetingHost::StopRecording() {
    // Where the file went is told by RecordSaved; its folder opens only when the user
    // asks, not over the window on every stop.
    FinishRecording();
}

bool MeetingHost::FinishRecording() {
    // Withdrawn under the lock first, so no frame reaches a recorder that is stopping or
    // about to be freed.
    {
        MutexGuard guard(&recorderLock_);
        publishedRecorder_ = nullptr;
    }
    if (recordingSound_ != 0) {
        recordingSound_ = 0;
        if (pushStream_) pushStream_->SetRecordingSound(0);
    }
    if (!recorder_) return false;
    // The file is complete once Stop returns; the recorder may still wait for an encoder
    // thread that finishes a picture on a busy machine, which the user need not wait for.
    recorder_->Stop();
    if (const int error = recorder_->Error()) {
        const bool stillThere = error != ENOENT;
        emit RecordInterrupted(stillThere ? QString::fromStdString(recordPath_) : QString(),
                               qint64(recorder_->SavedUs() / 1000));
        emit RecordFailed(QString::fromUtf8(RecordStoppedText(error)));
    } else {
        emit RecordSaved(QString::fromStdString(recordPath_));
        emit RecordCompleted();
    }
    recorder_.reset();
    return true;
}

void MeetingHost::WatchRecording() {
    if (!recorder_) return;
    const int64_t now = NowMs();
    if (!recordWriteFailed_.exchange(false) && now < nextRecordCheckMs_) return;
    nextRecordCheckMs_ = now + kRecordCheckMs;
    if (!recorder_->CheckFile()) {
        FinishRecording();
        return;
    }
    const int64_t secondsLeft = recorder_->SpaceToWarnOf();
    if (secondsLeft >= 0) emit RecordSpaceLow(secondsLeft);
}

// ---- push stream callbacks ----

void MeetingHost::OnOffer(std::string sdp) {
    LwsLog(LLL_USER, "rtc offer\n");
    RelayOffer(0, sdp);
}

void MeetingHost::OnConnected() {
    LwsLog(LLL_USER, "rtc connected\n");
    emit StartProgress(int(StartStep::kPushConnected));
    emit HostStarted(ushort(port_.load()));
}

void MeetingHost::OnDisconnected() { LwsLog(LLL_USER, "rtc disconnected\n"); }

void MeetingHost::OnSourceStreaming() {
    HostCommand command;
    command.type = HostCommand::kSourceStreaming;
    Queue(std::move(command));
}

void MeetingHost::OnVideoFrame(const I420Frame& frame) {
    // The size is known before the picture shows or is said to be there: a recording
    // started on seeing the first picture finds it.
    {
        MutexGuard guard(&recorderLock_);
        lastFrameWidth_ = frame.width;
        lastFrameHeight_ = frame.height;
    }
    hasPicture_ = frame.width > 0 && frame.height > 0;
    if (hooks_) hooks_->ShowVideoFrame(frame);
    MutexGuard guard(&recorderLock_);
    if (publishedRecorder_) publishedRecorder_->WriteVideo(frame);
}

void MeetingHost::OnAudio(const float* const planes[2], int frames) {
    MutexGuard guard(&recorderLock_);
    if (publishedRecorder_) publishedRecorder_->WriteAudio(planes, frames);
}

// ---- helper callbacks ----

void MeetingHost::OnProgress(std::string taskId, int progress) {
    // A file sent whole is a finished task: the file server drops it too.
    if (progress >= 100) {
        const auto task = fileTasks_.find(taskId);
        if (task != fileTasks_.end()) {
            // Its member may yet find that the bytes it got were not the offered file's.
            sentFiles_.emplace_back(taskId, task->second);
            if (sentFiles_.size() > kMaxSentFilesKept) sentFiles_.pop_front();
            fileTasks_.erase(task);
        }
    }
    emit SendFileProgress(QString::fromStdString(taskId), progress);
}

void MeetingHost::OnTaskEnded(std::string taskId, TaskEnd why) {
    // Only a task of this session's sending is reported, and only once.
    if (fileTasks_.erase(taskId) == 0) return;
    emit SendFileEnded(QString::fromStdString(taskId),
                       why == TaskEnd::kUnreadable ? kFileUnreadable : kFileNotReceived);
}

void MeetingHost::OnFileReady(uint32_t userId, std::string taskId, std::string path, std::string sha256) {
    if (!transport_) return;
    // A task withdrawn meanwhile (the host cancelled it, its viewer left) is offered to nobody.
    const auto task = fileTasks_.find(taskId);
    if (task == fileTasks_.end() || task->second != userId) return;
    lws* connection = FindViewer(userId);
    if (!connection) return;
    // Its size, for a pupil who decides whether to fetch it (the join page shows it).
    struct stat info {};
    const int64_t size = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? int64_t(info.st_size) : -1;
    // Its digest, as the file server hashed what it serves: the member keeps only those
    // bytes, whoever answers at this host's address.
    const FileData note(transport_->Port(), taskId, FileNameOf(path), size, std::move(sha256));
    SendMessage(connection, MeetingProtocol::kFile, note.ToJson());
}

void MeetingHost::OnSdp(uint32_t id, std::string sdp) {
    if (id == 0) {
        // An empty answer is the relay's refusal: the push would wait for an answer forever.
        if (sdp.empty()) {
            pushRefused_ = true;
            return;
        }
        // Said before the answer is handed on: the push may connect at once, on its own
        // thread, and the steps must reach the session in their order.
        NoteRelayServing();
        emit StartProgress(int(StartStep::kPushAnswered));
        if (pushStream_) pushStream_->SetRemoteAnswer(sdp);
        return;
    }
    lws* connection = FindViewer(id);
    if (!connection) return;
    PlayProgress& play = members_.at(connection).play;
    if (play.offersWaiting > 0 && --play.offersWaiting == 0) {
        // Answered or refused (an empty answer), its offers no longer wait for the relay.
        play.relayWaitMs += std::max<int64_t>(0, NowMs() - play.offeredMs);
        play.offeredMs = -1;
    }
    const SdpData answer("answer", sdp);
    SendMessage(connection, MeetingProtocol::kSdp, answer.ToJson());
}

void MeetingHost::OnViewerLive(uint32_t id) {
    lws* connection = FindViewer(id);
    if (!connection) return;
    PlayProgress& play = members_.at(connection).play;
    if (play.offersWaiting > 0) return;
    play.live = true;
    roster_.MediaLive(id);
    UpdateStanding(connection, play);
}

void MeetingHost::OnLowLayerWanted(int kbps) {
    if (pushStream_) pushStream_->SetLowLayerRate(kbps);
}

void MeetingHost::OnViewerQuiet(uint32_t id) {
    lws* connection = FindViewer(id);
    if (!connection) return;
    const PlayProgress& play = members_.at(connection).play;
    // Of a connection an offer of it replaces.
    if (play.offersWaiting > 0 || !play.live) return;
    LwsLog(LLL_USER, "viewer %u from %s: nothing from its media for a while\n", id, play.address.c_str());
    roster_.MediaQuiet(id, true);
}

void MeetingHost::OnViewerBack(uint32_t id) {
    lws* connection = FindViewer(id);
    if (!connection) return;
    roster_.MediaQuiet(id, false);
    // Its link is back (the relay had a report acknowledging what it sent). Its socket
    // may not show it for a while: what it sent during the outage waits for TCP's next
    // retransmission, which backs off to about as long as the outage lasted. A link that
    // drops again before then would otherwise have it hung up in its next short cut,
    // counted from its last word before the first. Once per silence of its socket: one
    // that answers nothing is hung up whatever its media does.
    if (server_ && !server_->ConfirmAlive(connection))
        LwsLog(LLL_USER, "viewer %u: its media is back but its socket has said nothing since the last time\n", id);
}

void MeetingHost::OnViewerGone(uint32_t id) {
    lws* connection = FindViewer(id);
    if (!connection) return;
    PlayProgress& play = members_.at(connection).play;
    // A connection an offer of it replaces, or one that never came up (its member is on
    // its grace already), changes nothing.
    if (play.offersWaiting > 0 || !play.live) return;
    play.live = false;
    roster_.MediaGone(id);
    if (++play.mediaLosses > kMediaLossesForgiven) {
        LetGo(connection, "let its media go again");
        return;
    }
    LwsLog(LLL_USER, "viewer %u from %s: its media has gone\n", id, play.address.c_str());
    play.mediaGone = true;
    play.waitingSinceMs = NowMs();
    play.relayWaitMs = 0;
    UpdateStanding(connection, play);
}

void MeetingHost::RelayOffer(uint32_t id, const std::string& sdp) {
    if (relay_) relay_->Send(BroadcasterMessage::WriteSdp(id, "offer", sdp));
    // The push stream's offer comes from its own thread: the host thread may be asleep.
    wake_.Notify();
}

// ---- viewers ----

void MeetingHost::SendMessage(lws* connection, int type, const std::string& payload) {
    if (!server_) return;
    Json::Value envelope(Json::objectValue);
    envelope["type"] = type;
    envelope["data"] = payload;
    envelope["error_code"] = 0;
    envelope["error"] = "";
    server_->Send(connection, JsonWireFormat::Write(envelope));
}

void MeetingHost::PushUserList() {
    roster_.TakeChanged();
    if (!hooks_) return;
    hooks_->SetUserList(roster_.Users());
}

void MeetingHost::UpdateMemberList() {
    const int64_t now = NowMs();
    for (const auto& entry : members_) {
        const int64_t silentMs = server_->SilentForMs(entry.first);
        roster_.SocketSilent(entry.second.user.id, silentMs > kSocketSilentMs);
    }
    roster_.SetLeftLimit(size_t(std::max(1, maxViewers_.load())));
    roster_.Expire(now);
    if (roster_.TakeChanged()) PushUserList();
}

lws* MeetingHost::FindViewer(uint32_t id) const {
    for (const auto& entry : members_) {
        if (entry.second.user.id == id) return entry.first;
    }
    return nullptr;
}

void MeetingHost::Refuse(lws* connection, const std::string& address, int code, const char* rule) {
    refusals_.Refused("viewer", address, rule);
    server_->Close(connection, code);
}

void MeetingHost::OnConnected(lws* connection, std::string path) {
    const std::string address = server_->PeerAddress(connection);
    if (locked_) {
        Refuse(connection, address, MeetingProtocol::kCloseLocked, "the share is locked");
        return;
    }
    const std::string nameArg = server_->GetUrlArg(connection, "name");
    if (nameArg.empty() || nameArg == "=") {
        server_->Close(connection, MeetingProtocol::kCloseNameMissing);
        return;
    }
    const std::string mobileArg = server_->GetUrlArg(connection, "mobile");
    // The argument keeps its leading "="; the name is the Base64 behind it. Anyone on
    // the network picks these bytes, so a name that cleans down to nothing counts as
    // missing.
    const std::string name = ViewerNameFilter::Clean(Base64::DecodeLenient(nameArg.substr(1)));
    if (name.empty()) {
        server_->Close(connection, MeetingProtocol::kCloseNameMissing);
        return;
    }
    std::string clientId = server_->GetQueryValue(connection, MeetingProtocol::kClientArgument);
    if (!MeetingProtocol::IsClientId(clientId)) clientId.clear();
    const std::string network = PeerAddress::Group(address);
    switch (bars_.Check(clientId, name, network)) {
    case RemovalBars::Verdict::kAdmit:
        break;
    case RemovalBars::Verdict::kRemoved:
        Refuse(connection, address, MeetingProtocol::kCloseRemoved, "the host removed this member from the share");
        return;
    case RemovalBars::Verdict::kNetworkBarred:
        Refuse(connection, address, MeetingProtocol::kCloseRemoved,
               "the host removed its network's members and keeps its newcomers out");
        return;
    }
    // Members count here whether they play or not; how many of one network's members may
    // be still unproven is the server's bound.
    if (int(members_.size()) >= maxViewers_) {
        Refuse(connection, address, MeetingProtocol::kCloseFull, "the share has its most members");
        return;
    }
    if (server_->IsOverBound(connection)) {
        Refuse(connection, address, MeetingProtocol::kCloseNetworkBusy,
               "its network's members that do not play yet hold their share of places");
        return;
    }
    Member& member = members_[connection];
    member.user.name = name;
    member.user.id = ++g_viewerIdCounter;
    member.user.mobile = mobileArg == "=true";
    member.user.web = server_->GetQueryValue(connection, MeetingProtocol::kWebArgument) == "true";
    member.user.address = address;
    member.user.network = network;
    member.user.pcName = ViewerNameFilter::Clean(
        Base64::DecodeLenient(server_->GetQueryValue(connection, MeetingProtocol::kPcNameArgument)));
    member.play.address = address;
    member.play.clientId = clientId;
    bars_.Admitted(clientId, network);
    member.play.waitingSinceMs = NowMs();
    member.play.offerTokensMs = member.play.waitingSinceMs;
    roster_.Join(member.user, clientId, address);
    PushUserList();
}

void MeetingHost::OnClosed(lws* connection) {
    const auto member = members_.find(connection);
    if (member != members_.end()) {
        const uint32_t id = member->second.user.id;
        // What was offered to a viewer who left is not to be had by anyone, and the relay
        // stops sending to it at once.
        CancelFileTasksOf(id);
        if (id == pendingMirrorRequester_) {
            // Its request waits no more: the next member's may be put to the user.
            pendingMirrorRequester_ = 0;
            std::lock_guard<std::mutex> guard(mirrorAddressLock_);
            mirrorRequestAddress_.clear();
        }
        if (relay_) relay_->Send(BroadcasterMessage::WriteLeave(id));
        roster_.Leave(id, NowMs());
        members_.erase(member);
    }
    PushUserList();
}

void MeetingHost::OnMessage(lws* connection, std::string message) {
    if (members_.find(connection) == members_.end()) return;
    try {
        HandleMessage(connection, message);
    } catch (const std::exception& error) {
        LwsLog(LLL_USER, "meeting from %u parse message failed, error: %s\n",
               unsigned(reinterpret_cast<uintptr_t>(connection)), error.what());
    }
}

void MeetingHost::HandleMessage(lws* connection, const std::string& message) {
    Json::Value root;
    std::string error;
    if (!JsonWireFormat::Parse(message, &root, &error)) throw std::runtime_error(error);
    Member& member = members_.at(connection);
    const MeetingUser& sender = member.user;
    const auto parseData = [&]() {
        Json::Value data;
        std::string dataError;
        if (!JsonWireFormat::Parse(root["data"].asString(), &data, &dataError)) throw std::runtime_error(dataError);
        return data;
    };
    switch (root["type"].asInt()) {
    case MeetingProtocol::kPlayAddress: {
        PlayProgress& play = member.play;
        play.askedPlayAddress = true;
        UpdateStanding(connection, play);
        PlayAddressData address(0, "tavro.cn", shareName_, true);
        // Every member learns the share's key; one that joins again by itself sends a
        // challenge, and the signature of it tells that this is still its share. The
        // signature binds nothing to the connection (a member may pass on another's
        // challenge): what binds the new join is the TLS handshake with the same key.
        address.key = Base64::Encode(identity_.PublicKey());
        const Json::Value& data = root["data"];
        std::string challenge;
        if (data.isString() && Base64::DecodeStrict(PlayRequestData::Parse(data.asString())->challenge, &challenge))
            address.proof = Base64::Encode(identity_.Prove(challenge));
        SendMessage(connection, MeetingProtocol::kPlayAddress, address.ToJson());
        break;
    }
    case MeetingProtocol::kUserList: {
        // The others, in their places, as the host's user sees them.
        UserListData list;
        for (const MeetingUser& other : roster_.Users(sender.id)) {
            list.list.push_back(other.name);
            list.mobile.push_back(other.mobile);
            list.cutOff.push_back(other.cutOff);
        }
        SendMessage(connection, MeetingProtocol::kUserList, list.ToJson());
        break;
    }
    case MeetingProtocol::kChoiceQuestion: {
        const Json::Value data = parseData();
        const std::string id = data["id"].asString();
        const std::string answer = data["answer"].asString();
        emit Answer(sender.id, ReadQuestionId(id), QString::fromStdString(answer));
        break;
    }
    case MeetingProtocol::kMirror:
        if (pendingMirrorRequester_ != 0) {
            SendMessage(connection, MeetingProtocol::kMirror, MirrorData(0, 3).ToJson());
        } else {
            pendingMirrorRequester_ = sender.id;
            member.play.mirrorAskedMs = NowMs();
            {
                // Known before the request is reported, so the answer can hold the
                // phone's servers to this address.
                std::string address = server_->PeerAddress(connection);
                std::lock_guard<std::mutex> guard(mirrorAddressLock_);
                mirrorRequestAddress_ = std::move(address);
            }
            emit RequestMirror(sender.id, QString::fromStdString(sender.name));
        }
        break;
    case MeetingProtocol::kSdp: {
        const Json::Value data = parseData();
        PlayProgress& play = member.play;
        const int64_t now = NowMs();
        // Each offer replaces the member's session at the relay, at everyone's cost.
        if (!play.TakeOffer(now)) {
            LetGo(connection, "sent offers faster than one in 2 s");
            break;
        }
        if (play.live || play.mediaGone) {
            // Its play connection is being replaced, or is to be made anew after its
            // media went: having played once holds no place.
            play.live = false;
            play.mediaGone = false;
            roster_.NewPlay(sender.id);
            play.waitingSinceMs = now;
            play.relayWaitMs = 0;
            UpdateStanding(connection, play);
        }
        if (play.offersWaiting++ == 0) play.offeredMs = now;
        RelayOffer(sender.id, data["sdp"].asString());
        break;
    }
    case MeetingProtocol::kFileRefusal: {
        // A member turns down only what was offered to it, each file once.
        const Json::Value& data = root["data"];
        if (!data.isString()) break;
        const auto refusal = FileRefusalData::Parse(data.asString());
        if (refusal->reason == FileRefusalData::kUnverified) {
            // Said of a file sent whole, too: what went out was not what arrived.
            const auto sent = std::find(sentFiles_.begin(), sentFiles_.end(), std::make_pair(refusal->id, sender.id));
            if (sent != sentFiles_.end()) {
                sentFiles_.erase(sent);
                emit SendFileEnded(QString::fromStdString(refusal->id), kFileUnverified);
                break;
            }
        }
        const auto task = fileTasks_.find(refusal->id);
        if (task == fileTasks_.end() || task->second != sender.id) break;
        fileTasks_.erase(task);
        if (transport_) transport_->CancelTask(refusal->id);
        emit SendFileEnded(QString::fromStdString(refusal->id),
                           refusal->reason == FileRefusalData::kQueueFull    ? kFileQueueFull
                           : refusal->reason == FileRefusalData::kUnverified ? kFileUnverified
                                                                             : kFileNotReceived);
        break;
    }
    default:
        break;
    }
}
