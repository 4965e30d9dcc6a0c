// The viewer's player: one receive-only qjwebrtc peer connection driven on the shared
// "PeerConnectionWrapper Thread". Every call into the connection runs on that thread;
// the local offer goes out through IceGatheringComplete once ICE gathering is
// complete; decoded pictures go to the target its maker handed it (VideoFrameTarget).
//
// Make wrappers on the owner's thread (the GUI thread) with Create: the last owner's
// release hands the wrapper to the RTC thread, which finalises and frees it there, so
// that the owner never waits (Dispose). A wrapper deleted directly is finalised within a
// bounded time even when the RTC thread is stuck or gone, serving the owner's events
// meanwhile; no callback of the connection reaches the wrapper after it has returned.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

#include "CreateSdpObserver.h"
#include "JoinTimeline.h"
#include "PeerConnection.h"
#include "PeerConnectionFactory.h"
#include "PeerConnectionObserver.h"
#include "RTCVideoSink.h"
#include "RTCVideoSource.h"
#include "RTCVideoTrack.h"
#include "VideoCodecsWrapper.h"

class SetLocalSdpObserver;
class SetRemoteSdpObserver;
class VideoFrameTarget;

class PeerConnectionWrapper : public QObject,
                              public qjwebrtc::PeerConnectionObserver,
                              public qjwebrtc::CreateSdpObserver,
                              public qjwebrtc::RTCVideoSink {
    Q_OBJECT
public:
    // pictures: where decoded pictures go, called on the connection's thread (null:
    // nowhere); it must outlive the wrapper. peerAddress: where the peer (the host) is
    // reached, when known; its connection's ICE addresses follow it
    // (qjwebrtc::PeerConnection::Start).
    PeerConnectionWrapper(std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory, VideoFrameTarget* pictures,
                          const QString& peerAddress = QString());
    ~PeerConnectionWrapper() override;

    // A wrapper that Dispose frees when its last owner lets go of it.
    static std::shared_ptr<PeerConnectionWrapper> Create(std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory,
                                                         VideoFrameTarget* pictures,
                                                         const QString& peerAddress = QString());
    // Returns at once: from here on no picture reaches the target and no signal its
    // receivers; the RTC thread finalises and frees the wrapper after the calls queued
    // before. Without a running RTC thread (or on it) the wrapper is freed here.
    static void Dispose(PeerConnectionWrapper* wrapper);

    // Both allocation paths of the wrapper go through the library's allocator.
    using qjwebrtc::RTCVideoSink::operator new;
    using qjwebrtc::RTCVideoSink::operator delete;

    void AddAudioTransceiver(bool send, bool receive);
    void AddVideoTransceiver(qjwebrtc::RTCVideoSource* source, bool receive);
    void CreateOffer();
    void SetRemoteSdp(const QString& type, const QString& sdp);
    // The connection marks its steps of the join there (diagnostics); queued like the
    // calls above, so it reaches the connection before the transceivers and the offer.
    void SetJoinTimeline(std::shared_ptr<qjwebrtc::JoinTimeline> timeline);

    // Shared-thread bookkeeping, for tests and diagnostics.
    static QThread* RtcThread();
    static int WrapperCount();

    // Any thread: pictures this connection has handed on so far, and the connection's
    // last state (PeerConnectionObserver's numbering; 0 until it reported one). Its
    // owner watches them to tell a connection that stopped delivering.
    uint64_t Pictures() const { return pictures_.load(); }
    int ConnectionState() const { return connectionState_.load(); }
    static constexpr int kStateFailed = 4;
    static constexpr int kStateClosed = 5;

signals:
    void IceGatheringComplete(QString localSdp);

public slots:
    void Initialize();
    void Finalize();
    void AddAudioTransceiverRunInRtcThread(bool send, bool receive);
    void AddVideoTransceiverRunInRtcThread(qjwebrtc::RTCVideoSource* source, bool receive);
    void SetBitRateRunInRtcThread(uint min, uint start, uint max);
    void SetVideoCodecRunInRtcThread(VideoCodecsWrapper codecx);
    void CreateOfferRunInRtcThread();
    void CreateAnswerRunInRtcThread();
    void SetLocalSdpRunInRtcThread(QString type, QString sdp);
    void SetRemoteSdpRunInRtcThread(QString type, QString sdp);
    void SetJoinTimelineRunInRtcThread();

public:
    // qjwebrtc::PeerConnectionObserver
    void OnConnectionStateChange(int state) override;
    void OnIceGatheringComplete() override;
    void OnAddTrack(qjwebrtc::RTCVideoTrack* track) override;
    void OnRemoveTrack(qjwebrtc::RTCVideoTrack* track) override;
    // qjwebrtc::CreateSdpObserver
    void OnCreateSdpSuccess(const char* type, const char* sdp) override;
    void OnCreateSdpFailure(const char* error) override;
    // qjwebrtc::RTCVideoSink
    void OnFrame(const I420Frame& frame) override;

private:
    // Runs the finalisation once, on whichever thread claims it first; true there.
    bool FinalizeOnce();

    std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory_;
    // Null once disposed; read under the lock by each picture.
    std::mutex targetMutex_;
    VideoFrameTarget* target_;

    std::string peerAddress_;
    std::atomic<qjwebrtc::PeerConnection*> connection_{nullptr};
    std::unique_ptr<SetLocalSdpObserver> localObserver_;
    std::unique_ptr<SetRemoteSdpObserver> remoteObserver_;
    std::atomic<bool> finalizeClaimed_{false};
    std::atomic<bool> finalizeDone_{false};
    std::atomic<uint64_t> pictures_{0};
    std::atomic<int> connectionState_{0};
    std::mutex timelineMutex_;
    std::shared_ptr<qjwebrtc::JoinTimeline> timeline_;
};
