#pragma once

#include "QJCancel.h"
#include "QJResponse.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QJ_Client {

// Settings of one transfer, gathered by QJNet from the object and the
// process-wide defaults.
struct TransferOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string caFile;
    bool verifyPeer = true;
    bool verifyHost = true;
    int timeoutSeconds = 0;   // whole request; 0 = none
    int stallSeconds = 30;    // below 1 byte/s for this long ends the transfer
    int64_t maxBytes = 0;     // 0 = no limit
    int64_t offset = 0;       // ask for the body from this byte on
    std::shared_ptr<Cancel> cancel;  // ends the transfer from another thread
    bool followRedirects = true;
    // Ask for the body as stored and refuse one the server encoded anyway
    // (status CURLE_BAD_CONTENT_ENCODING) instead of decoding it.
    bool identityOnly = false;
};

// One libcurl easy transfer with this library's fixed policy: http/https
// only (redirects, when followed, included), bounded connect and stall times, no signals
// (safe in threads), and with QJ_LOOPBACK_ONLY=1 no connection anywhere but
// loopback. The body of a successful answer goes to a caller's function; the
// body of any other answer is kept (bounded) as the error text.
class CurlTransfer {
public:
    using BodyFn = std::function<bool(const char* data, size_t size)>;
    using ProgressFn = int (*)(void* user, double fraction);

    static constexpr int kErrorBodyLimit = 64 * 1024;

    explicit CurlTransfer(TransferOptions options);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    void setPostBody(const std::string* body) { m_postBody = body; }
    void setProgress(ProgressFn fn, void* user) { m_progress = fn; m_progressUser = user; }

    // Blocks until the transfer ends. onBody returning false aborts.
    QJResponse run(const std::string& url, const BodyFn& onBody);
    // During run (from onBody): the body length the server declared, -1 when
    // it declared none.
    int64_t declaredLength() const;

    // curl_global_init exactly once per process, before any transfer.
    static void globalInit();

private:
    static size_t writeThunk(char* data, size_t size, size_t count, void* self);
    static int progressThunk(void* self, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);

    bool isSuccessCode(long code) const;
    size_t onWrite(const char* data, size_t size);
    int onProgress(int64_t total, int64_t now);

    TransferOptions m_options;
    const std::string* m_postBody = nullptr;
    ProgressFn m_progress = nullptr;
    void* m_progressUser = nullptr;

    // State of the running transfer.
    void* m_curl = nullptr;
    const BodyFn* m_onBody = nullptr;
    std::string m_errorBody;
    int64_t m_delivered = 0;
    int64_t m_toSkip = 0;
    double m_lastFraction = 0.0;
    bool m_tooBig = false;
    bool m_encodingRefused = false;
    bool m_bodyStarted = false;
};

} // namespace QJ_Client
