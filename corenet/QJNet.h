#pragma once

#include "QJCancel.h"
#include "QJResponse.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QJ_Client {

// One HTTP(S) request per object; the calling thread blocks until the answer.
// Objects are not shared between threads, but any number of threads may each
// use their own object (and the static downloads) at the same time.
//
// TLS: certificate and host-name checks are on by default. Turning them off
// is an explicit per-object call; prefer trusting a specific CA file instead.
//
// Time limits (all transfers): connect 10 s; a transfer that moves less than
// 1 byte/s for the stall time (default 30 s) ends with status 28. setTimeout
// adds a limit on the whole request.
class QJNet {
public:
    // Piece sink of the second downLoad form. write receives (data, size,
    // count, sink) with sink pointing at this record and must return
    // size * count to go on (anything else aborts). user is the caller's
    // buffer; the remaining fields are zero-initialised by the caller.
    struct DownCb {
        size_t (*write)(void* data, size_t size, size_t count, void* sink) = nullptr;
        int (*progress)(void* user, double fraction) = nullptr;   // optional, as in the file form
        void* user = nullptr;
        int64_t received = 0;                                     // bytes delivered so far (set by downLoad)
    };

    using ProgressFn = int (*)(void* user, double fraction);

    // What a file download accepts beyond the first downLoad form, which
    // follows redirects and decodes any content encoding the server chose.
    struct DownloadRules {
        bool followRedirects = true;
        // Ask for the body as stored and refuse an encoded one (status
        // kStatusEncodedBody) instead of decoding it: a few kilobytes of
        // compressed zeros would become gigabytes on disk.
        bool identityOnly = false;
        // Refuse a body that would leave less than this many bytes free for
        // the user on the file system of path (status kStatusNoSpace): checked
        // before connecting, against the length the server declares, and
        // while writing. 0: no check.
        int64_t keepFreeBytes = 0;
        // Without removeOnFailure: keep the first resumeFrom bytes of the file at
        // path (fewer when it holds fewer) and ask only for the rest (HTTP range),
        // appending it; a server that ignores the range has those bytes dropped
        // from its answer. The progress fraction counts the kept bytes as done.
        int64_t resumeFrom = 0;
    };
    // The file at path could not be made, written or renamed (libcurl's
    // number for a failed local write).
    static constexpr int kStatusCannotWrite = 23;
    // libcurl's number for a body it cannot take in its encoding.
    static constexpr int kStatusEncodedBody = 61;
    // Not a libcurl or HTTP number: the save folder's file system is too full
    // (by DownloadRules::keepFreeBytes, or a write found no space).
    static constexpr int kStatusNoSpace = 1001;

    // base is prepended to every url given to post/get (callers pass "").
    explicit QJNet(const std::string& base = std::string());
    ~QJNet();
    QJNet(const QJNet&) = delete;
    QJNet& operator=(const QJNet&) = delete;

    void appendHeader(const std::string& name, const std::string& value);
    void setVerifyPeer(bool verify);
    void setVerifyHost(bool verify);
    // Trust this PEM CA bundle (instead of the system store) for this object.
    void setCaFile(const std::string& path);
    // Limit in seconds for each following request; 0 removes the limit.
    void setTimeout(int seconds);
    // Following requests end at once (status 42) when cancel is cancelled.
    void setCancel(std::shared_ptr<Cancel> cancel);

    QJResponse post(const std::string& url, const std::string& body);
    QJResponse get(const std::string& url);

    // Downloads url into the file at path, made with the mode the user's umask
    // gives a new file (never executable). removeOnFailure true (what every
    // caller passes): a failed transfer deletes whatever was written at path,
    // so only status 200 leaves a file there. false keeps the partial bytes.
    // maxBytes > 0 fails a body larger than that (0: no limit). progress, if
    // given, is called with the fraction done, rising from 0 to 1; a non-zero
    // return aborts the transfer (status 42).
    static QJResponse downLoad(const std::string& url, const std::string& path, bool removeOnFailure,
                               int64_t maxBytes, ProgressFn progress, void* user,
                               const std::shared_ptr<Cancel>& cancel = nullptr);
    // The same under rules.
    static QJResponse downLoad(const std::string& url, const std::string& path, bool removeOnFailure,
                               int64_t maxBytes, ProgressFn progress, void* user,
                               const std::shared_ptr<Cancel>& cancel, const DownloadRules& rules);
    // Hands each piece of the body to sink.write. offset > 0 asks for the
    // body from that byte on (HTTP range); maxBytes as above.
    static QJResponse downLoad(const std::string& url, DownCb& sink, int64_t offset, int64_t maxBytes,
                               const std::shared_ptr<Cancel>& cancel = nullptr);

    // Process-wide defaults used by objects made and downloads started after
    // the call: a CA bundle to trust ("" for the system store) and the stall
    // time in seconds.
    static void setDefaultCaFile(const std::string& path);
    static void setStallTimeout(int seconds);

private:
    QJResponse perform(const std::string& url, const std::string* postBody);

    std::string m_base;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_caFile;
    bool m_verifyPeer = true;
    bool m_verifyHost = true;
    int m_timeoutSeconds = 0;
    std::shared_ptr<Cancel> m_cancel;
};

} // namespace QJ_Client
