// Debian's Chromium, headless, driven through tests/browser/driver (playwright-core from
// npm): one browser for a whole test program, each page a pupil of its own (a context with
// its own storage). Commands go out as JSON lines and each waits for its reply.
#pragma once

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include "ProbeProcess.h"
#include "WaitUntil.h"

namespace browsertest {

// Why the browser cannot be driven here, or "" when it can.
inline std::string MissingBrowser() {
    if (!QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable()) return "Debian's chromium is not installed";
    if (!QFileInfo(QStringLiteral("/usr/bin/node")).isExecutable() &&
        !QFileInfo(QStringLiteral("/usr/local/bin/node")).isExecutable())
        return "Node.js is not installed";
    if (!QFileInfo(QStringLiteral(QJ_SOURCE_DIR "/tests/browser/driver/node_modules/playwright-core")).isDir())
        return "the browser driver is not installed (scripts/install-deps runs npm ci)";
    return std::string();
}

struct PageSize {
    int width;
    int height;
    bool phone;  // a phone: mobile layout and touch
};
constexpr PageSize kPhone{390, 844, true};
constexpr PageSize kPc{1280, 800, false};

class BrowserDriver {
public:
    // wrapper: what runs the driver (a network namespace's entry), or nothing.
    bool Start(std::vector<std::string> wrapper = {}) {
        for (const char* part : {"/usr/bin/env", "node", QJ_SOURCE_DIR "/tests/browser/driver/driver.mjs"})
            wrapper.emplace_back(part);
        if (!process_.Start(wrapper)) return false;
        return !process_.WaitEvent("ready", 60000).isEmpty();
    }
    ~BrowserDriver() {
        if (!process_.Exited()) Call({{"cmd", "quit"}}, 10000);
    }

    // The reply to one command (its "ok" says whether it worked); an empty object when
    // none came in time.
    QJsonObject Call(const QJsonObject& command, int timeoutMs = 30000) {
        return Reply(Send(command), timeoutMs);
    }
    // A command sent without waiting (the driver runs commands side by side, as pupils
    // act at once): its id for Reply, or -1 when the driver is gone.
    int Send(QJsonObject command) {
        const int id = ++lastId_;
        command["id"] = id;
        sent_[id] = command.value("cmd").toString();
        if (process_.Command(command)) return id;
        lastError_ = QStringLiteral("%1: the driver is gone").arg(sent_[id]);
        return -1;
    }
    // The reply to command id, waiting up to timeoutMs; an empty object when none came.
    QJsonObject Reply(int id, int timeoutMs) {
        if (id < 0) return {};
        const QJsonObject reply = process_.WaitEvent(
            [id](const QJsonObject& e) {
                return e.value("event").toString() == "reply" && e.value("id").toInt() == id;
            },
            timeoutMs);
        if (reply.isEmpty())
            lastError_ = QStringLiteral("%1: no reply in %2 ms").arg(sent_[id]).arg(timeoutMs);
        else if (!reply.value("ok").toBool())
            lastError_ = sent_[id] + ": " + reply.value("error").toString();
        return reply;
    }
    // Why the last command that failed did (for a test's message).
    const QString& LastError() const { return lastError_; }
    // The driver's process: the browser's processes are its descendants.
    pid_t Pid() const { return process_.Pid(); }
    bool Ok(const QJsonObject& command, int timeoutMs = 30000) {
        return Call(command, timeoutMs).value("ok").toBool();
    }

    // A page of its own at url; initScript runs in it before the page's own scripts.
    bool Open(const QString& page, const QString& url, PageSize size, const QString& initScript = QString()) {
        return Opened(Call(OpenCommand(page, url, size, initScript), 60000));
    }
    static QJsonObject OpenCommand(const QString& page, const QString& url, PageSize size,
                                   const QString& initScript = QString()) {
        QJsonObject command{{"cmd", "open"},
                            {"page", page},
                            {"url", url},
                            {"viewport", QJsonObject{{"width", size.width}, {"height", size.height}}},
                            {"mobile", size.phone},
                            {"touch", size.phone}};
        if (!initScript.isEmpty()) command["initScript"] = initScript;
        return command;
    }
    // Whether the reply to an open command has the page loaded.
    bool Opened(const QJsonObject& reply) {
        if (reply.value("ok").toBool() && reply.value("status").toInt() != 200)
            lastError_ = QStringLiteral("open: status %1").arg(reply.value("status").toInt());
        return reply.value("ok").toBool() && reply.value("status").toInt() == 200;
    }
    // Types the name and presses 加入 as the pupil would (a tap on a phone).
    bool Join(const QString& page, const QString& name, bool tap = false) {
        return Ok({{"cmd", "fill"}, {"page", page}, {"selector", "#name"}, {"text", name}}) &&
               Ok({{"cmd", "click"}, {"page", page}, {"selector", "#join"}, {"tap", tap}});
    }
    QJsonValue Eval(const QString& page, const QString& expression) {
        return Call({{"cmd", "eval"}, {"page", page}, {"expression", expression}}).value("value");
    }
    // The page's state (window.qjJoinPage).
    int Pictures(const QString& page) { return Eval(page, "window.qjJoinPage.pictures").toInt(-1); }
    QString EndText(const QString& page) { return Eval(page, "window.qjJoinPage.endText").toString(); }
    // Waits until the page has shown `count` more pictures than `from`.
    bool WaitPictures(const QString& page, int from, int count, int timeoutMs) {
        return qjtest::WaitUntil([&] { return Pictures(page) >= from + count; }, timeoutMs, 200);
    }
    bool WaitEndText(const QString& page, const QString& text, int timeoutMs) {
        return qjtest::WaitUntil([&] { return EndText(page) == text; }, timeoutMs, 200);
    }
    bool Click(const QString& page, const QString& selector) {
        return Ok({{"cmd", "click"}, {"page", page}, {"selector", selector}});
    }
    bool Screenshot(const QString& page, const QString& path) {
        return Ok({{"cmd", "screenshot"}, {"page", page}, {"path", path}});
    }
    bool Close(const QString& page) { return Ok({{"cmd", "close"}, {"page", page}}); }

private:
    e2e::ProbeProcess process_;
    int lastId_ = 0;
    std::map<int, QString> sent_;  // each command's name, for LastError
    QString lastError_;
};

}  // namespace browsertest
