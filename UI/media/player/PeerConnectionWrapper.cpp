#include "PeerConnectionWrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstring>
#include <mutex>
#include <vector>

#include "SetLocalSdpObserver.h"
#include "SetRemoteSdpObserver.h"
#include "VideoFrameTarget.h"

namespace {

// A standard mutex rather than QMutex: its hand-overs are visible to the thread checker.
std::mutex g_wrapperMutex;
QThread* g_rtcThread = nullptr;
int g_wrapperCount = 0;
std::once_flag g_codecsTypeOnce;
std::once_flag g_sourceTypeOnce;

// The local description with its candidates fits easily; a longer one is refused
// rather than cut.
constexpr unsigned kLocalSdpBufferSize = 20480;
// How long the destructor lets the RTC thread finalise before doing it itself.
constexpr int kFinalizeWaitMs = 5000;
// How long the last wrapper waits for the RTC thread to end.
constexpr unsigned long kThreadStopWaitMs = 5000;

}  // namespace

PeerConnectionWrapper::PeerConnectionWrapper(std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory,
                                             VideoFrameTarget* pictures, const QString& peerAddress)
    : QObject(nullptr), factory_(std::move(factory)), target_(pictures), peerAddress_(peerAddress.toStdString()) {
    {
        std::lock_guard<std::mutex> lock(g_wrapperMutex);
        if (!g_rtcThread) {
            g_rtcThread = new QThread;
            g_rtcThread->setObjectName("PeerConnectionWrapper Thread");
            g_rtcThread->start();
        }
        ++g_wrapperCount;
        moveToThread(g_rtcThread);
    }
    std::call_once(g_codecsTypeOnce, [] { qRegisterMetaType<VideoCodecsWrapper>("VideoCodecsWrapper"); });
    QMetaObject::invokeMethod(this, "Initialize", Qt::AutoConnection);
}

std::shared_ptr<PeerConnectionWrapper> PeerConnectionWrapper::Create(
    std::shared_ptr<qjwebrtc::PeerConnectionFactory> factory, VideoFrameTarget* pictures, const QString& peerAddress) {
    return std::shared_ptr<PeerConnectionWrapper>(new PeerConnectionWrapper(std::move(factory), pictures, peerAddress),
                                                  &PeerConnectionWrapper::Dispose);
}

void PeerConnectionWrapper::Dispose(PeerConnectionWrapper* wrapper) {
    if (!wrapper) return;
    {
        std::lock_guard<std::mutex> lock(wrapper->targetMutex_);
        wrapper->target_ = nullptr;
    }
    QObject::disconnect(wrapper, nullptr, nullptr, nullptr);
    QThread* rtcThread = wrapper->thread();
    if (rtcThread && rtcThread->isRunning() && rtcThread != QThread::currentThread()) {
        // Behind the calls queued before: on the RTC thread the destructor finalises the
        // connection itself, without waiting for anything.
        QMetaObject::invokeMethod(wrapper, [wrapper] { delete wrapper; }, Qt::QueuedConnection);
        return;
    }
    delete wrapper;
}

PeerConnectionWrapper::~PeerConnectionWrapper() {
    QThread* rtcThread = thread();
    bool rtcRunning = rtcThread && rtcThread->isRunning() && rtcThread != QThread::currentThread();
    if (rtcRunning) {
        QMetaObject::invokeMethod(this, "Finalize", Qt::QueuedConnection);
        // The owner's thread keeps serving its events meanwhile, within a bound.
        QEventLoop loop;
        QTimer poll;
        QElapsedTimer elapsed;
        elapsed.start();
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (finalizeDone_.load() || elapsed.elapsed() > kFinalizeWaitMs || !rtcThread->isRunning()) loop.quit();
        });
        poll.start(1);
        if (!finalizeDone_.load()) loop.exec();
    }
    // The RTC thread is gone, stuck or never picked the call up: finalise here. When
    // it is running Finalize right now, wait for that to end instead.
    bool finalizedHere = FinalizeOnce();
    while (!finalizeDone_.load()) QThread::msleep(1);
    if (finalizedHere && rtcRunning) qWarning() << "PeerConnectionWrapper Thread did not finalise in time";
    if (!finalizedHere && rtcRunning && rtcThread->isRunning()) {
        // Calls queued before Finalize ran must not run on a freed wrapper: drop the
        // waiting ones and let one that is running right now end.
        QCoreApplication::removePostedEvents(this);
        QMetaObject::invokeMethod(this, [] {}, Qt::BlockingQueuedConnection);
    }

    QThread* stop = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_wrapperMutex);
        if (--g_wrapperCount == 0) {
            stop = g_rtcThread;
            g_rtcThread = nullptr;
        }
    }
    if (stop && stop == QThread::currentThread()) {
        // The last wrapper went on the RTC thread itself (Dispose): the thread ends after
        // this event, and its object goes on its owner's thread.
        QObject::connect(stop, &QThread::finished, stop, &QObject::deleteLater);
        stop->quit();
    } else if (stop) {
        stop->quit();
        if (stop->wait(kThreadStopWaitMs))
            delete stop;
        else
            qWarning() << "PeerConnectionWrapper Thread does not end; left behind";
    }
}

