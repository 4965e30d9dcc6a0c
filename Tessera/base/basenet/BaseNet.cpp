#include "BaseNet.h"

#include "PostWorker.h"
#include "BackgroundTasks.h"

#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <map>
#include <sstream>
#include <vector>

#include "corelink.h"
#include "corenet.h"

namespace {

// Both live on the GUI thread only, like the requests that use them.
int g_nextNetId = 0;
std::map<int, NetCallback>& Callbacks()
{
    static std::map<int, NetCallback> callbacks;
    return callbacks;
}

// Whole numbers keep all their digits, whatever their size, so a request
// time past 2038 signs as the integer the service reads, not as a rounded
// double. Integral reals that fit 32 bits render as integers too; other
// reals take the stream's default six significant digits.
bool RenderAsInteger(const Json::Value& v, std::string* text)
{
    if (v.isInt()) {
        *text = std::to_string(v.asInt());
        return true;
    }
    if (v.type() == Json::intValue) {
        *text = std::to_string(v.asInt64());
        return true;
    }
    if (v.type() == Json::uintValue) {
        *text = std::to_string(v.asUInt64());
        return true;
    }
    return false;
}

std::string DoubleText(double d)
{
    std::ostringstream out;
    out << d;
    return out.str();
}

std::string RenderArrayElement(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isBool()) return std::string();
    std::string integer;
    if (RenderAsInteger(v, &integer)) return integer;
    if (v.isNumeric()) return DoubleText(v.asDouble());
    return std::string();
}

std::string RenderValue(const Json::Value& v)
{
    if (v.isArray()) {
        std::string text;
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            if (i) text += ',';
            text += RenderArrayElement(v[i]);
        }
        return text;
    }
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "1" : "0";
    std::string integer;
    if (RenderAsInteger(v, &integer)) return integer;
    if (v.isNumeric()) return DoubleText(v.asDouble());
    return std::string();  // null and objects contribute their name only
}

}  // namespace

BaseNet::BaseNet(QObject* parent) : Base(parent), life_(std::make_shared<Life>())
{
    life_->object = this;
}

BaseNet::~BaseNet()
{
    // A task still running must not queue to a dead object.
    std::lock_guard<std::mutex> lock(life_->mutex);
    life_->object = nullptr;
}

std::string BaseNet::SignText(const Json::Value& object)
{
    std::vector<std::string> names = object.isObject() ? object.getMemberNames() : std::vector<std::string>();
    std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned char
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '=';
        text += RenderValue(object[name]);
        text += '&';
    }
    text += '&';
    text += SignSalt();
    return text;
}

std::string BaseNet::SignParams(const std::string& params)
{
    Json::Value object = ParseJson(params);
    if (!object.isObject()) object = Json::Value(Json::objectValue);
    const int64_t now = CD && CD->utility ? CD->utility->Now(1) : 0;
    object["req_time"] = Json::Int64(now / 1000000);
    object["platform"] = Platform();
    object["platform_type"] = 1;
    object["app_version"] = AppVersion();
    object["channel_id"] = ChannelId();
    object["app_name"] = AppName();
    object["sign"] = qj_crypt::MD5::md5Data(SignText(object));
    return StyledText(object);
}

