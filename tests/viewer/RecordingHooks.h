// What a viewer session handed to the application, recorded in order, for the viewer
// session tests; and the GUI thread's waits they run the session's events in.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MeetingUser.h"
#include "MeetingViewer.h"
#include "MeetingViewerHooks.h"
#include "PumpUntil.h"
#include "PeerConnectionWrapper.h"

namespace viewertest {

using qjtest::PumpFor;
using qjtest::PumpUntil;

// True once the players' thread has run everything handed to it before now (at once
// when there is no such thread).
inline bool RtcThreadCaughtUp(int timeoutMs = 5000) {
    QThread* thread = PeerConnectionWrapper::RtcThread();
    if (!thread) return true;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QObject* probe = new QObject;
    probe->moveToThread(thread);
    QMetaObject::invokeMethod(probe, [ran, probe] {
        *ran = true;
        probe->deleteLater();
    }, Qt::QueuedConnection);
    return PumpUntil([&] { return ran->load(); }, timeoutMs);
}

class RecordingHooks : public QObject, public MeetingViewerHooks {
public:
    void SetShareTitle(const QString& title) override { titles.push_back(title); }
    void SetUserList(std::list<MeetingUser> users) override { lists.push_back(std::move(users)); }
    void ReceiveFile(const QString& url, const QString& fileName) override { files.push_back({url, fileName}); }
    void ShowQuestion(int type, const std::string& questionId) override { questions.push_back({type, questionId}); }
    // The application reads why the session ended as it closes it.
    void CloseSession() override {
        ++closes;
        closeCodes.push_back(viewer ? viewer->CloseCode() : -1);
        endings.push_back(viewer ? viewer->EndedBy() : MeetingViewer::SessionEnd::kNone);
        endTexts.push_back(viewer ? viewer->EndText() : QString());
    }
    void SetConnectionInterrupted(bool interrupted, qint64 elapsedMs) override {
        interruptions.push_back({interrupted, elapsedMs});
    }
    bool IsShareAnnounced(const QString&, quint16) override {
        ++announcementAsks;
        return announced;
    }
    void Reset() {
        titles.clear();
        lists.clear();
        files.clear();
        questions.clear();
        closes = 0;
        closeCodes.clear();
        endings.clear();
        endTexts.clear();
        interruptions.clear();
        announcementAsks = 0;
    }

    std::vector<QString> titles;
    std::vector<std::list<MeetingUser>> lists;
    std::vector<std::pair<QString, QString>> files;
    std::vector<std::pair<int, std::string>> questions;
    int closes = 0;
    std::vector<int> closeCodes;
    std::vector<MeetingViewer::SessionEnd> endings;
    std::vector<QString> endTexts;
    std::vector<std::pair<bool, qint64>> interruptions;
    bool announced = false;
    // How often the session looked at the announcement.
    int announcementAsks = 0;
    const MeetingViewer* viewer = nullptr;
};

}  // namespace viewertest
