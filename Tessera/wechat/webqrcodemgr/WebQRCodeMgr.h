#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundTasks.h"
#include "ScanCbObject.h"
#include "corelink.h"

// The module's side of command 303: asks the account service for a WeChat
// web-login QR page, reports the picture's address once ({"type": "net",
// "errcode", "errmsg", "wechat_qrcode"}), then, when the service names a poll
// address, polls WeChat's scan state on a thread of its own and reports every
// step on the GUI thread ({"type": "scan", "state", "wxcode"}) until the scan
// ends. A newer 303 ends the older poll after at most one more report.
//
// Scan states: 0 waiting, 1 cancelled on the phone, 2 confirmed (with the
// sign-in code), 3 not scanned yet, 4 expired, 5 error.
class WebQRCodeMgr : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPollTimeoutSeconds = 5;
    static constexpr int kDefaultPauseMs = 1500;
    // Answer code when neither we nor the account service could read a body.
    static constexpr int kUnreadableBody = 10000;

    // The manager of the module, made on first use on the GUI thread.
    static WebQRCodeMgr* Instance();

    // Tests make their own with shorter limits.
    explicit WebQRCodeMgr(int pollTimeoutSeconds = kDefaultPollTimeoutSeconds, int pauseMs = kDefaultPauseMs);
    // Stops every poll and waits for its thread.
    ~WebQRCodeMgr() override;

    // GUI thread: the whole of command 303.
    void RequestQrPage(bg::Callback callback);
    // GUI thread: the page request's answer.
    void OnQrPageResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                        const std::string& result);
    // GUI thread. Tells a running poll to stop after its current cycle and
    // starts a new one on the template ("$1" last answer code, "$2" seconds
    // x 1000 + 123). local: read WeChat's answer here before asking the service.
    void StartPoll(bg::Callback callback, const std::string& urlTemplate, bool local);
    void StopPoll();
    // Waits for every poll thread to end (after BackgroundTasks::StopAll, or
    // once the polls were stopped). GUI thread.
    void JoinPolls();
    // Poll threads started and not yet ended.
    int RunningPolls() const;

    // The answer code of a WeChat answer body (-1 when none was found) and
    // the sign-in code it carries. local false, or nothing found locally: the
    // account service reads the body (synchronously, on the calling thread).
    static int ParseScanBody(bool local, const std::string& body, std::string* wxcode,
                             const std::shared_ptr<QJ_Client::Cancel>& cancel = nullptr);
    // The scan state for an answer code; *ends tells whether the poll stops.
    static int StateForCode(int code, bool* ends);
    static std::string PollAddress(const std::string& urlTemplate, int lastCode, int64_t seconds);

private slots:
    void slot_callBack(ScanCbObject report);

private:
    struct Poll {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Poll thread body; always true.
    bool PollScan(bg::Callback callback, std::string urlTemplate, bool local,
                  std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done,
                  std::shared_ptr<BackgroundTasks::Ticket> ticket);
    void PostScanResult(const bg::Callback& callback, int state, const std::string& wxcode);
    void ReapEndedPolls();

    const int pollTimeoutSeconds_;
    const int pauseMs_;
    std::vector<Poll> polls_;                       // GUI thread only
    std::shared_ptr<std::atomic<bool>> stopFlag_;   // of the newest poll
};
