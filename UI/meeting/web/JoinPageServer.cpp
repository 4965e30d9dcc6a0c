/*
 * Serves the join page's built-in files over HTTP through libwebsockets, one reply per connection.
 * OnRequest reads the GET or HEAD path, picks the reply with ReplyFor, writes the status line and
 * headers at once and keeps the reply in replies_ under the connection. Each writable event then
 * reaches OnWritable, which sends the next piece of at most kChunkBytes and asks for another
 * event. Once the last piece has gone, or at once for HEAD, the next event erases the entry and
 * returns -1 so the library closes the connection.
 */
#include "JoinPageServer.h"

#include <arpa/inet.h>
#include <libwebsockets.h>

#include <algorithm>
#include <cstring>

#include "EmbeddedFiles.h"

namespace {

// The page's files by the path a browser asks for them under, and what they are.
struct Route {
    const char* path;
    const char* file;
    const char* contentType;
};
// Paths are compared whole and byte for byte, so any other spelling of a page's path gets 404.
const Route kRoutes[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/join.js", "join.js", "text/javascript; charset=utf-8"},
    {"/names.js", "names.js", "text/javascript; charset=utf-8"},
    {"/verify.js", "verify.js", "text/javascript; charset=utf-8"},
    {"/join.css", "join.css", "text/css; charset=utf-8"},
    {"/icon.svg", "icon.svg", "image/svg+xml"},
};

// sizeof counts the terminating NUL, which ReplyFor subtracts so it is never sent.
const unsigned char kNotFound[] = "404 Not Found\n";
const unsigned char kNotAllowed[] = "405 Method Not Allowed\n";

// Linear search by exact name; null when the embedded table lacks the file.
const EmbeddedFile* FindFile(const char* name) {
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
        if (std::strcmp(kEmbeddedFiles[i].name, name) == 0) return &kEmbeddedFiles[i];
    }
    return nullptr;
}

// libwebsockets returns 0 on success, so true means the header fit before end.
bool AddHeader(lws* wsi, const char* name, const char* value, unsigned char** p, unsigned char* end) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value), int(std::strlen(value)), p,
                                       end) == 0;
}

}  // namespace

// Other methods get 405 before the path is looked at. A route whose file is missing from the
// embedded table falls through to the same not-found body as an unknown path.
JoinPageServer::Reply JoinPageServer::ReplyFor(Method method, const std::string& path) {
    Reply reply;
    if (method == Method::kOther) {
        reply.status = 405;
        reply.body = kNotAllowed;
        reply.size = sizeof(kNotAllowed) - 1;
        return reply;
    }
    for (const Route& route : kRoutes) {
        if (path != route.path) continue;
        const EmbeddedFile* file = FindFile(route.file);
        if (!file) break;
        reply.status = 200;
        reply.contentType = route.contentType;
        reply.body = file->data;
        reply.size = file->size;
        return reply;
    }
    reply.body = kNotFound;
    reply.size = sizeof(kNotFound) - 1;
    return reply;
}

std::string JoinPageServer::Url(const std::string& address, uint16_t port) {
    if (address.empty() || port == 0) return std::string();
    in6_addr v6{};
    const bool isV6 = inet_pton(AF_INET6, address.c_str(), &v6) == 1;
    return "http://" + (isV6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

int JoinPageServer::OnRequest(lws* wsi) {
    Method method = Method::kOther;
    int pathLength = 0;
    // The method is told by which URI header the library filled; POST and the rest stay kOther.
    if ((pathLength = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI)) > 0) {
        method = Method::kGet;
    } else if ((pathLength = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI)) > 0) {
        method = Method::kHead;
    }
    std::string path;
    if (method != Method::kOther) {
        // Longer than any of the page's paths: such a request gets 404 unread.
        char buffer[64];
        // The length must leave room for the terminator lws_hdr_copy writes; a path that is too
        // long or copies short stays empty and matches no route.
        if (pathLength < int(sizeof(buffer)) &&
            lws_hdr_copy(wsi, buffer, int(sizeof(buffer)),
                         method == Method::kGet ? WSI_TOKEN_GET_URI : WSI_TOKEN_HEAD_URI) == pathLength)
            path.assign(buffer, size_t(pathLength));
    }
    Pending pending;
    pending.reply = ReplyFor(method, path);
    pending.body = method != Method::kHead;

    unsigned char headers[LWS_PRE + 1024];
    unsigned char* start = headers + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = headers + sizeof(headers) - 1;
    const Reply& reply = pending.reply;
    // Any header that does not fit the buffer makes the call return -1, which has the library drop
    // the connection.
    if (lws_add_http_header_status(wsi, unsigned(reply.status), &p, end) ||
        lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE,
                                     reinterpret_cast<const unsigned char*>(reply.contentType),
                                     int(std::strlen(reply.contentType)), &p, end) ||
        lws_add_http_header_content_length(wsi, reply.size, &p, end) ||
        !AddHeader(wsi, "content-security-policy:", kContentSecurityPolicy, &p, end) ||
        !AddHeader(wsi, "x-content-type-options:", "nosniff", &p, end) ||
        !AddHeader(wsi, "x-frame-options:", "DENY", &p, end) ||
        !AddHeader(wsi, "referrer-policy:", "no-referrer", &p, end) ||
        !AddHeader(wsi, "cache-control:", "no-cache", &p, end) ||
        !AddHeader(wsi, "connection:", "close", &p, end) ||
        (reply.status == 405 && !AddHeader(wsi, "allow:", "GET, HEAD", &p, end)) ||
        lws_finalize_write_http_header(wsi, start, &p, end)) {
        return -1;
    }
    // Kept so OnWritable can stream the body; the connection: close header promises that one reply
    // ends it.
    replies_[wsi] = pending;
    lws_callback_on_writable(wsi);
    return 0;
}

int JoinPageServer::OnWritable(lws* wsi) {
    auto it = replies_.find(wsi);
    if (it == replies_.end()) return -1;
    Pending& pending = it->second;
    // The library hands this event on only once what it held back of the last piece
    // has gone out, so closing now loses nothing.
    if (pending.done || !pending.body) {
        replies_.erase(it);
        return -1;
    }
    unsigned char buffer[LWS_PRE + kChunkBytes];
    // With a size of two and a half chunks, three events send a full chunk, a full chunk and the
    // half, and only the third is marked final.
    const size_t length = std::min(kChunkBytes, pending.reply.size - pending.sent);
    std::memcpy(buffer + LWS_PRE, pending.reply.body + pending.sent, length);
    const bool last = pending.sent + length == pending.reply.size;
    // A short write drops the reply and closes the connection.
    if (lws_write(wsi, buffer + LWS_PRE, length, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) < int(length)) {
        replies_.erase(it);
        return -1;
    }
    pending.sent += length;
    // The event asked for after the last piece finds done set and closes.
    pending.done = last;
    lws_callback_on_writable(wsi);
    return 0;
}
