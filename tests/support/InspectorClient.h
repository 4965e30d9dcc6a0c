// Asks the test-only inspector plugin (tests/gui_e2e/inspector, target qjinspect)
// inside a running program where its widgets are and what they show. The program
// must be started with ProgramEnv's variables; the test then acts by X input alone.
// A test that includes this links Qt5::Network.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WaitUntil.h"

namespace qjtest {

// One widget as the inspector reports it: where the X server has it, and where the
// program believes it is.
struct InspectedWidget {
    QString cls, name, text, windowClass;
    QString shown, toolTip, toolTipShown, placeholder;  // see the inspector's "widgets" answer
    int advance = 0;
    int x = 0, y = 0, w = 0, h = 0;
    int qtX = 0, qtY = 0;  // where the program believes it is
    bool checked = false, enabled = false;
    double window = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
    static InspectedWidget From(const QJsonObject& o) {
        InspectedWidget widget;
        widget.cls = o.value("class").toString();
        widget.name = o.value("name").toString();
        widget.text = o.value("text").toString();
        widget.x = o.value("x").toInt();
        widget.y = o.value("y").toInt();
        widget.w = o.value("w").toInt();
        widget.h = o.value("h").toInt();
        widget.qtX = o.value("qtX").toInt();
        widget.qtY = o.value("qtY").toInt();
        widget.checked = o.value("checked").toBool();
        widget.enabled = o.value("enabled").toBool();
        widget.window = o.value("window").toDouble();
        widget.windowClass = o.value("windowClass").toString();
        widget.shown = o.value("shown").toString();
        widget.toolTip = o.value("toolTip").toString();
        widget.toolTipShown = o.value("toolTipShown").toString();
        widget.placeholder = o.value("placeholder").toString();
        widget.advance = o.value("advance").toInt();
        return widget;
    }
};

class InspectorClient {
public:
    using Widget = InspectedWidget;

    InspectorClient() = default;
    explicit InspectorClient(const std::string& socketPath) : socket_(socketPath) {}
    void SetSocket(const std::string& socketPath) {
        socket_ = socketPath;
        client_.reset();
    }

    // The environment entries that load the inspector into a program and name its socket.
    static std::map<std::string, std::string> ProgramEnv(const std::string& socketPath, const std::string& testsBinDir) {
        return {{"QT_PLUGIN_PATH", testsBinDir + "/plugins"},
                {"QT_QPA_GENERIC_PLUGINS", "qjinspect"},
                {"QJ_INSPECT_SOCKET", socketPath}};
    }

    // One request ("widgets KEY", "rows KEY", "windows"); an empty object when the
    // program does not answer.
    QJsonObject Ask(const std::string& request) {
        if (!client_ || client_->state() != QLocalSocket::ConnectedState) {
            client_ = std::make_unique<QLocalSocket>();
            client_->connectToServer(QString::fromStdString(socket_));
            if (!client_->waitForConnected(1000))
                return QJsonObject();
        }
        client_->write(QByteArray::fromStdString(request + "\n"));
        client_->waitForBytesWritten(1000);
        while (!client_->canReadLine())
            if (!client_->waitForReadyRead(3000)) {
                // A busy program may still answer this request later; on the same
                // connection that answer would be read as the next request's.
                client_.reset();
                return QJsonObject();
            }
        return QJsonDocument::fromJson(client_->readLine()).object();
    }

    std::vector<Widget> Widgets(const std::string& key) { return List(Ask("widgets " + key), "widgets"); }
    std::vector<Widget> Rows(const std::string& key) { return List(Ask("rows " + key), "rows"); }
    std::vector<Widget> Windows() { return List(Ask("windows"), "windows"); }
    // True once the program has handled every event the X server sent it before the
    // call, and its windows show what they made of them.
    bool Sync() { return Ask("sync").value("synced").toBool(); }
    // The first visible widget of that name or class as it renders itself, in the X
    // server's pixels; *where gets where the server has it. A null picture when none.
    QImage Grab(const std::string& key, Widget* where = nullptr) {
        const QJsonObject grab = Ask("grab " + key).value("grab").toObject();
        if (grab.isEmpty())
            return QImage();
        if (where)
            *where = Widget::From(grab);
        return QImage::fromData(QByteArray::fromBase64(grab.value("png").toString().toLatin1()), "PNG");
    }

    // The first visible widget of that name or class that satisfies want, waiting for it.
    bool WaitWidget(const std::string& key, Widget* found, int timeoutMs,
                    const std::function<bool(const Widget&)>& want = nullptr) {
        return WaitUntil(
            [&] {
                for (const Widget& w : Widgets(key))
                    if (!want || want(w)) {
                        *found = w;
                        return true;
                    }
                return false;
            },
            timeoutMs);
    }
    bool Visible(const std::string& key) { return !Widgets(key).empty(); }

    // As WaitWidget, once the widget's window has stopped moving (a window manager may
    // still be placing a window that has just shown), so a click lands on it.
    bool WaitSettled(const std::string& key, Widget* found, int timeoutMs,
                     const std::function<bool(const Widget&)>& want = nullptr) {
        if (!WaitWidget(key, found, timeoutMs, want))
            return false;
        // The window manager tells nothing of a placement it has finished: a window that
        // has not moved between two looks 100 ms apart is taken as placed, and one that
        // still moves after two seconds as placed where it is then.
        bool gone = false;
        WaitSteady(
            std::make_pair(gone, std::make_pair(found->x, found->y)),
            [&] {
                Widget now;
                gone = !WaitWidget(key, &now, 1000, want);
                if (!gone)
                    *found = now;
                return std::make_pair(gone, std::make_pair(now.x, now.y));
            },
            2000, 100);
        return !gone;
    }

private:
    static std::vector<Widget> List(const QJsonObject& answer, const char* member) {
        std::vector<Widget> list;
        for (const QJsonValue& v : answer.value(member).toArray())
            list.push_back(Widget::From(v.toObject()));
        return list;
    }

    std::string socket_;
    std::unique_ptr<QLocalSocket> client_;
};

}  // namespace qjtest
