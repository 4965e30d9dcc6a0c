/*
 * Runs one viewer session as a QCoreApplication and writes it out as one JSON line per event.
 * Start sets up termination and buffers, then waits up to kPrepareWaitMs for the WebRTC factory
 * before Join creates the PlaybackMonitor and the MeetingViewer. The viewer then reports back
 * through this object's callbacks. ShowVideoFrame can run off the application thread: it keeps its
 * figures in atomics or under frameLock_, and it posts its events back to the application thread.
 * Finish runs once, on time up, termination, refusal or a closed session. It stops the viewer,
 * waits briefly for the player to close, gathers every figure into a summary event and ends the
 * event loop with the given code.
 */
#include "ViewerProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "FileDownloader.h"
#include "JoinTimeline.h"
#include "MeetingViewer.h"
#include "PeerConnectionFactory.h"
#include "PictureSeconds.h"
#include "PlaybackMonitor.h"
#include "ScreenTimeCode.h"

namespace {

// A longer gap between pictures of a changing screen is a freeze a pupil notices.
constexpr int64_t kFreezeMs = 200;

// The monotonic clock in ms, the same for every process of the machine (network
// namespaces included), so that a test can tell when a picture came after its own steps.
int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds times 1000, plus the nanoseconds cut down to whole milliseconds.
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// CPU time this process has used so far (all its threads), in ms.
int64_t ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

ViewerProbe::ViewerProbe(int& argc, char** argv) : QCoreApplication(argc, argv) {}

ViewerProbe::~ViewerProbe() {
    // Downloads and the session end before the application object they report to.
    downloads_.clear();
    viewer_.reset();
    playback_.reset();
}

void ViewerProbe::Start(const ViewerProbeOptions& options, int terminateFd, FILE* output) {
    options_ = options;
    output_ = output;
    // The termination descriptor becomes readable when the probe should stop; OnTerminate drains
    // it.
    terminateNotifier_ = std::make_unique<QSocketNotifier>(terminateFd, QSocketNotifier::Read);
    connect(terminateNotifier_.get(), &QSocketNotifier::activated, this, &ViewerProbe::OnTerminate);
    // Reserves room for a 1920x1080 I420 picture, 1920*1080*3/2 = 3110400 bytes, so pictures up to
    // that size do not reallocate inside the frame callback.
    if (!options_.dumpFrame.isEmpty()) lastFrame_.reserve(1920 * 1080 * 3 / 2);
    // 65536 delay slots; once they are full, no further delays are recorded.
    if (options_.timecode) delays_.resize(1 << 16);
    // Room for 120 pictures per second plus three seconds of slack: 10 s gives (10+3)*120 = 1560
    // times. A negative duration counts as 0. Pictures beyond the cap are not timed.
    pictureTimesCap_ = (static_cast<size_t>(std::max(0.0, options_.seconds)) + 3) * 120;
    pictureTimesMs_.reserve(pictureTimesCap_);
    // An application prepares its WebRTC stack when it starts, long before a join; the
    // probe does the same before it joins, unless asked to join cold. Connect waits in
    // an event loop of its own: the join runs from the main loop.
    qjwebrtc::PeerConnectionFactory::PrepareInBackground();
    if (options_.cold) {
        // A zero-delay timer runs Join from the main loop, after Start has returned.
        QTimer::singleShot(0, this, &ViewerProbe::Join);
        return;
    }
    auto* waiting = new QTimer(this);
    // Shared, so that every copy of the lambda reads the same timer.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    connect(waiting, &QTimer::timeout, this, [this, waiting, started] {
        // Polled every 5 ms. The join happens as soon as the factory is prepared, or after
        // kPrepareWaitMs in any case.
        if (!qjwebrtc::PeerConnectionFactory::Prepared() && started->elapsed() < kPrepareWaitMs) return;
        waiting->deleteLater();
        Join();
    });
    waiting->start(5);
}

