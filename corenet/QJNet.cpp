#include "QJNet.h"

#include "CurlTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace QJ_Client {

namespace {

// In-memory replies of get/post are bounded so a hostile server cannot exhaust memory.
constexpr int64_t kMaxReplyBytes = 64LL * 1024 * 1024;
constexpr int kWriteErrorStatus = 23;   // libcurl's number for a failed local write

std::mutex g_defaultsMutex;
std::string g_defaultCaFile;
std::atomic<int> g_stallSeconds{30};

TransferOptions defaultOptions()
{
    TransferOptions options;
    {
        std::lock_guard<std::mutex> lock(g_defaultsMutex);
        options.caFile = g_defaultCaFile;
    }
    options.stallSeconds = g_stallSeconds.load();
    return options;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

QJResponse localError(const std::string& what, const std::string& path)
{
    QJResponse r;
    r.status = kWriteErrorStatus;
    r.body = what + " " + path + ": " + std::strerror(errno);
    return r;
}

} // namespace

QJNet::QJNet(const std::string& base) : m_base(base)
{
    std::lock_guard<std::mutex> lock(g_defaultsMutex);
    m_caFile = g_defaultCaFile;
}

QJNet::~QJNet() = default;

void QJNet::appendHeader(const std::string& name, const std::string& value)
{
    m_headers.emplace_back(name, value);
}

void QJNet::setVerifyPeer(bool verify) { m_verifyPeer = verify; }
void QJNet::setVerifyHost(bool verify) { m_verifyHost = verify; }
void QJNet::setCaFile(const std::string& path) { m_caFile = path; }
void QJNet::setTimeout(int seconds) { m_timeoutSeconds = seconds > 0 ? seconds : 0; }
void QJNet::setCancel(std::shared_ptr<Cancel> cancel) { m_cancel = std::move(cancel); }

QJResponse QJNet::post(const std::string& url, const std::string& body)
{
    return perform(url, &body);
}

QJResponse QJNet::get(const std::string& url)
{
    return perform(url, nullptr);
}

QJResponse QJNet::perform(const std::string& url, const std::string* postBody)
{
    TransferOptions options = defaultOptions();
    options.headers = m_headers;
    options.caFile = m_caFile;
    options.verifyPeer = m_verifyPeer;
    options.verifyHost = m_verifyHost;
    options.timeoutSeconds = m_timeoutSeconds;
    options.maxBytes = kMaxReplyBytes;
    options.cancel = m_cancel;
    CurlTransfer transfer(std::move(options));
    transfer.setPostBody(postBody);
    std::string reply;
    QJResponse response = transfer.run(m_base + url, [&reply](const char* data, size_t size) {
        reply.append(data, size);
        return true;
    });
    if (response.status == 200)
        response.body = std::move(reply);
    return response;
}

QJResponse QJNet::downLoad(const std::string& url, const std::string& path, bool removeOnFailure,
                           int64_t maxBytes, ProgressFn progress, void* user,
                           const std::shared_ptr<Cancel>& cancel)
{
    // With removeOnFailure the body goes to a fresh file beside path that is
    // renamed over path only when complete: path never holds a partial body,
    // an earlier file there survives a failed attempt, and a symlink planted
    // at path is replaced rather than followed.
    std::string target = path;
    int fd = -1;
    if (removeOnFailure) {
        std::string pattern = path + ".part-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return localError("cannot create", pattern);
        target = name.data();
        ::fchmod(fd, 0644);
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return localError("cannot open", path);
    }

    TransferOptions options = defaultOptions();
    options.maxBytes = maxBytes > 0 ? maxBytes : 0;
    options.cancel = cancel;
    CurlTransfer transfer(std::move(options));
    transfer.setProgress(progress, user);
    bool writeFailed = false;
    QJResponse response = transfer.run(url, [fd, &writeFailed](const char* data, size_t size) {
        if (!writeAll(fd, data, size)) {
            writeFailed = true;
            return false;
        }
        return true;
    });
    if (writeFailed) {
        response = localError("cannot write", target);
    }
    if (::close(fd) != 0 && response.status == 200)
        response = localError("cannot write", target);

    if (removeOnFailure) {
        if (response.status == 200 && ::rename(target.c_str(), path.c_str()) != 0)
            response = localError("cannot rename onto", path);
        if (response.status != 200)
            ::unlink(target.c_str());
    }
    return response;
}

QJResponse QJNet::downLoad(const std::string& url, DownCb& sink, int64_t offset, int64_t maxBytes,
                           const std::shared_ptr<Cancel>& cancel)
{
    TransferOptions options = defaultOptions();
    options.cancel = cancel;
    options.offset = offset > 0 ? offset : 0;
    options.maxBytes = maxBytes > 0 ? maxBytes : 0;
    CurlTransfer transfer(std::move(options));
    transfer.setProgress(sink.progress, sink.user);
    sink.received = 0;
    return transfer.run(url, [&sink](const char* data, size_t size) {
        if (!sink.write)
            return false;
        size_t taken = sink.write(const_cast<char*>(data), 1, size, &sink);
        if (taken != size)
            return false;
        sink.received += static_cast<int64_t>(size);
        return true;
    });
}

void QJNet::setDefaultCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_defaultsMutex);
    g_defaultCaFile = path;
}

void QJNet::setStallTimeout(int seconds)
{
    g_stallSeconds.store(seconds > 0 ? seconds : 30);
}

} // namespace QJ_Client
