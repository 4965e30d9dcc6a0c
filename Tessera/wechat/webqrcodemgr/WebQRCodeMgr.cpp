#include "WebQRCodeMgr.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <ctime>
#include <utility>

#include "Base.h"
#include "VipNet.h"
#include "corenet.h"

namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to)
{
    for (size_t pos = text->find(from); pos != std::string::npos; pos = text->find(from, pos + to.size()))
        text->replace(pos, from.size(), to);
}

}  // namespace

WebQRCodeMgr* WebQRCodeMgr::Instance()
{
    static WebQRCodeMgr* manager = new WebQRCodeMgr();  // kept while the process runs
    return manager;
}

WebQRCodeMgr::WebQRCodeMgr(int pollTimeoutSeconds, int pauseMs)
    : QObject(nullptr), pollTimeoutSeconds_(pollTimeoutSeconds), pauseMs_(pauseMs)
{
    ScanCbObject registersTheType;
}

WebQRCodeMgr::~WebQRCodeMgr()
{
    for (Poll& poll : polls_) poll.stop->store(true);
    JoinPolls();
}

void WebQRCodeMgr::RequestQrPage(bg::Callback callback)
{
    VipNet::Instance()->GetWechatWebQRCode(
        [this, callback](int errcode, std::string errmsg, std::string result) {
            OnQrPageResult(callback, errcode, errmsg, result);
        });
}

void WebQRCodeMgr::OnQrPageResult(const bg::Callback& callback, int errcode, const std::string& errmsg,
                                  const std::string& result)
{
    bg::ValueMap report;
    report["type"] = bg::Value("net");
    report["errcode"] = bg::Value(errcode);
    report["errmsg"] = bg::Value(errmsg);
    if (errcode == 0) {
        const Json::Value page = Base::ParseJson(result);
        const std::string pollTemplate = Base::GetString(page, "wechat_net");
        if (!pollTemplate.empty()) StartPoll(callback, pollTemplate, Base::GetInt(page, "local") >= 1);
        report["wechat_qrcode"] = bg::Value(Base::GetString(page, "wechat_qrcode"));
    } else {
        BridgeLog(bg::Logger::Error, "vip_wechatWebQRCode err: %s", errmsg.c_str());
    }
    // The poll's reports are queued behind this one: the net report comes first.
    if (callback) {
        bg::Value value(report);
        callback(value);
    }
}

void WebQRCodeMgr::StartPoll(bg::Callback callback, const std::string& urlTemplate, bool local)
{
    StopPoll();
    ReapEndedPolls();
    std::shared_ptr<BackgroundTasks::Ticket> ticket = BackgroundTasks::Instance().Begin();
    if (!ticket) return;
    Poll poll;
    poll.stop = std::make_shared<std::atomic<bool>>(false);
    poll.done = std::make_shared<std::atomic<bool>>(false);
    stopFlag_ = poll.stop;
    poll.thread = std::thread(&WebQRCodeMgr::PollScan, this, std::move(callback), urlTemplate, local, poll.stop,
                              poll.done, std::move(ticket));
    polls_.push_back(std::move(poll));
}

void WebQRCodeMgr::StopPoll()
{
    // The old poll ends at the end of its cycle; each poll has its own flag,
    // so a newer poll never clears an older one's.
    if (stopFlag_) stopFlag_->store(true);
    stopFlag_.reset();
}

void WebQRCodeMgr::ReapEndedPolls()
{
    for (auto it = polls_.begin(); it != polls_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = polls_.erase(it);
        } else {
            ++it;
        }
    }
}

void WebQRCodeMgr::JoinPolls()
{
    for (Poll& poll : polls_)
        if (poll.thread.joinable()) poll.thread.join();
    polls_.clear();
    stopFlag_.reset();
}

int WebQRCodeMgr::RunningPolls() const
{
    int running = 0;
    for (const Poll& poll : polls_)
        if (!poll.done->load()) ++running;
    return running;
}

std::string WebQRCodeMgr::PollAddress(const std::string& urlTemplate, int lastCode, int64_t seconds)
{
    std::string address = urlTemplate;
    ReplaceAll(&address, "$1", std::to_string(lastCode));
    ReplaceAll(&address, "$2", std::to_string(seconds * 1000 + 123));
    return address;
}

int WebQRCodeMgr::StateForCode(int code, bool* ends)
{
    int state = 5;
    switch (code) {
    case 408: state = 3; break;
    case 404: state = 0; break;
    case 405: state = 2; break;
    case 403: state = 1; break;
    case 402:
    case 500: state = 4; break;
    default: state = 5; break;
    }
    *ends = state != 3 && state != 0;
    return state;
}