void ViewerProbe::Join() {
    // Every "ms" figure in the events is counted from this point, the join, and not from process
    // start.
    clock_.start();
    joinCpuMs_ = ProcessCpuMs();
    playback_ = std::make_unique<PlaybackMonitor>();
    // The result is ignored: without a sound server the monitor simply counts nothing.
    playback_->Start();
    viewer_ = std::make_unique<MeetingViewer>(nullptr, this, this);
    viewer_->SetConnectTimeout(options_.connectTimeoutMs);
    if (!options_.clientId.isEmpty()) viewer_->SetClientId(options_.clientId);
    // The outcome is taken up in a turn of the probe's own, where Finish may delete the
    // viewer; a report that comes after a termination finds the probe finished.
    connect(viewer_.get(), &MeetingViewer::Admitted, this, &ViewerProbe::OnJoined, Qt::QueuedConnection);
    connect(viewer_.get(), &MeetingViewer::JoinRefused, this, &ViewerProbe::OnJoinRefused, Qt::QueuedConnection);
    viewer_->Join(options_.host, static_cast<quint16>(options_.port), options_.name);
}

void ViewerProbe::OnJoined() {
    // A queued report can arrive after Finish has run or after the viewer was dropped; it is then
    // ignored.
    if (finished_ || !viewer_) return;
    joined_ = true;
    closeCode_ = viewer_->CloseCode();
    Emit({{"event", "joined"}, {"ms", static_cast<qint64>(clock_.elapsed())}});
    // The session time is counted from admission, not from Join.
    QTimer::singleShot(static_cast<int>(options_.seconds * 1000), this, &ViewerProbe::OnTimeUp);
}

void ViewerProbe::OnJoinRefused(const QString& error) {
    if (finished_ || !viewer_) return;
    closeCode_ = viewer_->CloseCode();
    QJsonObject event{{"event", "join_failed"}, {"close_code", closeCode_}};
    if (!error.isEmpty()) event.insert("error", error);
    Emit(event);
    // The viewer is dropped before Finish, so Finish keeps the close code taken here and reports
    // no timeline.
    viewer_.reset();
    Finish(kExitJoinFailed, QStringLiteral("join failed"));
}

void ViewerProbe::SetShareTitle(const QString& title) { Emit({{"event", "title"}, {"title", title}}); }

void ViewerProbe::SetUserList(std::list<MeetingUser> users) {
    QJsonArray list;
    for (const MeetingUser& user : users)
        list.append(QJsonObject{{"name", QString::fromStdString(user.name)}, {"mobile", user.mobile}});
    Emit({{"event", "users"}, {"users", list}});
}

void ViewerProbe::ReceiveFile(const QString& url, const QString& fileName) {
    Emit({{"event", "file_offer"}, {"url", url}, {"name", fileName}});
    // The offer is reported in every case, but it is downloaded only when a save directory is set
    // and the probe has not finished.
    if (options_.saveDir.isEmpty() || finished_) return;
    auto downloader = std::make_unique<FileDownloader>(url, fileName, options_.saveDir, false);
    FileDownloader* raw = downloader.get();
    auto saved = std::make_shared<QString>();
    // "transfer" stands whenever the thread ends with no Saved and no Failed signal.
    auto failure = std::make_shared<QString>(QStringLiteral("transfer"));
    // With this object as context, the download thread's signals arrive queued in the order they
    // were sent, so Saved or Failed is applied before the finished slot reads it.
    connect(raw, &FileDownloader::Saved, this, [saved](const QString& path) { *saved = path; });
    connect(raw, &FileDownloader::Failed, this, [failure](FileDownloader::Failure why) {
        *failure = why == FileDownloader::NoSpace      ? QStringLiteral("no space")
                   : why == FileDownloader::CannotSave ? QStringLiteral("cannot save")
                                                       : QStringLiteral("transfer");
    });
    // The outcome is decided by whether a saved path was reported.
    connect(raw, &QThread::finished, this, [this, saved, failure, fileName] {
        if (!saved->isEmpty()) {
            ++filesReceived_;
            Emit({{"event", "file_done"}, {"name", fileName}, {"path", *saved}});
        } else {
            ++filesFailed_;
            Emit({{"event", "file_failed"}, {"name", fileName}, {"reason", *failure}});
        }
    });
    // The probe owns every downloader, so clearing downloads_ ends any transfer still running.
    downloads_.push_back(std::move(downloader));
    raw->start();
}

