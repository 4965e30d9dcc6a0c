/*
 * Runs one HTTP or HTTPS GET or POST through libcurl and hands the body to a caller's function
 * chunk by chunk. run sets up a fresh easy handle from TransferOptions and points curl's write and
 * progress callbacks at this object through static thunks. After the transfer it folds curl's
 * result, the flags the callbacks set and the HTTP status into one QJResponse. Resuming at an
 * offset, a byte cap, an identity-only encoding rule, cancellation through sockets registered with
 * a Cancel, and a loopback-only mode checked at lookup and at connect all work through these
 * callbacks.
 */
#include "CurlTransfer.h"

#include <curl/curl.h>
#include <curl/header.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "NetPolicy.h"

namespace QJ_Client {

namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kMaxRedirects = 5;

bool isLoopback(const curl_sockaddr* address)
{
    if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Under QJ_LOOPBACK_ONLY=1 a name other than localhost is not even looked up: the
// resolver would ask a server off this machine. A URL curl cannot read passes, for curl
// to report.
bool hostStaysOnMachine(const char* url)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return true;
    bool local = true;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        const std::string name = host;
        in_addr ipv4 {};
        local = name == "localhost" || name == "[::1]" ||
                (::inet_pton(AF_INET, name.c_str(), &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127);
    }
    curl_free(host);
    curl_url_cleanup(parsed);
    return local;
}

// Carries the handle so the callback can read the effective URL, and a flag so run can report a
// refused lookup apart from other failures.
struct LookupGuard {
    CURL* curl = nullptr;
    bool refused = false;
};

// Runs before every lookup, a redirect's included (curl has made the new address the
// effective one by then), and before an address in numbers is taken as it stands.
int startLookup(void*, void*, void* guard)
{
    auto* g = static_cast<LookupGuard*>(guard);
    char* url = nullptr;
    // A non-zero return makes curl abandon the lookup.
    if (curl_easy_getinfo(g->curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && !hostStaysOnMachine(url)) {
        g->refused = true;
        return 1;
    }
    return 0;
}

// With QJ_LOOPBACK_ONLY=1 every peer outside loopback is refused, so test
// runs cannot reach the network; with a Cancel every socket is registered
// with it, so cancel() can wake the transfer blocked on it.
curl_socket_t openSocket(void* options, curlsocktype, curl_sockaddr* address)
{
    const auto* o = static_cast<const TransferOptions*>(options);
    if (NetPolicy::LoopbackOnly() && !isLoopback(address))
        return CURL_SOCKET_BAD;
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started with exec.
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // If the Cancel cannot take the socket, it is closed and refused, so no socket escapes
    // cancellation.
    if (fd >= 0 && o->cancel && !o->cancel->addSocket(fd)) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

// A body sent as stored: no Content-Encoding, or only ones that name the identity.
bool bodyIsIdentity(CURL* curl)
{
    curl_header* header = nullptr;
    // Absent header means identity. The first lookup also gives the number of Content-Encoding
    // headers in the amount field.
    if (curl_easy_header(curl, "Content-Encoding", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return true;
    const size_t amount = header->amount;
    for (size_t i = 0; i < amount; ++i) {
        if (curl_easy_header(curl, "Content-Encoding", i, CURLH_HEADER, -1, &header) != CURLHE_OK)
            return false;
        std::string value = header->value ? header->value : "";
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        // Each header is trimmed and compared whole, ignoring case: " Identity " passes, "gzip"
        // fails, and "gzip, identity" fails as one value.
        if (!value.empty() && ::strcasecmp(value.c_str(), "identity") != 0)
            return false;
    }
    return true;
}

int closeSocket(void* options, curl_socket_t fd)
{
    const auto* o = static_cast<const TransferOptions*>(options);
    // The socket leaves the Cancel before it is closed, so the Cancel never holds a number the
    // system may hand out again.
    if (o->cancel)
        o->cancel->removeSocket(fd);
    return ::close(fd);
}

} // namespace

void CurlTransfer::globalInit()
{
    static std::once_flag once;
    // call_once makes concurrent first transfers initialise libcurl only once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CurlTransfer::CurlTransfer(TransferOptions options) : m_options(std::move(options)) {}

bool CurlTransfer::isSuccessCode(long code) const
{
    // 206 counts only when a range was asked for. With offset 0, a 206 body goes to the error
    // body.
    return code == 200 || (code == 206 && m_options.offset > 0);
}

size_t CurlTransfer::writeThunk(char* data, size_t size, size_t count, void* self)
{
    return static_cast<CurlTransfer*>(self)->onWrite(data, size * count);
}

int CurlTransfer::progressThunk(void* self, int64_t dltotal, int64_t dlnow, int64_t, int64_t)
{
    return static_cast<CurlTransfer*>(self)->onProgress(dltotal, dlnow);
}

size_t CurlTransfer::onWrite(const char* data, size_t size)
{
    long code = 0;
    curl_easy_getinfo(static_cast<CURL*>(m_curl), CURLINFO_RESPONSE_CODE, &code);
    if (!isSuccessCode(code)) {
        // A failed status keeps at most kErrorBodyLimit bytes for the response text, but returns
        // size so curl reads the rest and reports the real status.
        size_t room = kErrorBodyLimit - m_errorBody.size();
        m_errorBody.append(data, size < room ? size : room);
        return size;
    }
    if (!m_bodyStarted) {
        m_bodyStarted = true;
        // Decoding is off for this transfer, so an encoded body would be stored as it
        // came; it is refused rather than kept under the offered name.
        if (m_options.identityOnly && !bodyIsIdentity(static_cast<CURL*>(m_curl))) {
            m_encodingRefused = true;
            // Returning fewer bytes than given makes curl stop with a write error, which run maps
            // to a clearer code.
            return 0;
        }
    }
    size_t skip = 0;
    if (m_toSkip > 0 && code == 200) {
        // The server ignored the range request: drop the bytes before offset.
        skip = static_cast<size_t>(m_toSkip) < size ? static_cast<size_t>(m_toSkip) : size;
        m_toSkip -= static_cast<int64_t>(skip);
    }
    const size_t keep = size - skip;
    // m_delivered counts only kept bytes, so the cap applies to what reaches onBody.
    if (m_options.maxBytes > 0 && m_delivered + static_cast<int64_t>(keep) > m_options.maxBytes) {
        m_tooBig = true;
        return 0;
    }
    // A false return from the caller's body function aborts the transfer with a write error.
    if (keep > 0 && !(*m_onBody)(data + skip, keep))
        return 0;
    m_delivered += static_cast<int64_t>(keep);
    return size;
}

int64_t CurlTransfer::declaredLength() const
{
    curl_off_t length = -1;
    if (!m_curl || curl_easy_getinfo(static_cast<CURL*>(m_curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    // -1 means not running or no length declared.
    return length >= 0 ? static_cast<int64_t>(length) : -1;
}

int CurlTransfer::onProgress(int64_t total, int64_t now)
{
    // Returning 1 aborts the transfer, whether or not a progress function is set.
    if (m_options.cancel && m_options.cancel->isCancelled())
        return 1;
    if (!m_progress)
        return 0;
    long code = 0;
    curl_easy_getinfo(static_cast<CURL*>(m_curl), CURLINFO_RESPONSE_CODE, &code);
    if (code == 206 && m_options.offset > 0) {
        // A resumed body: the bytes before it are done too.
        now += m_options.offset;
        // With offset 1000, total 4000 and now 500, this gives 1500 of 5000, which is 0.3.
        total = total > 0 ? total + m_options.offset : 0;
    }
    if (isSuccessCode(code) && total > 0) {
        double fraction = static_cast<double>(now) / static_cast<double>(total);
        if (fraction > 1.0)
            fraction = 1.0;
        // The fraction only rises, so the value reported never goes backwards.
        if (fraction > m_lastFraction)
            m_lastFraction = fraction;
    }
    // Called on every tick, not only on change, so a stop request is seen even while stalled.
    return m_progress(m_progressUser, m_lastFraction) != 0 ? 1 : 0;
}

QJResponse CurlTransfer::run(const std::string& url, const BodyFn& onBody)
{
    globalInit();
    QJResponse response;
    // An already cancelled Cancel is answered without opening a handle.
    if (m_options.cancel && m_options.cancel->isCancelled()) {
        response.status = CURLE_ABORTED_BY_CALLBACK;
        response.body = "cancelled";
        return response;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.status = CURLE_FAILED_INIT;
        response.body = curl_easy_strerror(CURLE_FAILED_INIT);
        return response;
    }
    m_curl = curl;
    m_onBody = &onBody;
    m_errorBody.clear();
    m_delivered = 0;
    // These members hold one run's state and are reset here, so values left by an earlier run on
    // this object do not carry over.
    m_toSkip = m_options.offset > 0 ? m_options.offset : 0;
    m_lastFraction = 0.0;
    m_tooBig = false;
    m_encodingRefused = false;
    m_bodyStarted = false;

    // curl writes failure text here during the transfer, and the buffer lives until the end of
    // run.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& h : m_options.headers)
        headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
    if (m_options.identityOnly)
        headers = curl_slist_append(headers, "Accept-Encoding: identity");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Only http and https are allowed, for the first request and for every redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (m_options.followRedirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    // Without an encoding set, libcurl neither offers nor decodes any.
    if (!m_options.identityOnly)
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The transfer ends if it moves less than 1 byte per second for stallSeconds, 30 by default.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.stallSeconds > 0 ? m_options.stallSeconds : 30));
    if (m_options.timeoutSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(m_options.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, m_options.verifyPeer ? 1L : 0L);
    // 2 makes curl check that the certificate matches the host name, and 0 turns that check off.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, m_options.verifyHost ? 2L : 0L);
    if (!m_options.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.caFile.c_str());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (m_postBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // POSTFIELDS does not copy the data, so m_postBody must stay alive until curl_easy_perform
        // returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_postBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_postBody->size()));
    }
    if (m_options.offset > 0)
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(m_options.offset));
    if (m_options.maxBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_options.maxBytes));
    LookupGuard lookupGuard;
    lookupGuard.curl = curl;
    if (NetPolicy::LoopbackOnly()) {
        // No proxy is used, so the loopback checks apply to the real target.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, startLookup);
        curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, &lookupGuard);
    }
    if (NetPolicy::LoopbackOnly() || m_options.cancel) {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &m_options);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &m_options);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeThunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // The progress callback is needed for cancellation even without a progress function.
    if (m_progress || m_options.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressThunk);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // The flags say why onWrite returned 0, and the error is reported under that reason.
    if (rc == CURLE_WRITE_ERROR && m_tooBig)
        rc = CURLE_FILESIZE_EXCEEDED;
    if (rc == CURLE_WRITE_ERROR && m_encodingRefused) {
        rc = CURLE_BAD_CONTENT_ENCODING;
        std::strcpy(errorText, "the body came encoded, only the identity encoding was accepted");
    }

    // Cancellation is checked first, so a cancel reads as cancelled whatever error the closed
    // sockets caused. A refused lookup comes next, then curl errors, then the HTTP status.
    if (m_options.cancel && m_options.cancel->isCancelled()) {
        response.status = CURLE_ABORTED_BY_CALLBACK;
        response.body = "cancelled";
    } else if (lookupGuard.refused) {
        response.status = CURLE_COULDNT_RESOLVE_HOST;
        response.body = "not looked up: only loopback hosts may be reached (QJ_LOOPBACK_ONLY=1)";
    } else if (rc != CURLE_OK) {
        response.status = rc;
        response.body = errorText[0] ? errorText : curl_easy_strerror(rc);
    } else if (isSuccessCode(code)) {
        // A resumed 206 is reported as 200. A final 1.0 is sent if the progress function has not
        // seen completion yet.
        response.status = 200;
        if (m_progress && m_lastFraction < 1.0)
            m_progress(m_progressUser, 1.0);
    } else {
        // A zero status with no curl error is reported as a receive error.
        response.status = code > 0 ? static_cast<int>(code) : CURLE_RECV_ERROR;
        response.body = std::move(m_errorBody);
    }

    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Cleared so declaredLength returns -1 and no pointer to onBody outlives this call.
    m_curl = nullptr;
    m_onBody = nullptr;
    return response;
}

} // namespace QJ_Client