BaseNet::Outcome BaseNet::Perform(const std::string& url, const std::string& body, bool encrypt,
                                  const std::string& token, const std::shared_ptr<QJ_Client::Cancel>& cancel)
{
    BridgeLog(bg::Logger::Error, "Tessera do_post: %s", url.c_str());
    Outcome outcome;
    const std::string key = CryptKey(ProtocolVersion());

    QJ_Client::QJNet net("");
    net.setCancel(cancel);
    net.appendHeader("Content-Type", "application/json");
    // Certificates are checked for every https address; a private CA is
    // trusted through configuration instead of switching the check off.
    const std::string caFile = CaFile();
    if (url.compare(0, 8, "https://") == 0 && !caFile.empty()) net.setCaFile(caFile);
    if (!token.empty()) net.appendHeader("Authorization", "Bearer " + token);

    std::string payload = body;
    if (encrypt) {
        Json::Value envelope(Json::objectValue);
        envelope["params"] = CD && CD->codec ? CD->codec->Encrypt(body, key) : std::string();
        envelope["version"] = ProtocolVersion();
        payload = StyledText(envelope);
    }

    const QJ_Client::QJResponse response = net.post(url, payload);
    if (response.status != 200) {
        outcome.errcode = -response.status;
        outcome.errmsg = response.body;
        return outcome;
    }
    const Json::Value reply = ParseJson(response.body);
    if (reply.isNull()) {
        outcome.errcode = -10;
        outcome.errmsg = response.body;
        return outcome;
    }
    const int code = GetInt(reply, "errcode");
    if (code != 0) {
        outcome.errcode = code;
        outcome.errmsg = GetString(reply, "errmsg");
        return outcome;
    }
    const bool encrypted = GetInt(reply, "encrypt") >= 1;
    const int version = GetInt(reply, "version");
    if (encrypted && version > 0 && version != ProtocolVersion()) {
        outcome.errmsg = tr("服务已经升级，请升级到更高版本！", "server_update").toStdString();
        return outcome;
    }
    std::string result = GetString(reply, "result");
    if (encrypted && !result.empty()) {
        std::string plain;
        // A result that does not decrypt is damaged or forged: never hand it
        // on as a success with an empty text.
        if (!CD || !CD->codec || !CD->codec->Decrypt(result, key, &plain)) {
            outcome.errmsg = "invalid encrypted result";
            return outcome;
        }
        result.swap(plain);
    }
    outcome.errcode = 0;
    outcome.errmsg = GetString(reply, "errmsg");
    outcome.result.swap(result);
    return outcome;
}

bool BaseNet::do_post(const std::string& url, const std::string& body, std::string* result, bool encrypt,
                      std::string token)
{
    {
        std::lock_guard<std::mutex> lock(outcomeMutex_);
        errcode_ = -1;
        errmsg_.clear();
    }
    Outcome outcome = Perform(url, body, encrypt, token);
    if (outcome.errcode == 0 && result) *result = outcome.result;
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    errcode_ = outcome.errcode;
    errmsg_ = outcome.errmsg;
    return errcode_ == 0;
}

int BaseNet::errcode() const
{
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    return errcode_;
}

std::string BaseNet::errmsg() const
{
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    return errmsg_;
}

void BaseNet::PostAsync(const std::string& url, const std::string& signedBody, NetCallback callback, bool encrypt,
                        std::string token)
{
    // A module on its way out starts nothing more and answers nothing more.
    std::unique_ptr<BackgroundTasks::Ticket> ticket = BackgroundTasks::Instance().Begin();
    if (!ticket) return;
    const int netId = AddCallback(std::move(callback));
    QThreadPool::globalInstance()->start(
        new PostWorker(life_, url, signedBody, encrypt, std::move(token), netId, std::move(ticket)));
}

int BaseNet::PostSync(const std::string& url, const std::string& signedBody, bool encrypt, std::string token,
                      std::string* errmsg, std::string* result, const std::shared_ptr<QJ_Client::Cancel>& cancel)
{
    // The outcome of this call, not whatever another thread left on the object.
    Outcome outcome = Perform(url, signedBody, encrypt, token, cancel);
    {
        std::lock_guard<std::mutex> lock(outcomeMutex_);
        errcode_ = outcome.errcode;
        errmsg_ = outcome.errmsg;
    }
    if (errmsg) *errmsg = outcome.errmsg;
    if (outcome.errcode == 0 && result) *result = outcome.result;
    return outcome.errcode;
}

int BaseNet::AddCallback(NetCallback callback)
{
    const int netId = g_nextNetId++;
    Callbacks()[netId] = std::move(callback);
    return netId;
}

NetCallback BaseNet::TakeCallback(int netId, bool erase)
{
    auto& callbacks = Callbacks();
    auto it = callbacks.find(netId);
    if (it == callbacks.end()) return NetCallback();
    NetCallback callback = it->second;
    if (erase) callbacks.erase(it);
    return callback;
}

void BaseNet::slot_callBack(int netId, int errcode, const QString& errmsg, const QString& result)
{
    NetCallback callback = TakeCallback(netId, true);
    if (BackgroundTasks::Instance().Stopping()) return;
    if (callback) callback(errcode, errmsg.toStdString(), result.toStdString());
}
