// The viewer probe's application object: joins one share through MeetingViewer, plays
// it, takes offered files into the save folder, answers questions, and prints one JSON
// line per event and a summary at the end (see README). It stands where the
// application object stands for the session: it is the Qt application instance, so
// the viewer and its player find their hooks on it.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSocketNotifier>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "MeetingViewerHooks.h"
#include "VideoFrameTarget.h"
#include "ViewerProbeOptions.h"

class FileDownloader;
class MeetingViewer;
class PlaybackMonitor;

class ViewerProbe : public QCoreApplication, public MeetingViewerHooks, public VideoFrameTarget {
    Q_OBJECT

public:
    // Exit codes: 0 after the planned time, 2 when the join failed, 3 when the host
    // ended the session first.
    static constexpr int kExitJoinFailed = 2;
    static constexpr int kExitSessionClosed = 3;
    // Longest wait for the WebRTC stack's preparation before joining anyway.
    static constexpr int kPrepareWaitMs = 5000;
    // How long the summary waits for a let-go player's connection to close.
    static constexpr int kPlayerCloseWaitMs = 5000;

    ViewerProbe(int& argc, char** argv);
    ~ViewerProbe() override;

    // Events go to `output`, which stays the caller's.
    void Start(const ViewerProbeOptions& options, int terminateFd, FILE* output);

    // MeetingViewerHooks (GUI thread).
    void SetShareTitle(const QString& title) override;
    void SetUserList(std::list<MeetingUser> users) override;
    void ReceiveFile(const QString& url, const QString& fileName) override;
    void ShowQuestion(int type, const std::string& questionId, const QString& title) override;
    void EndQuestion(const std::string& questionId) override;
    void CloseSession() override;
    void SetConnectionInterrupted(bool interrupted, qint64 elapsedMs) override;
    void SetSourceChanging(bool changing) override;
    // VideoFrameTarget (the player's thread).
    void ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU, int strideV,
                        int width, int height) override;

private slots:
    void Join();
    void OnTerminate();
    void OnTimeUp();

private:
    void Emit(const QJsonObject& event);
    void Finish(int code, const QString& reason);
    bool WriteDump();
    // The join's outcome.
    void OnJoined();
    void OnJoinRefused(const QString& error);

    ViewerProbeOptions options_;
    FILE* output_ = nullptr;
    std::unique_ptr<QSocketNotifier> terminateNotifier_;
    std::unique_ptr<MeetingViewer> viewer_;
    std::unique_ptr<PlaybackMonitor> playback_;
    std::vector<std::unique_ptr<FileDownloader>> downloads_;
    QElapsedTimer clock_;
    bool joined_ = false;
    bool finished_ = false;
    int closeCode_ = 0;
    int filesReceived_ = 0;
    int filesFailed_ = 0;
    int questionsAnswered_ = 0;
    int interruptions_ = 0;

    // Written by the player's thread.
    std::atomic<int64_t> pictures_{0};
    std::atomic<int64_t> firstPictureMs_{-1};
    // CPU time (ms, the whole process) when the join began, and spent until the first picture.
    std::atomic<int64_t> joinCpuMs_{0};
    std::atomic<int64_t> firstPictureCpuMs_{-1};
    std::mutex frameLock_;
    int width_ = 0;
    int height_ = 0;
    bool bright_ = false;  // the last picture was a flash (--flashes)
    std::vector<uint8_t> lastFrame_;  // tight I420 of the last picture, kept only for --dump-frame
    // When each picture arrived (ms on clock_), for the pictures of each whole second;
    // bounded by what the session's length can hold at a generous rate.
    std::vector<int64_t> pictureTimesMs_;
    size_t pictureTimesCap_ = 0;
    // Glass-to-glass delays read from the host's time code (--timecode), ms.
    std::vector<uint32_t> delays_;
    size_t delayCount_ = 0;
    // The time code of the last picture that carried one.
    uint32_t lastCode_ = 0;
    bool haveLastCode_ = false;
    // Gaps between pictures longer than kFreezeMs: how many, their total and the
    // longest (ms).
    int64_t lastPictureMs_ = -1;
    int64_t freezes_ = 0;
    int64_t freezeMs_ = 0;
    int64_t longestFreezeMs_ = 0;
};
