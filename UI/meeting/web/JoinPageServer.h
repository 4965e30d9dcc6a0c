// The join page a pupil's browser opens at http://<host>:<port>/ : the host's WebSocket
// server hands it every plain HTTP request on its port (one that asks for no WebSocket).
// It serves the page's own files, built into the program, by an exact table of paths:
// nothing from a request ever reaches the file system, there is no listing, and every
// other path is 404. Only GET and HEAD are answered (405 for the rest). A reply is
// written in pieces as the peer reads, and the connection closes after it: a browser
// holds no place among the server's unproven connections once its page has loaded.
// What a peer may hold while it asks (connections per network, the time a request may
// take, the request's size) is bounded by the server as for a WebSocket.
//
// Every reply carries a content security policy that lets only the page's own scripts
// and styles run, reach nothing but this host, and never be framed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct lws;

class JoinPageServer {
public:
    enum class Method { kGet, kHead, kOther };
    struct Reply {
        int status = 404;
        const char* contentType = "text/plain; charset=utf-8";
        const unsigned char* body = nullptr;
        size_t size = 0;
    };
    // Bytes written per turn; the rest waits until the peer has read them.
    static constexpr size_t kChunkBytes = 16 * 1024;
    static constexpr const char* kContentSecurityPolicy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
        "media-src 'self' blob: mediastream:; connect-src 'self'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";

    // What a request for path (as the request line gives it, before any "?") gets.
    static Reply ReplyFor(Method method, const std::string& path);
    // The page's address for a pupil: http://<address>:<port>/ (an IPv6 address
    // bracketed); empty for an empty address or port 0.
    static std::string Url(const std::string& address, uint16_t port);

    // The library's HTTP events for one connection; a non-zero result closes it.
    int OnRequest(lws* wsi);
    int OnWritable(lws* wsi);
    void Forget(lws* wsi) { replies_.erase(wsi); }
    size_t PendingReplies() const { return replies_.size(); }

private:
    struct Pending {
        Reply reply;
        bool body = true;
        size_t sent = 0;
        bool done = false;
    };
    std::map<lws*, Pending> replies_;
};
