#pragma once

#include "Base.h"
#include "NetCallback.h"
#include "QJCancel.h"

#include <QString>

#include <memory>
#include <mutex>
#include <string>

// Request machinery of the account module: signs a request object, wraps it
// in the encrypted envelope, POSTs it and judges the reply.
class BaseNet : public Base {
    Q_OBJECT
public:
    // What one request came to. Every request gets its own record, so
    // requests in flight on one object never see each other's outcome.
    struct Outcome {
        int errcode = -1;
        std::string errmsg;
        std::string result;  // set only on success
    };

    explicit BaseNet(QObject* parent = nullptr);
    ~BaseNet() override;

    // params: JSON text of the request object. Returns the object with the
    // common fields and "sign" added, as styled text.
    static std::string SignParams(const std::string& params);
    // The text whose MD5 is the signature: members sorted by byte value,
    // "name=value&" each, then "&" and the salt.
    static std::string SignText(const Json::Value& object);

    // One blocking POST and the judgement of its reply (any thread).
    // cancel, when given, ends the POST early (the module going away).
    static Outcome Perform(const std::string& url, const std::string& body, bool encrypt, const std::string& token,
                           const std::shared_ptr<QJ_Client::Cancel>& cancel = nullptr);

    // Perform, keeping the outcome in errcode()/errmsg() of this object;
    // *result is written only on success. True when errcode is 0.
    bool do_post(const std::string& url, const std::string& body, std::string* result, bool encrypt,
                 std::string token);
    int errcode() const;
    std::string errmsg() const;

    // GUI thread. Returns at once; callback runs later on this object's
    // thread, unless the module stops first (then it never runs).
    void PostAsync(const std::string& url, const std::string& signedBody, NetCallback callback, bool encrypt,
                   std::string token);
    // Calling thread; returns the error code and fills *errmsg and (on success) *result.
    int PostSync(const std::string& url, const std::string& signedBody, bool encrypt, std::string token,
                 std::string* errmsg, std::string* result,
                 const std::shared_ptr<QJ_Client::Cancel>& cancel = nullptr);

    // Process-wide table of waiting callbacks (GUI thread only).
    static int AddCallback(NetCallback callback);
    static NetCallback TakeCallback(int netId, bool erase);

    // Lets a pool task reach the object only while it exists.
    struct Life {
        std::mutex mutex;
        BaseNet* object = nullptr;
    };

public slots:
    void slot_callBack(int netId, int errcode, const QString& errmsg, const QString& result);

private:
    mutable std::mutex outcomeMutex_;
    int errcode_ = -1;
    std::string errmsg_;
    std::shared_ptr<Life> life_;
};