void ViewerProbe::ShowQuestion(int type, const std::string& questionId, const QString& title) {
    Emit({{"event", "question"},
          {"type", type},
          {"question_id", QString::fromStdString(questionId)},
          {"title", title}});
    // Answers only when an answer was set and a viewer exists; every answer sent is counted for
    // the summary.
    if (!options_.answerSet || !viewer_) return;
    viewer_->SendAnswer(type, questionId, options_.answer.toUtf8().toStdString());
    ++questionsAnswered_;
}

void ViewerProbe::EndQuestion(const std::string& questionId) {
    Emit({{"event", "question_end"}, {"question_id", QString::fromStdString(questionId)}});
}

namespace {

const char* EndName(MeetingViewer::SessionEnd end) {
    switch (end) {
        case MeetingViewer::SessionEnd::kShareEnded: return "share ended";
        case MeetingViewer::SessionEnd::kRemoved: return "removed";
        case MeetingViewer::SessionEnd::kRefused: return "refused";
        case MeetingViewer::SessionEnd::kUnreachable: return "unreachable";
        // Any other end is reported as an empty "ended_by".
        default: return "";
    }
}

}  // namespace

void ViewerProbe::SetConnectionInterrupted(bool interrupted, qint64 elapsedMs) {
    const qint64 now = clock_.elapsed();
    if (interrupted) {
        ++interruptions_;
        // since_ms is the clock time at which the interruption began: now minus its duration.
        Emit({{"event", "interrupted"}, {"ms", now}, {"since_ms", now - elapsedMs}});
    } else {
        Emit({{"event", "resumed"},
              {"ms", now},
              {"replays", viewer_ ? viewer_->Replays() : 0},
              {"rejoins", viewer_ ? viewer_->Rejoins() : 0}});
    }
}

void ViewerProbe::CloseSession() {
    QJsonObject event{{"event", "session_closed"}};
    if (viewer_) {
        closeCode_ = viewer_->CloseCode();
        event.insert("ended_by", QString::fromLatin1(EndName(viewer_->EndedBy())));
    }
    event.insert("close_code", closeCode_);
    Emit(event);
    Finish(kExitSessionClosed, QStringLiteral("session closed"));
}

