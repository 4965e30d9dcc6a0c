/*
 * Posts a body with libcurl and returns the reply body only for status 200. The header callback
 * keeps the last status line and the body callback collects at most 1 MiB. For any other status,
 * the status line and body form the error text.
 */
#include "HttpPost.h"

#include <curl/curl.h>

#include <mutex>

namespace qjrtc {

namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 30;
constexpr size_t kMaxReplyBytes = 1 << 20;

struct Reply {
    std::string body;
    std::string statusLine;
    bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    size_t len = size * n;
    // Returning fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR. tooLarge tells
    // QJPost that this error came from the size cap and not from a failed transfer.
    if (reply->body.size() + len > kMaxReplyBytes) {
        reply->tooLarge = true;
        return 0;  // aborts the transfer
    }
    reply->body.append(data, len);
    return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    size_t len = size * n;
    std::string line(data, len);
    // Each response of a redirect chain starts with its status line; keep the last.
    if (line.compare(0, 5, "HTTP/") == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        size_t sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" keeps "404 Not Found"; "HTTP/2 404" keeps just "404".
        reply->statusLine = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    }
    return len;
}

// Gives standard phrases for common codes; any other code gets an empty phrase, so StatusText
// shows the bare number.
const char* ReasonPhrase(long code) {
    switch (code) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Request Entity Too Large";
        case 415: return "Unsupported Media Type";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// "404 Not Found": the code and the reason the server sent, or the standard one
// when the server sent none (HTTP/2 has no reason phrase).
std::string StatusText(long code, const std::string& statusLine) {
    std::string codeText = std::to_string(code);
    // The server's line is used only when it starts with this code, a space and more text. For
    // code 404 with the line "404", 3 is not above 4, so the result is "404 Not Found".
    if (statusLine.size() > codeText.size() + 1 && statusLine.compare(0, codeText.size(), codeText) == 0 &&
        statusLine[codeText.size()] == ' ')
        return statusLine;
    std::string reason = ReasonPhrase(code);
    return reason.empty() ? codeText : codeText + " " + reason;
}

}  // namespace

std::string NormalisePostUrl(const std::string& url) {
    if (url.size() >= 4 && url.compare(0, 4, "http") == 0) return url;
    return "http://" + url;
}

bool QJPost(const std::string& url, const std::string& contentType, const std::string& body, std::string* response,
            std::string* error) {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once runs it one time even when several
    // connections post at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::string target = NormalisePostUrl(url);
    CURL* curl = curl_easy_init();
    if (!curl) {
        *error = "cannot create HTTP client";
        return false;
    }
    Reply reply;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string header = "Content-Type: " + contentType;
    curl_slist* headers = curl_slist_append(nullptr, header.c_str());
    // An empty Expect header stops libcurl from adding "Expect: 100-continue" to the POST and
    // waiting for the interim reply.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS; body stays alive because curl_easy_perform runs within
    // this call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);

    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // A write error caused by the size cap is not a transport failure; the status code below
    // decides how it is reported.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && reply.tooLarge)) {
        std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        *error = "Post \"" + target + "\": " + detail;
        return false;
    }
    if (code == 200) {
        if (reply.tooLarge) {
            *error = "reply body larger than " + std::to_string(kMaxReplyBytes) + " bytes";
            return false;
        }
        *response = std::move(reply.body);
        return true;
    }
    std::string status = StatusText(code, reply.statusLine);
    // A reply over the cap is reported by its status alone, such as "502 Bad Gateway"; otherwise
    // the body is appended, as in "404 Not Found ---> text".
    if (!reply.tooLarge && !reply.body.empty())
        *error = status + " ---> " + reply.body;
    else
        *error = status;
    return false;
}

}  // namespace qjrtc
