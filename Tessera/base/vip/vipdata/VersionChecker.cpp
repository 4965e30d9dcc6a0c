#include "VersionChecker.h"

#include "BackgroundTasks.h"
#include "VipNet.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>

VersionChecker::VersionChecker(int countdownSeconds, int tickMs)
    : countdownSeconds_(countdownSeconds), tickMs_(tickMs), alive_(std::make_shared<char>(0))
{
}

VersionChecker::~VersionChecker() = default;

void VersionChecker::CheckVersion(bg::Callback callback)
{
    if (cached_.isValid()) {
        if (callback) {
            bg::Value answer = cached_;
            callback(answer);
        }
        return;
    }
    std::weak_ptr<char> alive = alive_;
    VipNet::Instance()->VersionCheck(
        [this, alive, callback](int errcode, std::string errmsg, std::string result) {
            if (alive.expired()) return;
            OnVersionCheckResult(errcode, errmsg, result, callback);
        });
}

void VersionChecker::OnVersionCheckResult(int errcode, const std::string& errmsg, const std::string& result,
                                          const bg::Callback& callback)
{
    bg::ValueMap map;
    map["errcode"] = bg::Value(errcode);
    map["errmsg"] = bg::Value(errmsg);
    map["result"] = bg::Value(result);
    cached_ = bg::Value(map);
    if (callback) {
        bg::Value answer = cached_;
        callback(answer);
    }
    if (EndsProgram(errcode)) StartExitCountdown(errcode, errmsg);
}

void VersionChecker::StartExitCountdown(int errcode, const std::string& errmsg)
{
    const int seconds = countdownSeconds_;
    const int tickMs = tickMs_;
    std::shared_ptr<BackgroundTasks::Ticket> ticket = BackgroundTasks::Instance().Begin();
    if (!ticket) return;
    QThreadPool::globalInstance()->start(QRunnable::create([errcode, errmsg, seconds, tickMs, ticket] {
        for (int n = seconds; n >= 1; --n) {
            BridgeLog(bg::Logger::Error, "vip_versionChecking errcode=%d, errmsg=%s  %d 秒后退出程序!", errcode,
                      errmsg.c_str(), n);
            // An unloaded module ends no program.
            if (!ticket->Pause(tickMs)) return;
        }
        // Ending the loop is posted to the GUI thread rather than done from here.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }));
}