QThread* PeerConnectionWrapper::RtcThread() {
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    return g_rtcThread;
}

int PeerConnectionWrapper::WrapperCount() {
    std::lock_guard<std::mutex> lock(g_wrapperMutex);
    return g_wrapperCount;
}

void PeerConnectionWrapper::AddAudioTransceiver(bool send, bool receive) {
    QMetaObject::invokeMethod(this, "AddAudioTransceiverRunInRtcThread", Qt::AutoConnection, Q_ARG(bool, send),
                              Q_ARG(bool, receive));
}

void PeerConnectionWrapper::AddVideoTransceiver(qjwebrtc::RTCVideoSource* source, bool receive) {
    std::call_once(g_sourceTypeOnce,
                   [] { qRegisterMetaType<qjwebrtc::RTCVideoSource*>("qjwebrtc::RTCVideoSource*"); });
    QMetaObject::invokeMethod(this, "AddVideoTransceiverRunInRtcThread", Qt::AutoConnection,
                              Q_ARG(qjwebrtc::RTCVideoSource*, source), Q_ARG(bool, receive));
}

void PeerConnectionWrapper::CreateOffer() {
    QMetaObject::invokeMethod(this, "CreateOfferRunInRtcThread", Qt::AutoConnection);
}

void PeerConnectionWrapper::SetRemoteSdp(const QString& type, const QString& sdp) {
    QMetaObject::invokeMethod(this, "SetRemoteSdpRunInRtcThread", Qt::AutoConnection, Q_ARG(QString, type),
                              Q_ARG(QString, sdp));
}

void PeerConnectionWrapper::SetJoinTimeline(std::shared_ptr<qjwebrtc::JoinTimeline> timeline) {
    // Handed over under a lock rather than inside the queued call, so that the RTC
    // thread's read is ordered by something a thread checker sees as well.
    {
        std::lock_guard<std::mutex> lock(timelineMutex_);
        timeline_ = std::move(timeline);
    }
    QMetaObject::invokeMethod(this, "SetJoinTimelineRunInRtcThread", Qt::AutoConnection);
}

void PeerConnectionWrapper::SetJoinTimelineRunInRtcThread() {
    std::shared_ptr<qjwebrtc::JoinTimeline> timeline;
    {
        std::lock_guard<std::mutex> lock(timelineMutex_);
        timeline = timeline_;
    }
    if (auto* connection = connection_.load()) connection->SetTimeline(std::move(timeline));
}

void PeerConnectionWrapper::Initialize() {
    if (!factory_ || finalizeClaimed_.load()) return;
    qjwebrtc::PeerConnection* created = factory_->CreatePeerConnection(this, peerAddress_);
    delete connection_.exchange(created);
}

void PeerConnectionWrapper::Finalize() { FinalizeOnce(); }

bool PeerConnectionWrapper::FinalizeOnce() {
    if (finalizeClaimed_.exchange(true)) return false;
    qjwebrtc::PeerConnection* connection = connection_.exchange(nullptr);
    std::unique_ptr<SetLocalSdpObserver> local = std::move(localObserver_);
    std::unique_ptr<SetRemoteSdpObserver> remote = std::move(remoteObserver_);
    // After this no callback of the connection runs (it waits for those under way).
    delete connection;
    factory_.reset();
    remote.reset();
    local.reset();
    finalizeDone_.store(true);
    return true;
}