void ViewerProbe::ShowVideoFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideU,
                                 int strideV, int width, int height) {
    // A picture rejected here is neither counted nor timed.
    if (!y || width <= 0 || height <= 0) return;
    const int64_t elapsedMs = clock_.elapsed();
    // fetch_add returns the previous count, so only the very first picture records its
    // first-picture figures, even with several threads.
    if (pictures_.fetch_add(1) == 0) {
        firstPictureMs_.store(elapsedMs);
        // The CPU time spent between the join and the first picture.
        firstPictureCpuMs_.store(ProcessCpuMs() - joinCpuMs_.load());
        const int64_t monotonicMs = MonotonicMs();
        // Events are written on the application's thread only.
        QMetaObject::invokeMethod(
            this,
            [this, elapsedMs, monotonicMs] {
                Emit({{"event", "first_picture"},
                      {"ms", static_cast<qint64>(elapsedMs)},
                      {"monotonic_ms", static_cast<qint64>(monotonicMs)}});
            },
            Qt::QueuedConnection);
    }
    const uint32_t now = ScreenTimeCode::NowMs();
    // From here on every figure is one that Finish also reads under this lock.
    std::lock_guard<std::mutex> lock(frameLock_);
    if (pictureTimesMs_.size() < pictureTimesCap_) pictureTimesMs_.push_back(elapsedMs);
    // A negative lastPictureMs_ means there was no earlier picture, so the gap is 0.
    const int64_t gapMs = lastPictureMs_ >= 0 ? elapsedMs - lastPictureMs_ : 0;
    lastPictureMs_ = elapsedMs;
    // For example, pictures at 1000 and 1350 ms give a gap of 350 > 200: one freeze of 350 ms,
    // reported when the later picture arrives.
    if (gapMs > kFreezeMs) {
        ++freezes_;
        freezeMs_ += gapMs;
        longestFreezeMs_ = std::max(longestFreezeMs_, gapMs);
        const int64_t monotonicMs = MonotonicMs();
        QMetaObject::invokeMethod(
            this,
            [this, elapsedMs, gapMs, monotonicMs] {
                Emit({{"event", "freeze_ended"},
                      {"ms", static_cast<qint64>(elapsedMs)},
                      {"gap_ms", static_cast<qint64>(gapMs)},
                      {"monotonic_ms", static_cast<qint64>(monotonicMs)}});
            },
            Qt::QueuedConnection);
    }
    if (width != width_ || height != height_) {
        // The picture's size changed (another stream of the host's): said as it happens.
        const int64_t monotonicMs = MonotonicMs();
        QMetaObject::invokeMethod(
            this,
            [this, elapsedMs, width, height, monotonicMs] {
                Emit({{"event", "picture_size"},
                      {"ms", static_cast<qint64>(elapsedMs)},
                      {"width", width},
                      {"height", height},
                      {"monotonic_ms", static_cast<qint64>(monotonicMs)}});
            },
            Qt::QueuedConnection);
    }
    width_ = width;
    height_ = height;
    if (options_.flashes) {
        // The mean brightness of a sparse grid over the picture's top quarter: a flash is a
        // picture far brighter there than dark ones before it (with some hysteresis, so a
        // picture half-way is not two flashes).
        uint64_t sum = 0, count = 0;
        // Samples every eighth row and column of the top quarter. A 1920x1080 picture gives 34
        // rows (0 to 264) times 240 columns, that is 8160 samples.
        for (int row = 0; row < height / 4; row += 8)
            for (int col = 0; col < width; col += 8, ++count) sum += y[static_cast<size_t>(row) * strideY + col];
        const uint64_t mean = count ? sum / count : 0;
        // The picture must rise above 160 to count as a flash and drop below 96 before the next
        // one can count.
        if (!bright_ && mean > 160) {
            bright_ = true;
            const int64_t monotonicMs = MonotonicMs();
            QMetaObject::invokeMethod(
                this,
                [this, monotonicMs] { Emit({{"event", "flash"}, {"monotonic_ms", static_cast<qint64>(monotonicMs)}}); },
                Qt::QueuedConnection);
        } else if (bright_ && mean < 96) {
            bright_ = false;
        }
    }
    uint32_t code = 0;
    // A code seen before is a picture that did not change (a still screen's picture sent
    // again): the delay is that of the code's first picture.
    if (options_.timecode && delayCount_ < delays_.size() && ScreenTimeCode::Read(y, strideY, width, height, &code) &&
        !(haveLastCode_ && code == lastCode_)) {
        haveLastCode_ = true;
        lastCode_ = code;
        // Unsigned subtraction carries the delay across the 32-bit wrap: now 5000 and code 4880
        // give 120. A result of 60 s or more is discarded.
        const uint32_t delay = now - code;
        if (delay < 60000) delays_[delayCount_++] = delay;
    }
    if (options_.dumpFrame.isEmpty()) return;
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    // Sized once per picture size: the same buffer serves every later picture.
    lastFrame_.resize(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(chromaWidth) * chromaHeight);
    uint8_t* out = lastFrame_.data();
    // Copied row by row, leaving out the stride padding, so the dump is three tightly packed
    // planes in Y, U, V order.
    for (int row = 0; row < height; ++row, out += width) std::memcpy(out, y + static_cast<size_t>(row) * strideY, width);
    for (int row = 0; row < chromaHeight; ++row, out += chromaWidth)
        std::memcpy(out, u + static_cast<size_t>(row) * strideU, chromaWidth);
    for (int row = 0; row < chromaHeight; ++row, out += chromaWidth)
        std::memcpy(out, v + static_cast<size_t>(row) * strideV, chromaWidth);
}

