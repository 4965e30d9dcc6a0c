// One hosting session. Created on the GUI thread with what to share; its own thread
// starts the viewers' WebSocket server, the relay helper, the file-server helper and the
// push stream, then serves them until it is stopped or something it depends on fails.
// It reports to the GUI only through the signals below (emitted on the host thread or
// the push stream's threads, so they arrive queued) and through the application hooks.
//
// Every builder and setter is for the GUI thread; everything else runs on the host
// thread, except the push stream's callbacks (see RtcStreamCallback).
#pragma once

#include <QString>
#include <QThread>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostCommand.h"
#include "HostPushStream.h"
#include "LwsLog.h"
#include "MeetingAppHooks.h"
#include "MeetingUser.h"
#include "MemberRoster.h"
#include "RemovalBars.h"
#include "OutageTimings.h"
#include "PionBroadcastProcessCallback.h"
#include "RtcStreamCallback.h"
#include "ShareIdentity.h"
#include "ShareSource.h"
#include "ThreadUtil.h"
#include "TransportProcessCallback.h"
#include "WakeEvent.h"
#include "WebSocketServerCallback.h"

class MeetingRecorder;
class PionBroadcastProcess;
class TransportProcess;
class WebSocketServer;

class MeetingHost : public QThread,
                    public WebSocketServerCallback,
                    public PionBroadcastProcessCallback,
                    public TransportProcessCallback,
                    public RtcStreamCallback {
    Q_OBJECT

public:
    static constexpr int kDefaultMaxViewers = 5;
    static constexpr const char* kNoFrameError = "没有抓取到画面，无法开启录制";
    static constexpr const char* kOpenFailedError = "录制开启失败";
    // An admitted viewer has this long to prove itself: to ask for its play address and
    // have its play connection come up (the relay reports it live once its handshake is
    // done); an answered offer alone holds nothing, since a client may never connect.
    // Time an offer spends waiting for the relay's answer is the relay's delay, not the
    // viewer's, and is added, up to one more grace. A viewer that has not proven itself
    // by then is let go with MeetingProtocol::kClosePolicy: a place in a full share is
    // worth something, and a socket that never plays holds one. A member that offers
    // again after playing (its connection failed) proves itself again the same way.
    // QJ_TEST_PLAY_GRACE_MS shortens it for tests.
    static constexpr int kPlayGraceMs = 15000;
    // A member whose media the relay let go (silent past the relay's limit of 35 s, its
    // DTLS closed or failed) holds nothing proven any more: it counts against its
    // network's unproven bound at once and has this long to play again (a new offer)
    // before it is let go with MeetingProtocol::kClosePolicy, as one that never played.
    // It must fit the outage rules: a pupil whose link is down up to 30 s is never
    // reported (the relay waits 35 s); its viewer asks for a new play 32 s into a
    // silence (MeetingViewer::RecoveryTimings::replayAfterMs), before the relay's 35 s,
    // so a pupil whose socket still works has offered before the report comes; and this
    // grace covers what separates the relay's 35 s from the host's own hang-up of a
    // silent socket (WebSocketServer::kHangUpAfterSeconds, 40 s), so an offer a
    // returning link delivers late (TCP's back-off) still finds its member. Short enough
    // that a peer which played once and went quiet frees its place within 50 s.
    // QJ_TEST_PLAY_GRACE_MS shortens it too (never beyond the play grace).
    static constexpr int kMediaGoneGraceMs = OutageTimings::kHostMediaGoneGraceMs;
    // A member's media may go once and come back on the same connection (a new offer);
    // the next time it goes, the member is let go at once: a pupil's viewer plays again
    // before the relay gives up on it, so only a peer that keeps going quiet gets here,
    // and it plays again by joining anew like any pupil after a long outage.
    static constexpr int kMediaLossesForgiven = 1;
    // A phone's request to show its screen here keeps its place while the request waits
    // for the user's answer, this many graces at most (60 s); once accepted it keeps its
    // place (the user let it in), once refused it has a grace from then on to play.
    static constexpr int kMirrorWaitGraces = 4;
    // Offers each member may send: a burst of this many, then one every kOfferRefillMs.
    // Each one costs the relay a new session; a member over the limit is let go with
    // MeetingProtocol::kClosePolicy.
    static constexpr int kOfferBurst = 3;
    static constexpr int kOfferRefillMs = 2000;
    // A member without live media (still joining, its media gone, a phone) is marked cut
    // off in the list once its WebSocket has carried nothing for this long: our viewer
    // asks for the list every few seconds. (A member whose media lives is marked by the
    // relay within a few seconds.)
    static constexpr int kSocketSilentMs = 13000;
    // Viewers not yet proven that one network may hold at once while none of its members
    // starts playing: this many at most, and never more than half the share's places
    // (WebSocketServer::AdmissionLimits; more wait there for their turn, and each member
    // that starts playing gives its network room for one more while others wait). Proven
    // members count only against the share's maximum.
    static constexpr int kMaxUnprovenPerAddress = 24;
    // How a file sent to a member ended unsent (SendFileEnded). kFileQueueFull: the
    // member's program turned it down, holding as many offers as it can take.
    // kFileUnverified: the member fetched bytes that were not the offered file's (another
    // machine served them at this host's address, or the file changed) and kept nothing;
    // it may follow a send reported whole.
    enum FileSendEnd { kFileNotReceived = 1, kFileUnreadable = 2, kFileQueueFull = 3, kFileUnverified = 4 };
    // Files sent whole whose member may still say that their bytes failed the digest.
    static constexpr size_t kMaxSentFilesKept = 256;
    static constexpr int UnprovenPerAddress(int maxViewers) {
        return std::max(1, std::min(kMaxUnprovenPerAddress, (maxViewers + 1) / 2));
    }

    // The steps of a start, in the order they come; StartProgress reports each one done.
    // HostStarted follows the last: the push is connected and its pictures flow.
    enum class StartStep {
        kHelpersLaunched,  // the relay and the file server run
        kRelayServing,     // the relay has connected its channel and serves
        kPushAnswered,     // the relay answered the push stream's offer
        kPushConnected,    // the push stream's connection is up (HostStarted)
    };
    static constexpr int kStartSteps = 4;
    // For tests only: QJ_TEST_HOLD_HELPERS_MS holds each helper's launch back this long
    // (a slow machine), and while the file QJ_TEST_HOLD_START_WHILE names exists a host
    // that starts launches nothing (a start that stalls).

    // audioSource: 0 none, 1 microphone, 2 system sound, 3 both; bitrate in kbit/s.
    MeetingHost(int audioSource, const ShareSource& source, const std::string& shareName, int bitrateKbps);
    // Stops and joins the thread, then frees the recorder, the push stream, the helpers
    // and the server. Once the thread has finished (after RequestStop) it returns at once.
    ~MeetingHost() override;

    // Asks the host thread to end the session and returns at once. The thread then says
    // goodbye to the members (at most kEndNoticeMs), finishes the recording and ends the
    // helper programs (each at most kHelperEndMs), and finishes (QThread::finished).
    void RequestStop();
    // How long the members get to answer their goodbyes.
    static constexpr int kEndNoticeMs = 2000;
    // How long a helper program may take to end once its channel closed, before it is
    // stopped (SIGTERM, then SIGKILL a second later: ProcessHandle), and so the most its
    // end can take. The two helpers end side by side.
    static constexpr int kHelperExitMs = 2000;
    static constexpr int kHelperEndMs = kHelperExitMs + 1000;

    // Set before QThread::start. Hooks may be null (nothing is shown then).
    void SetAppHooks(MeetingAppHooks* hooks) { hooks_ = hooks; }
    // The folder holding relaycast_win and filehost_win; the program's own by default.
    void SetHelperFolder(const std::string& folder) { helperFolder_ = folder; }
    // How the push stream is made; the media pipeline's RTCStream by default.
    void SetPushStreamFactory(HostPushStream::Factory factory) { pushStreamFactory_ = std::move(factory); }

    // Command builders: each queues work for the host thread's next turn.
    void KickViewer(uint32_t userId);
    // Records the share to path, with the share's sound; a share that sends none records
    // the sound of its own that sound names (1 the microphone, 2 the system's sound, 0
    // none) for the file alone.
    void StartRecord(const QString& path, int sound = 0);
    void StopRecord();
    // Whether the share sends sound (the audio source it was made with).
    bool ShareHasSound() const { return audioSource_ != 0; }
    // Whether the recording that RecordSuccessed last reported has a sound track.
    bool RecordingHasSound() const { return recordingHasSound_; }
    void SendFile(uint32_t userId, const QString& taskId, const QString& path);
    void CancelFile(const QString& taskId);
    // Asks the members the question of that kind and id; its text (title) is shown above
    // their choices.
    void AskQuestion(int type, const std::vector<uint32_t>& userIds, uint32_t questionId,
                     const QString& title = QString());
    // Tells the members asked that the question takes no more answers: their answer
    // windows close.
    void EndQuestion(const std::vector<uint32_t>& userIds, uint32_t questionId);
    void ChangeSource(const ShareSource& source);
    // Answers the waiting mirror request of member userId (0: whichever waits); an
    // answer to a request that no longer waits (its member left) is dropped.
    void AcceptMirror(uint16_t port, uint32_t userId = 0);
    void RefuseMirror(uint32_t userId = 0);
    // The network address of the member whose mirror request waits for an answer, as
    // this host sees that member's connection (IPv4 text, or an IPv6 form such as
    // "::ffff:192.168.1.5"); empty when no request waits. The phone's mirror servers
    // serve this address alone. Any thread; read it on RequestMirror, before answering.
    std::string MirrorRequestAddress() const;

    void Lock() { locked_ = true; }
    void Unlock() { locked_ = false; }
    void SetMaxViewers(int count) { maxViewers_ = count; }

    // Members removed by KickViewer stay out for the rest of this session: a later join
    // by the same client id, or without one by the same name, is refused with
    // MeetingProtocol::kCloseRemoved. LetRemovedBack lets every one of them in again;
    // RemovedCount (any thread) is how many are kept out.
    void LetRemovedBack();
    int RemovedCount() const { return removedCount_.load(); }
    // Removes every member from one network (an IPv4 address or an IPv6 /64, as
    // MeetingUser::network names it) and keeps its newcomers out for the rest of this
    // session; members admitted from it before with a client id may come back (see
    // RemovalBars). LetNetworkBack lifts that; BarredNetworks (any thread) lists the
    // networks kept out.
    void KickNetwork(const std::string& network);
    void LetNetworkBack(const std::string& network);
    std::vector<std::string> BarredNetworks() const;

    // What ended a session that ended by itself (HostClosed after the start): a helper
    // program whose channel closed (it died), or the viewers' server. Any thread.
    enum class EndReason { kNone, kRelayLost, kFileServerLost, kServerFailed };
    EndReason EndedBy() const { return endReason_.load(); }

    // The WebSocket port (0 until listening) and the helpers' process ids (-1 until they
    // run); readable from any thread.
    uint16_t Port() const { return uint16_t(port_.load()); }
    // Whether a picture has been captured: a recording takes its size from the pictures
    // and cannot start before the first. Any thread.
    bool HasPicture() const { return hasPicture_.load(); }
    int RelayPid() const { return relayPid_; }
    int FileServerPid() const { return fileServerPid_; }

    // WebSocketServerCallback (host thread).
    void OnConnected(lws* connection, std::string path) override;
    void OnMessage(lws* connection, std::string message) override;
    void OnClosed(lws* connection) override;
    // PionBroadcastProcessCallback (host thread).
    void OnSdp(uint32_t id, std::string sdp) override;
    void OnViewerLive(uint32_t id) override;
    void OnLowLayerWanted(int kbps) override;
    void OnViewerGone(uint32_t id) override;
    void OnViewerQuiet(uint32_t id) override;
    void OnViewerBack(uint32_t id) override;
    // TransportProcessCallback (host thread).
    void OnFileReady(uint32_t userId, std::string taskId, std::string path, std::string sha256) override;
    void OnProgress(std::string taskId, int progress) override;
    void OnTaskEnded(std::string taskId, TaskEnd why) override;
    // RtcStreamCallback (push stream threads).
    void OnOffer(std::string sdp) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnVideoFrame(const I420Frame& frame) override;
    void OnAudio(const float* const planes[2], int frames) override;
    void OnSourceStreaming() override;

signals:
    // step: a StartStep, reached while starting.
    void StartProgress(int step);
    void HostStarted(ushort port);
    void HostClosed();
    // Right before RecordSuccessed: the file the recording goes to (the path asked for,
    // or the next free name when that was taken).
    void RecordOpened(QString path);
    void RecordSuccessed();
    // Right before RecordFailed, for a running recording whose file stopped taking
    // writes (a full disk, its folder removed): the file, which plays savedMs; an empty
    // path when the file is no longer where it was made.
    void RecordInterrupted(QString path, qint64 savedMs);
    void RecordFailed(QString error);
    // The free space on the recording's disk holds secondsLeft of it: said right after
    // RecordSuccessed when under about ten minutes, and once while it runs when under
    // about two (MeetingRecorder::SpaceToWarnOf).
    void RecordSpaceLow(qint64 secondsLeft);
    // Right before RecordCompleted: the recording's file is complete.
    void RecordSaved(QString path);
    void RecordCompleted();
    void SendFileProgress(QString task_id, int process);
    // A file sent to a member ended without having gone out whole (a FileSendEnd): the
    // member left, was gone before it could be offered the file, fetched nothing of its
    // files for too long or turned it down (its queue full, or for a reason it did not
    // name), or the file cannot be read.
    void SendFileEnded(QString task_id, int end);
    void Answer(uint user_id, uint question_id, QString answer);
    void RequestMirror(uint user_id, QString name);
    // After ChangeSource: the new source's first picture has gone to the relay (the
    // members were told the change began, and now that its pictures come).
    void SourceStreaming();

protected:
    void run() override;

private:
    bool StartWebSocketServer();
    bool StartBroadcaster();
    bool StartTransport();
    bool StartRtcStream();
    void ProcessCommands();
    void RunCommand(const HostCommand& command);
    void StartRecording(const QString& path, int sound);
    void StopRecording();
    // Withdraws the recorder from the frame paths and finishes its file; false when none
    // was open.
    bool FinishRecording();
    // Once a second, or at once when a write failed: a recording whose file stopped
    // taking writes is finished, and a disk running low is said.
    void WatchRecording();
    void Queue(HostCommand command);
    // Sleeps until a descriptor of the server or the helpers' channels is ready, a
    // command is queued, an offer is to go to the relay, or a timer of the server or of
    // the viewers' grace is due.
    void WaitForWork();
    // Ms until the next viewer's grace runs out, -1 for none.
    int NextPlayDeadlineMs(int64_t nowMs) const;
    void LetGoViewersNotPlaying();
    void CancelFileTasksOf(uint32_t userId);
    // The server's bound on each network's unproven connections follows the share's size.
    void UpdateAdmissionLimits();
    void Refuse(lws* connection, const std::string& address, int code, const char* rule);
    void LetGo(lws* connection, const char* why);

    void SendMessage(lws* connection, int type, const std::string& payload);
    void PushUserList();
    // Follows the members' sockets' silence and forgets members that left long ago; tells
    // the user when the list shows something new.
    void UpdateMemberList();
    lws* FindViewer(uint32_t id) const;
    void HandleMessage(lws* connection, const std::string& message);
    void RelayOffer(uint32_t id, const std::string& sdp);
    std::string HelperPath(const char* name) const;

    // Written by the GUI thread (or the destructor), read by the host thread.
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> locked_{false};
    std::atomic<int> maxViewers_{kDefaultMaxViewers};

    const int audioSource_;
    const ShareSource shareSource_;
    const std::string shareName_;
    const int bitrateKbps_;
    // Who this share is, for members that join again by themselves (ShareIdentity).
    const ShareIdentity identity_;

    MeetingAppHooks* hooks_ = nullptr;
    std::string helperFolder_;
    HostPushStream::Factory pushStreamFactory_;

    std::unique_ptr<WebSocketServer> server_;
    std::atomic<int> port_{0};
    std::unique_ptr<PionBroadcastProcess> relay_;
    std::unique_ptr<TransportProcess> transport_;
    std::unique_ptr<HostPushStream> pushStream_;
    // Host thread: a change of source whose notice to the members is on its way; the push
    // stream takes it once this turn's writes went out.
    std::optional<ShareSource> nextSource_;
    std::atomic<int> relayPid_{-1};
    std::atomic<int> fileServerPid_{-1};
    std::atomic<EndReason> endReason_{EndReason::kNone};
    // Host thread: the relay was seen serving; it refused the push's offer.
    bool relayServing_ = false;
    bool pushRefused_ = false;
    void NoteRelayServing();
    // Holds the host thread ms, or while the file exists, as a test asked; until stopped.
    void HoldForTest(int ms, const char* whileFile = nullptr);

    // How far an admitted viewer has come towards playing.
    struct PlayProgress {
        std::string address;
        std::string clientId;  // empty for a viewer that sent none
        // Since then it has to prove itself: its admission, a new offer after it played,
        // or the refusal of its mirror request.
        int64_t waitingSinceMs = 0;
        // Time its offers waited for the relay's answer since then, since when the
        // oldest unanswered one waits (-1: none waits), and how many wait.
        int64_t relayWaitMs = 0;
        int64_t offeredMs = -1;
        int offersWaiting = 0;
        bool askedPlayAddress = false;
        // The relay reported its present play connection up. A report that comes while
        // an offer of it waits for its answer is of a connection that offer replaces.
        bool live = false;
        // The relay let its live connection go and it has not offered since; how many
        // times that happened on this connection.
        bool mediaGone = false;
        int mediaLosses = 0;
        // Its mirror request waits for the user's answer since then (-1: none waits).
        int64_t mirrorAskedMs = -1;
        bool mirrorAccepted = false;
        bool lettingGo = false;
        double offerTokens = kOfferBurst;
        int64_t offerTokensMs = 0;
        bool KeepsItsPlace() const { return (askedPlayAddress && live) || mirrorAccepted; }
        // When it is let go unless it proves itself first; -1 while it keeps its place.
        int64_t DeadlineMs(int graceMs, int goneGraceMs, int mirrorWaitMs) const {
            if (KeepsItsPlace()) return -1;
            // While an offer waits for the relay, the wait counts at most one more grace.
            const int64_t extra = offeredMs >= 0 ? graceMs : std::min<int64_t>(relayWaitMs, graceMs);
            int64_t end = mediaGone ? waitingSinceMs + goneGraceMs : waitingSinceMs + graceMs + extra;
            if (mirrorAskedMs >= 0) end = std::max(end, mirrorAskedMs + mirrorWaitMs);
            return end;
        }
        // Takes one offer from its allowance; false when it has none left.
        bool TakeOffer(int64_t nowMs) {
            offerTokens = std::min<double>(kOfferBurst, offerTokens + double(nowMs - offerTokensMs) / kOfferRefillMs);
            offerTokensMs = nowMs;
            if (offerTokens < 1) return false;
            offerTokens -= 1;
            return true;
        }
    };
    // One admitted viewer: who it is to the others, and how far it has come.
    struct Member {
        MeetingUser user;
        PlayProgress play;
    };
    std::map<lws*, Member> members_;
    // The list as shown: the members in their places, with their marks.
    MemberRoster roster_;
    // Tells the server whether the connection still has to prove itself.
    void UpdateStanding(lws* connection, const PlayProgress& play);
    const int playGraceMs_;
    const int mediaGoneGraceMs_;
    // Who is kept out for the user's removals; the count and the barred networks as the
    // GUI thread reads them.
    RemovalBars bars_;
    std::atomic<int> removedCount_{0};
    mutable std::mutex barredShownLock_;
    std::vector<std::string> barredShown_;
    void PublishBars();
    RefusalLog refusals_;
    // File tasks that can still be fetched, by task id, with the viewer they are for.
    std::map<std::string, uint32_t> fileTasks_;
    // Tasks sent whole, with their viewer, the latest kMaxSentFilesKept, oldest first.
    std::list<std::pair<std::string, uint32_t>> sentFiles_;

    WakeEvent wake_;
    std::vector<pollfd> pollFds_;

    std::list<HostCommand> commands_;
    Mutex commandLock_;

    std::unique_ptr<MeetingRecorder> recorder_;
    MeetingRecorder* publishedRecorder_ = nullptr;
    int lastFrameWidth_ = 0;
    int lastFrameHeight_ = 0;
    std::atomic<bool> hasPicture_{false};
    std::string recordPath_;
    std::atomic<bool> recordingHasSound_{false};
    // The sound of the recording's own running on the push stream (0 none).
    int recordingSound_ = 0;
    Mutex recorderLock_;
    // Set by the encoder thread whose write failed.
    std::atomic<bool> recordWriteFailed_{false};
    int64_t nextRecordCheckMs_ = 0;

    uint32_t pendingMirrorRequester_ = 0;
    mutable std::mutex mirrorAddressLock_;
    std::string mirrorRequestAddress_;
};
