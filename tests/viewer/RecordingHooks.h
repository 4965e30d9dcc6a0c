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

// Starts the viewer's join and runs the events until it reports its outcome: true once
// admitted; false when refused (*error: the host's reason, set only when it gave one)
// or when nothing was reported within timeoutMs.
inline bool Join(MeetingViewer& viewer, const QString& ip, quint16 port, const QString& name, QString* error,
                 int timeoutMs = 60000) {
    int outcome = 0;  // 1 admitted, -1 refused
    QObject context;
    QObject::connect(&viewer, &MeetingViewer::Admitted, &context, [&outcome] { outcome = 1; });
    QObject::connect(&viewer, &MeetingViewer::JoinRefused, &context, [&outcome, error](const QString& reason) {
        outcome = -1;
        if (error && !reason.isEmpty()) *error = reason;
    });
    viewer.Join(ip, port, name);
    PumpUntil([&outcome] { return outcome != 0; }, timeoutMs);
    return outcome == 1;
}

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
    void ShowQuestion(int type, const std::string& questionId, const QString& title) override {
        questions.push_back({type, questionId});
        questionTitles.push_back(title);
    }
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
        questionTitles.clear();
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
    std::vector<QString> questionTitles;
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
