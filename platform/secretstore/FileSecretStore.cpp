/*
 * Keeps one account and its secret as two lines in a file of the user's own. Store writes a
 * private temporary file beside the target and renames it over the old one, so a reader sees
 * either the old pair or the new one. Lookup reads the file only after checking who owns it and
 * who may read it. Without libsecret, CreateSecretStore always returns this store.
 */
#include "SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// "account\nsecret\n": neither may hold a line break.
bool Encode(const std::string& account, const std::string& secret, std::string* text)
{
    // A line break inside either value would shift the lines that Lookup splits on.
    if (account.find('\n') != std::string::npos || secret.find('\n') != std::string::npos) return false;
    *text = account + "\n" + secret + "\n";
    return true;
}

bool WriteAll(int fd, const std::string& text)
{
    // A short write continues from where it stopped, and a call interrupted by a signal is
    // retried.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Folder(const std::string& path)
{
    // The directory part: "a/b/s" gives "a/b", and a bare name gives ".".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(std::string path) : path_(std::move(path)) {}

    bool Store(const std::string& account, const std::string& secret) override
    {
        std::string text;
        // Nothing is written for an empty path or for a value that Encode rejects.
        if (path_.empty() || !Encode(account, secret, &text)) return false;
        ::mkdir(Folder(path_).c_str(), 0700);
        std::string pattern = path_ + ".new-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkostemp creates the file exclusively with mode 0600.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        // fsync before rename makes the data reach the disk before the new name points at it.
        const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
        // On any failure the temporary file is removed and the old file stays as it was.
        if (::close(fd) != 0 || !written || ::rename(name.data(), path_.c_str()) != 0) {
            ::unlink(name.data());
            return false;
        }
        return true;
    }

    std::string Lookup(const std::string& account) override
    {
        // O_NOFOLLOW refuses a symbolic link at the path.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return std::string();
        struct stat info {};
        std::string text;
        // The file is read only if it is regular, belongs to the user, has no group or other
        // permission bits and is under 64 KiB. Otherwise text stays empty and the lookup gives "".
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
            (info.st_mode & 077) == 0 && info.st_size < 64 * 1024) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        const size_t first = text.find('\n');
        if (first == std::string::npos || text.substr(0, first) != account) return std::string();
        const size_t second = text.find('\n', first + 1);
        if (second == std::string::npos) return std::string();
        // For "me\nabc\n" and account "me", first is 2 and second is 6, giving the three
        // characters from position 3, "abc".
        return text.substr(first + 1, second - first - 1);
    }

    // A file that is already gone counts as cleared.
    bool Clear() override { return ::unlink(path_.c_str()) == 0 || errno == ENOENT; }

    std::string Kind() const override { return "file"; }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<SecretStore> CreateFileSecretStore(const std::string& filePath)
{
    return std::make_unique<FileSecretStore>(filePath);
}

#ifndef QJ_HAVE_LIBSECRET
bool SecretServiceAnswers()
{
    return false;
}

std::unique_ptr<SecretStore> CreateSecretStore(const std::string& /*program*/, const std::string& filePath)
{
    return CreateFileSecretStore(filePath);
}
#endif