int WebQRCodeMgr::ParseScanBody(bool local, const std::string& body, std::string* wxcode,
                                const std::shared_ptr<QJ_Client::Cancel>& cancel)
{
    int code = -1;
    wxcode->clear();
    if (local) {
        const QStringList pieces = QString::fromStdString(body).split(QLatin1Char(';'));
        for (const QString& rawPiece : pieces) {
            const QString piece = rawPiece.trimmed();
            if (piece.isEmpty()) continue;
            const QStringList parts = piece.split(QLatin1Char('='));
            if (parts.size() != 2) continue;
            const QString name = parts[0].trimmed();
            const QString value = parts[1].trimmed();
            if (name.compare(QLatin1String("window.wx_errcode"), Qt::CaseInsensitive) == 0) {
                bool ok = false;
                code = value.toInt(&ok, 10);
                if (!ok) {
                    code = 0;
                    break;
                }
            } else if (name.compare(QLatin1String("window.wx_code"), Qt::CaseInsensitive) == 0) {
                QString cleaned = value;
                cleaned.remove(QLatin1Char('\'')).remove(QLatin1Char('"'));
                *wxcode = cleaned.toStdString();
            }
        }
        if (code != -1 || !wxcode->empty()) return code;
    }

    const std::string encoded = CD && CD->codec ? CD->codec->Base64Encode(body) : std::string();
    std::string errmsg, result;
    if (VipNet::Instance()->CheckWechatScanBody(encoded, &errmsg, &result, cancel) != 0) {
        // The body carries the sign-in code: only its size goes to the log.
        BridgeLog(bg::Logger::Error, "服务器无法解析 %s,  Scanbody %zu bytes", errmsg.c_str(), body.size());
        return kUnreadableBody;
    }
    const Json::Value verdict = Base::ParseJson(result);
    *wxcode = Base::GetString(verdict, "wx_code");
    return Base::GetInt(verdict, "wx_errcode");
}

bool WebQRCodeMgr::PollScan(bg::Callback callback, std::string urlTemplate, bool local,
                            std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done,
                            std::shared_ptr<BackgroundTasks::Ticket> ticket)
{
    int lastCode = 0;
    const std::string caFile = Base::CaFile();
    while (!urlTemplate.empty() && !ticket->Stopping()) {
        QJ_Client::QJNet net("");
        net.setCancel(ticket->cancel());
        // Certificates are checked; a private CA comes from configuration.
        if (urlTemplate.compare(0, 8, "https://") == 0 && !caFile.empty()) net.setCaFile(caFile);
        net.setTimeout(pollTimeoutSeconds_);
        const QJ_Client::QJResponse response =
            net.get(PollAddress(urlTemplate, lastCode, static_cast<int64_t>(std::time(nullptr))));
        if (ticket->Stopping()) break;
        if (response.status == 28) {
            // WeChat holds the request until something happens: ask again at once.
        } else if (response.status != 200) {
            PostScanResult(callback, 5, std::string());
            break;
        } else {
            std::string wxcode;
            const int code = ParseScanBody(local, response.body, &wxcode, ticket->cancel());
            if (ticket->Stopping()) break;
            lastCode = code;
            bool ends = false;
            const int state = StateForCode(code, &ends);
            PostScanResult(callback, state, state == 2 ? wxcode : std::string());
            if (ends) stop->store(true);
            if (!ticket->Pause(pauseMs_)) break;
        }
        if (stop->load()) break;
    }
    done->store(true);
    return true;
}

void WebQRCodeMgr::PostScanResult(const bg::Callback& callback, int state, const std::string& wxcode)
{
    ScanCbObject report;
    report.reportCallback = callback;
    report.state = state;
    report.wxcode = wxcode;
    QMetaObject::invokeMethod(this, "slot_callBack", Qt::QueuedConnection, Q_ARG(ScanCbObject, report));
}

void WebQRCodeMgr::slot_callBack(ScanCbObject report)
{
    // A module on its way out reports nothing more.
    if (BackgroundTasks::Instance().Stopping() || !report.reportCallback) return;
    bg::ValueMap map;
    map["type"] = bg::Value("scan");
    map["state"] = bg::Value(report.state);
    map["wxcode"] = bg::Value(report.wxcode);
    bg::Value value(map);
    report.reportCallback(value);
}