void PeerConnectionWrapper::AddAudioTransceiverRunInRtcThread(bool send, bool receive) {
    if (auto* connection = connection_.load()) connection->AddAudioTransceiver(send, receive);
}

void PeerConnectionWrapper::AddVideoTransceiverRunInRtcThread(qjwebrtc::RTCVideoSource* source, bool receive) {
    if (auto* connection = connection_.load()) connection->AddVideoTransceiver(source, receive);
}

void PeerConnectionWrapper::SetBitRateRunInRtcThread(uint min, uint start, uint max) {
    if (auto* connection = connection_.load()) connection->SetBitrate(min, start, max);
}

void PeerConnectionWrapper::SetVideoCodecRunInRtcThread(VideoCodecsWrapper codecx) {
    if (auto* connection = connection_.load()) connection->SetVideoCodec(codecx.codecs);
}

void PeerConnectionWrapper::CreateOfferRunInRtcThread() {
    if (auto* connection = connection_.load()) connection->CreateOffer(this);
}

void PeerConnectionWrapper::CreateAnswerRunInRtcThread() {
    if (auto* connection = connection_.load()) connection->CreateAnswer(this);
}

void PeerConnectionWrapper::SetLocalSdpRunInRtcThread(QString type, QString sdp) {
    auto* connection = connection_.load();
    if (!connection) return;
    // The connection stops reporting to the previous observer before it is freed.
    auto observer = std::make_unique<SetLocalSdpObserver>();
    connection->SetLocalSdp(type.toUtf8().constData(), sdp.toUtf8().constData(), observer.get());
    localObserver_ = std::move(observer);
}

void PeerConnectionWrapper::SetRemoteSdpRunInRtcThread(QString type, QString sdp) {
    qDebug() << "remote sdp:" << type << "\n";
    auto* connection = connection_.load();
    if (!connection) return;
    auto observer = std::make_unique<SetRemoteSdpObserver>();
    connection->SetRemoteSdp(type.toUtf8().constData(), sdp.toUtf8().constData(), observer.get());
    remoteObserver_ = std::move(observer);
}

void PeerConnectionWrapper::OnConnectionStateChange(int state) {
    static const char* const names[] = {"new", "connection", "connected", "disconnected", "failed", "closed"};
    connectionState_.store(state);
    if (state >= 0 && state < 6) qDebug() << "peer state:" << names[state];
}

void PeerConnectionWrapper::OnIceGatheringComplete() {
    auto* connection = connection_.load();
    std::vector<char> buffer(kLocalSdpBufferSize, '\0');
    // A description that is missing or does not fit is not sent half.
    if (!connection || !connection->GetLocalSdp(buffer.data(), kLocalSdpBufferSize)) {
        qWarning() << "local description unavailable after ICE gathering; no offer sent";
        return;
    }
    buffer.back() = '\0';
    emit IceGatheringComplete(QString::fromUtf8(buffer.data()));
}

void PeerConnectionWrapper::OnAddTrack(qjwebrtc::RTCVideoTrack* track) {
    if (track) track->AddSink(this);
}

void PeerConnectionWrapper::OnRemoveTrack(qjwebrtc::RTCVideoTrack* track) {
    if (track) track->RemoveSink(this);
}

void PeerConnectionWrapper::OnCreateSdpSuccess(const char* type, const char* sdp) {
    qDebug() << "cteate local desc success, " << type;
    QMetaObject::invokeMethod(this, "SetLocalSdpRunInRtcThread", Qt::AutoConnection,
                              Q_ARG(QString, QString::fromUtf8(type)), Q_ARG(QString, QString::fromUtf8(sdp)));
}

void PeerConnectionWrapper::OnCreateSdpFailure(const char* error) {
    qDebug() << "cteate local desc fail:" << error;
}

void PeerConnectionWrapper::OnFrame(const I420Frame& frame) {
    pictures_.fetch_add(1);
    std::lock_guard<std::mutex> lock(targetMutex_);
    if (target_)
        target_->ShowVideoFrame(frame.y, frame.u, frame.v, frame.strideY, frame.strideU, frame.strideV, frame.width,
                                frame.height);
}
