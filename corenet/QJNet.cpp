/*
 * Runs HTTP requests and downloads through CurlTransfer, each time building its TransferOptions
 * from the process-wide defaults (CA bundle under a mutex, stall time in an atomic) plus per-call
 * settings. get and post collect the body in memory, capped at kMaxReplyBytes. The file downloads
 * write either to a fresh part file that is renamed over path only on success, or straight into
 * path with an optional resumed prefix. They check free space before connecting and while writing,
 * and map local failures to kStatusCannotWrite or kStatusNoSpace. The sink form hands each piece
 * to a caller's function instead.
 */
#include "QJNet.h"

#include "CurlTransfer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace QJ_Client {

namespace {

// In-memory replies of get/post are bounded so a hostile server cannot exhaust memory.
constexpr int64_t kMaxReplyBytes = 64LL * 1024 * 1024;

// Guards g_defaultCaFile only; the stall time is a single int, so an atomic is enough for it.
std::mutex g_defaultsMutex;
std::string g_defaultCaFile;
std::atomic<int> g_stallSeconds{30};

// Each transfer takes a snapshot here, so a later setDefaultCaFile or setStallTimeout affects only
// transfers started after it.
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

// Loops because write may take only part of the buffer. EINTR retries; on any other error errno is
// left as write set it, so the caller can tell ENOSPC from other failures.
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

// The text ends with strerror of errno as it stands at the call, so callers make it while errno
// still holds the failure being reported.
QJResponse localError(const std::string& what, const std::string& path)
{
    QJResponse r;
    r.status = QJNet::kStatusCannotWrite;
    r.body = what + " " + path + ": " + std::strerror(errno);
    return r;
}

// A new file beside path that nobody else made: exclusive creation never opens a
// planted file or follows a link. Mode 0666 less the umask, as for any new file of
// the user's, and never executable.
int createPartFile(const std::string& path, std::string& name)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        name = path + ".part-";
        for (unsigned char r : random)
            name.push_back(kLetters[r % (sizeof kLetters - 1)]);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name collision (EEXIST) tries another name; any other failure, such as a missing
        // folder, returns -1 with errno set for localError.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Bytes an unprivileged user may still write on the file system of fd; -1 when unknown.
int64_t freeBytes(int fd)
{
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return -1;
    // Blocks available to unprivileged users times the fragment size: for example, 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

// While a body is written, the free space is looked at again after this many bytes.
constexpr int64_t kSpaceCheckBytes = 1024 * 1024;

// A needed of 0 leaves out the "bytes to come" clause.
QJResponse noSpace(const std::string& path, int64_t freeNow, int64_t needed, int64_t keep)
{
    QJResponse r;
    r.status = QJNet::kStatusNoSpace;
    r.body = "not enough free space for " + path + ": " + std::to_string(freeNow) + " bytes free, " +
             (needed > 0 ? std::to_string(needed) + " bytes to come, " : std::string()) + std::to_string(keep) +
             " to be kept free";
    return r;
}

} // namespace

// The CA default is copied at construction, so a later setDefaultCaFile does not change this
// object.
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
// A negative value is stored as 0, meaning no limit.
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

// The defaults supply the stall time; every other field is overridden by this object's settings.
// The reply is moved into the response only for status 200, so any other status keeps the error
// text the transfer produced.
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

// Delegates with default DownloadRules: follow redirects, accept any encoding, no free-space
// check, no resume.
QJResponse QJNet::downLoad(const std::string& url, const std::string& path, bool removeOnFailure,
                           int64_t maxBytes, ProgressFn progress, void* user,
                           const std::shared_ptr<Cancel>& cancel)
{
    return downLoad(url, path, removeOnFailure, maxBytes, progress, user, cancel, DownloadRules());
}

QJResponse QJNet::downLoad(const std::string& url, const std::string& path, bool removeOnFailure,
                           int64_t maxBytes, ProgressFn progress, void* user,
                           const std::shared_ptr<Cancel>& cancel, const DownloadRules& rules)
{
    // With removeOnFailure the body goes to a fresh file beside path that is
    // renamed over path only when complete: path never holds a partial body,
    // an earlier file there survives a failed attempt, and a symlink planted
    // at path is replaced rather than followed.
    std::string target = path;
    int fd = -1;
    int64_t resumeFrom = 0;
    if (removeOnFailure) {
        fd = createPartFile(path, target);
        if (fd < 0)
            return localError("cannot create", path + ".part-");
    } else {
        const bool resume = rules.resumeFrom > 0;
        // Without resume, O_TRUNC empties an existing file. O_NOFOLLOW makes open fail when path
        // itself is a symlink.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (resume ? 0 : O_TRUNC) | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return localError("cannot open", path);
        if (resume) {
            struct stat st;
            // Resuming is allowed only into a regular file, whose size bounds the prefix kept.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                return localError("cannot resume", path);
            }
            // The kept prefix is the smaller of the two. Asking for 5000 bytes of a 3000-byte file
            // keeps 3000 and requests from byte 3000; a 8000-byte file is truncated to 5000. The
            // seek then appends after the prefix.
            resumeFrom = std::min<int64_t>(rules.resumeFrom, static_cast<int64_t>(st.st_size));
            if (::ftruncate(fd, static_cast<off_t>(resumeFrom)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
                ::close(fd);
                return localError("cannot resume", path);
            }
        }
    }

    const int64_t keep = rules.keepFreeBytes > 0 ? rules.keepFreeBytes : 0;
    // Free space after adding more bytes stays at keep or above (unknown counts as room).
    int64_t freeNow = -1;
    // Also stores the measured figure in freeNow so noSpace can report it. Example: 10 MB free,
    // keep 2 MB, more 9 MB leaves 1 MB, below 2 MB, so the answer is false.
    auto roomFor = [fd, keep, &freeNow](int64_t more) {
        freeNow = freeBytes(fd);
        return freeNow < 0 || freeNow - more >= keep;
    };
    // Checked before any connection is made; on refusal the empty part file is removed again.
    if (keep > 0 && !roomFor(0)) {
        ::close(fd);
        if (removeOnFailure)
            ::unlink(target.c_str());
        return noSpace(path, freeNow, 0, keep);
    }

    TransferOptions options = defaultOptions();
    options.maxBytes = maxBytes > 0 ? maxBytes : 0;
    options.cancel = cancel;
    options.followRedirects = rules.followRedirects;
    options.identityOnly = rules.identityOnly;
    options.offset = resumeFrom;
    CurlTransfer transfer(std::move(options));
    transfer.setProgress(progress, user);
    bool writeFailed = false;
    bool outOfSpace = false;
    int64_t declared = -1;
    int64_t written = 0;
    int64_t nextCheck = 0;
    QJResponse response = transfer.run(url, [&](const char* data, size_t size) {
        // nextCheck starts at 0, so the first piece is always checked; after that, a check runs
        // once written has advanced 1 MiB past the previous one.
        if (keep > 0 && written >= nextCheck) {
            // declaredLength is only meaningful during run, so it is read here with the first
            // piece.
            if (written == 0)
                declared = transfer.declaredLength();
            // The whole declared body first; then, every so often, the next stretch.
            const int64_t ahead = written == 0 && declared > 0 ? declared
                                                               : std::max<int64_t>(kSpaceCheckBytes, static_cast<int64_t>(size));
            // Example: with a declared 50 MB the first check needs 50 MB plus keep free. Without a
            // declared length each check needs the larger of 1 MiB and the current piece.
            if (!roomFor(ahead)) {
                outOfSpace = true;
                return false;
            }
            nextCheck = written + kSpaceCheckBytes;
        }
        if (!writeAll(fd, data, size)) {
            writeFailed = true;
            // errno from the failed write tells a full disk or exhausted quota apart from other
            // write errors.
            outOfSpace = errno == ENOSPC || errno == EDQUOT;
            return false;
        }
        written += static_cast<int64_t>(size);
        return true;
    });
    // These replace whatever status the aborted transfer returned. The bytes still to come are the
    // declared length minus what was written, or 0 when no length was declared.
    if (outOfSpace) {
        response = noSpace(path, freeNow, declared > 0 ? declared - written : 0, keep);
    } else if (writeFailed) {
        response = localError("cannot write", target);
    }
    // A close failure matters only when everything else succeeded; close may report a write error
    // that was deferred until then.
    if (::close(fd) != 0 && response.status == 200)
        response = errno == ENOSPC || errno == EDQUOT ? noSpace(path, -1, 0, keep) : localError("cannot write", target);

    // Any failure, including a failed rename, unlinks the part file, so path keeps whatever it
    // held before.
    if (removeOnFailure) {
        if (response.status == 200 && ::rename(target.c_str(), path.c_str()) != 0)
            response = localError("cannot rename onto", path);
        if (response.status != 200)
            ::unlink(target.c_str());
    }
    return response;
}

// received is reset and advanced only by bytes the sink accepted. write gets the size as the count
// with an element size of 1, so it must return exactly size to continue; a null write aborts on
// the first piece.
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
    // A non-positive value restores the default of 30 seconds.
    g_stallSeconds.store(seconds > 0 ? seconds : 30);
}

} // namespace QJ_Client
