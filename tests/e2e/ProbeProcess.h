// One probe program (qj-host-probe or qj-viewer-probe) run by a test: its JSON event
// lines are kept as they arrive so that a test can wait for an event, or look back
// for one that came earlier.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace e2e {

class ProbeProcess {
public:
    ProbeProcess() = default;
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;
    // A probe still running is asked to stop (SIGTERM) before it is killed.
    ~ProbeProcess() {
        if (process_ && !Exited()) {
            process_->Kill(SIGTERM);
            process_->Wait(5000);
        }
    }

    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        process_ = std::make_unique<qjtest::TestProcess>();
        if (!process_->Start(argv, env)) return false;
        pid_ = process_->Pid();
        return true;
    }

    // Reads whatever lines are there within timeoutMs, keeping the events.
    void Poll(int timeoutMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (process_->ReadLine(line, std::max(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    end - std::chrono::steady_clock::now())
                                                    .count())))) {
            lines_.push_back(line);
            const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (!event.isEmpty()) events_.push_back(event);
            if (std::chrono::steady_clock::now() >= end) break;
        }
    }

    // The first event (earlier ones included) that satisfies `match`, waiting up to
    // timeoutMs; an empty object when none came.
    QJsonObject WaitEvent(const std::function<bool(const QJsonObject&)>& match, int timeoutMs, size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (size_t i = from; i < events_.size(); ++i)
                if (match(events_[i])) return events_[i];
            from = events_.size();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            Poll(static_cast<int>(std::min<long>(left.count(), 200)));
        }
    }
    QJsonObject WaitEvent(const QString& name, int timeoutMs, size_t from = 0) {
        return WaitEvent([&](const QJsonObject& e) { return e.value("event").toString() == name; }, timeoutMs, from);
    }
    int Count(const std::function<bool(const QJsonObject&)>& match) const {
        int n = 0;
        for (const QJsonObject& e : events_) n += match(e);
        return n;
    }

    // A line starting with prefix (the host's "port=N"), rest in *rest.
    bool WaitLinePrefix(const std::string& prefix, std::string* rest, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t seen = 0;
        for (;;) {
            for (; seen < lines_.size(); ++seen)
                if (lines_[seen].compare(0, prefix.size(), prefix) == 0) {
                    *rest = lines_[seen].substr(prefix.size());
                    return true;
                }
            if (std::chrono::steady_clock::now() >= end || Exited()) return false;
            Poll(100);
        }
    }

    bool Command(const QJsonObject& command) {
        return process_->WriteLine(QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString());
    }
    void CloseInput() { process_->CloseStdin(); }
    void Signal(int sig) { process_->Kill(sig); }
    // The pid it was started with (kept after it ended).
    pid_t Pid() const { return pid_; }
    // Exit status (or -1 while it runs after timeoutMs); reads its remaining lines first.
    int Wait(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Poll(50);
            const int status = process_->Wait(0);
            if (status != -1) {
                Poll(50);
                return status;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
        }
    }
    bool Exited() { return process_->Wait(0) != -1; }
    const std::vector<QJsonObject>& Events() const { return events_; }
    // Every line read so far (the events' and whatever else the probe and its helpers print).
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::unique_ptr<qjtest::TestProcess> process_;
    pid_t pid_ = -1;
    std::vector<std::string> lines_;
    std::vector<QJsonObject> events_;
};

// The key frames a host's relay has seen so far, from the statistics file it writes
// where QJ_RELAY_STATS_FILE says (its last line: "<ms> <bytes> <key frames>"); -1 when
// there is none yet.
inline long long RelayKeyFramesSoFar(const std::string& statsPath) {
    FILE* file = std::fopen(statsPath.c_str(), "re");
    if (!file) return -1;
    long long keyFrames = -1, ms = 0;
    unsigned long long bytes = 0, frames = 0;
    char line[128];
    while (std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "%lld %llu %llu", &ms, &bytes, &frames) == 3) keyFrames = static_cast<long long>(frames);
    std::fclose(file);
    return keyFrames;
}

}  // namespace e2e