void ViewerProbe::OnTerminate() {
    char buffer[16];
    // The pipe is drained so that the notifier does not fire again.
    while (read(static_cast<int>(terminateNotifier_->socket()), buffer, sizeof buffer) > 0) {
    }
    Finish(0, QStringLiteral("terminated"));
}

void ViewerProbe::OnTimeUp() { Finish(0, QStringLiteral("time up")); }

bool ViewerProbe::WriteDump() {
    std::vector<uint8_t> copy;
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        // The picture is copied under the lock and written without it, so file I/O never holds up
        // the frame callback.
        copy = lastFrame_;
    }
    // With no picture there is no file, and frame_dumped is reported false.
    if (copy.empty()) return false;
    QFile file(options_.dumpFrame);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(reinterpret_cast<const char*>(copy.data()), static_cast<qint64>(copy.size())) ==
           static_cast<qint64>(copy.size());
}

void ViewerProbe::Finish(int code, const QString& reason) {
    // Only the first call counts; later ones from the timer, a termination or a closed session are
    // ignored.
    if (finished_) return;
    finished_ = true;
    // A close code of 0 from the viewer keeps the one recorded earlier.
    if (viewer_) closeCode_ = viewer_->CloseCode() ? viewer_->CloseCode() : closeCode_;
    // Running transfers end with the session, as the receive dialog ends them.
    downloads_.clear();
    // The player stops before the figures are read, so none moves any more (and those
    // its RTP session counted are kept as it goes).
    const std::shared_ptr<const qjwebrtc::JoinTimeline> steps = viewer_ ? viewer_->Timeline() : nullptr;
    const int replays = viewer_ ? viewer_->Replays() : 0;
    const int rejoins = viewer_ ? viewer_->Rejoins() : 0;
    viewer_.reset();
    // The player is freed on its own thread once let go: the RTP session's figures are
    // kept as it closes, a moment later.
    if (steps) {
        QElapsedTimer closing;
        closing.start();
        // Waits up to kPlayerCloseWaitMs for every connection to close, processing events
        // meanwhile so queued work can run. After that the counters no longer move.
        while (steps->connectionsOpen.load() > 0 && closing.elapsed() < kPlayerCloseWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    }
    QJsonObject timeline;
    QJsonObject video;
    if (steps) {
        video = {{"access_units", static_cast<qint64>(steps->accessUnits.load())},
                 {"key_frames", static_cast<qint64>(steps->keyFrames.load())},
                 {"decode_errors", static_cast<qint64>(steps->decodeErrors.load())},
                 {"held_units", static_cast<qint64>(steps->heldUnits.load())},
                 {"damaged_pictures", static_cast<qint64>(steps->damagedPictures.load())},
                 {"lost_packets", static_cast<qint64>(steps->lostPackets.load())},
                 {"key_frame_requests", static_cast<qint64>(steps->keyFrameRequests.load())},
                 {"nacks_sent", static_cast<qint64>(steps->nacksSent.load())},
                 {"nack_messages_sent", static_cast<qint64>(steps->nackMessagesSent.load())},
                 {"key_frame_requests_sent", static_cast<qint64>(steps->keyFrameRequestsSent.load())}};
        // Milestones are taken from index 1 on; a negative time means the step was never reached,
        // and it is left out.
        for (int i = 1; i < qjwebrtc::JoinTimeline::kCount; ++i) {
            const auto milestone = static_cast<qjwebrtc::JoinMilestone>(i);
            const int64_t ms = steps->MsSinceStart(milestone);
            if (ms >= 0) timeline.insert(QString::fromLatin1(qjwebrtc::JoinTimeline::Name(milestone)), static_cast<qint64>(ms));
        }
    }
    const bool dumped = !options_.dumpFrame.isEmpty() && WriteDump();
    int width, height;
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        width = width_;
        height = height_;
    }
    QJsonObject summary{{"event", "summary"},
                        {"reason", reason},
                        {"joined", joined_},
                        {"close_code", closeCode_},
                        {"first_picture_ms", static_cast<qint64>(firstPictureMs_.load())},
                        {"cpu_ms_to_first_picture", static_cast<qint64>(firstPictureCpuMs_.load())},
                        {"cpu_ms", static_cast<qint64>(ProcessCpuMs() - joinCpuMs_.load())},
                        {"pictures", static_cast<qint64>(pictures_.load())},
                        {"width", width},
                        {"height", height},
                        {"audio_packets", playback_ ? static_cast<qint64>(playback_->SoundBlocks()) : 0},
                        {"audio_blocks", playback_ ? static_cast<qint64>(playback_->Blocks()) : 0},
                        {"files_received", filesReceived_},
                        {"files_failed", filesFailed_},
                        {"questions_answered", questionsAnswered_},
                        {"interruptions", interruptions_},
                        {"replays", replays},
                        {"rejoins", rejoins}};
    if (!options_.dumpFrame.isEmpty()) summary.insert("frame_dumped", dumped);
    if (!timeline.isEmpty()) summary.insert("timeline", timeline);
    if (!video.isEmpty()) summary.insert("video", video);
    {
        std::lock_guard<std::mutex> lock(frameLock_);
        QJsonArray perSecond;
        // Whole seconds only: the one the session ended in is cut short.
        for (int count : qjprobe::PicturesPerWholeSecond(pictureTimesMs_, clock_.elapsed())) perSecond.append(count);
        summary.insert("pictures_per_second", perSecond);
        summary.insert("freezes", static_cast<qint64>(freezes_));
        summary.insert("freeze_ms", static_cast<qint64>(freezeMs_));
        summary.insert("longest_freeze_ms", static_cast<qint64>(longestFreezeMs_));
    }
    if (options_.timecode) {
        std::lock_guard<std::mutex> lock(frameLock_);
        std::vector<uint32_t> sorted(delays_.begin(), delays_.begin() + static_cast<long>(delayCount_));
        std::sort(sorted.begin(), sorted.end());
        summary.insert("delay_samples", static_cast<qint64>(sorted.size()));
        if (!sorted.empty()) {
            // Percentiles are taken by index: 20 samples give p50 at index 10 and p95 at index 19,
            // the maximum.
            summary.insert("delay_ms_p50", static_cast<qint64>(sorted[sorted.size() / 2]));
            summary.insert("delay_ms_p95", static_cast<qint64>(sorted[sorted.size() * 95 / 100]));
            summary.insert("delay_ms_max", static_cast<qint64>(sorted.back()));
        }
    }
    // The monitor is stopped only after its counts were read into the summary.
    playback_.reset();
    Emit(summary);
    // This member call ends app.exec, which returns code.
    exit(code);
}

void ViewerProbe::SetSourceChanging(bool changing) {
    Emit({{"event", "source_changing"}, {"changing", changing}, {"monotonic_ms", static_cast<qint64>(MonotonicMs())}});
}

void ViewerProbe::Emit(const QJsonObject& event) {
    // Without an output stream the events are discarded.
    if (!output_) return;
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), output_);
    std::fputc('\n', output_);
    // Each line is flushed at once, so a reader sees every event as it happens.
    std::fflush(output_);
}
