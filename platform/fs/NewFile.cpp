/*
 * Makes new files in folders that other accounts may write to, and moves files under free names
 * there, without opening, following or replacing anything already under a name. Create and
 * MoveToFreeName both resolve the folder once through FolderHandle and then try
 * FileNames::Numbered(name, n) for n = 0, 1, 2, ... until a name is free. A NewFile keeps the
 * descriptor, the joined path and the device and inode it was created with. StillAtPath and
 * Discard compare that path against the saved device and inode, so they act only on the file this
 * object made.
 */
#include "NewFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "FileNames.h"

namespace {

// A name a folder entry can have: one component, nothing that means another folder.
bool IsPlainName(const std::string& name) {
    // A NUL would cut the name short at c_str(), and a '/' would reach another folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string Join(const std::string& folder, const std::string& name) {
    // An empty folder gives a bare name, which matches FolderHandle opening "." for it.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder resolved once: every name below is looked up in it, whatever becomes of
// its path meanwhile.
class FolderHandle {
public:
    // O_PATH opens the folder only as a base for lookups; fd_ is -1 when it is missing or not a
    // folder, and errno says why.
    explicit FolderHandle(const std::string& folder)
        : fd_(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Where a file system has no rename that refuses to replace (EINVAL) nor hard links,
// the name is first taken by an empty file of our own, which the rename then replaces:
// a rename never follows a link, and what it replaces is ours.
int RenameOverOwnPlaceholder(const std::string& from, int folderFd, const std::string& name) {
    // O_EXCL with O_NOFOLLOW fails with EEXIST for anything at the name, a dangling link included.
    const int placeholder = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    // from is looked up from the current directory, and the target from the folder's descriptor.
    if (::renameat(AT_FDCWD, from.c_str(), folderFd, name.c_str()) == 0) return 0;
    const int error = errno;
    ::unlinkat(folderFd, name.c_str(), 0);
    return error;
}

// 0 when from now has the name; EEXIST when the name is taken; another errno otherwise.
int RenameNoReplace(const std::string& from, int folderFd, const std::string& name) {
    // Only EINVAL, ENOSYS and ENOTSUP lead to the fallbacks below; EEXIST and every other error go
    // straight back to the caller.
    if (::renameat2(AT_FDCWD, from.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // Like RENAME_NOREPLACE, linkat never replaces an entry; once the link exists, the old name is
    // removed.
    if (::linkat(AT_FDCWD, from.c_str(), folderFd, name.c_str(), 0) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    return RenameOverOwnPlaceholder(from, folderFd, name);
}

}  // namespace

NewFile::~NewFile() { Close(); }

// fd_ starts at -1, so the Close inside the assignment does nothing here.
NewFile::NewFile(NewFile&& other) noexcept { *this = std::move(other); }

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        Close();
        // other is left at -1, so its destructor does not close the descriptor moved here.
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        device_ = other.device_;
        inode_ = other.inode_;
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
    }
    return *this;
}

NewFile NewFile::Create(const std::string& folder, const std::string& name, mode_t mode) {
    NewFile file;
    file.folder_ = folder;
    if (!IsPlainName(name)) {
        file.error_ = EINVAL;
        return file;
    }
    FolderHandle dir(folder);
    if (dir.Fd() < 0) {
        file.error_ = errno;
        return file;
    }
    // n = 0 gives the fitted name itself, so at most kMaxNumberedNames + 1 names are tried:
    // "shot.png", "shot(1).png", "shot(2).png", ...
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = FileNames::Numbered(name, n);
        const int fd = ::openat(dir.Fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            // O_EXCL reports a taken name, a link included, as EEXIST; any other error stops the
            // search.
            if (errno == EEXIST) continue;
            file.error_ = errno;
            return file;
        }
        struct stat st {};
        // When fstat fails, device_ and inode_ stay 0.
        if (::fstat(fd, &st) == 0) {
            file.device_ = st.st_dev;
            file.inode_ = st.st_ino;
        }
        file.fd_ = fd;
        file.name_ = candidate;
        file.path_ = Join(folder, candidate);
        return file;
    }
    file.error_ = EEXIST;
    return file;
}

NewFile NewFile::CreatePath(const std::string& path, mode_t mode) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return Create(".", path, mode);
    // "/x" gives folder "/" and name "x"; "a/b/" gives an empty name, which Create refuses with
    // EINVAL.
    return Create(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1), mode);
}

int NewFile::Release() { return std::exchange(fd_, -1); }

bool NewFile::Close() {
    if (fd_ < 0) return true;
    // fd_ becomes -1 before close, so a failed close is never retried on a number that may already
    // be reused.
    const bool ok = ::close(std::exchange(fd_, -1)) == 0;
    if (!ok) error_ = errno;
    return ok;
}

void NewFile::Discard() {
    // The unlink happens only while the path still leads to this file, so a file that has since
    // taken the name is left alone.
    if (StillAtPath()) ::unlink(path_.c_str());
    Close();
}

bool NewFile::StillAtPath() const {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link at the path compare by its own inode, which never matches.
    return !path_.empty() && ::fstatat(AT_FDCWD, path_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == device_ && st.st_ino == inode_;
}

std::string NewFile::MoveToFreeName(const std::string& from, const std::string& folder, const std::string& name,
                                    int* error) {
    int failure = EINVAL;
    if (IsPlainName(name)) {
        FolderHandle dir(folder);
        // When the folder opens, EEXIST is what remains if every numbered name turns out to be
        // taken.
        failure = dir.Fd() < 0 ? errno : EEXIST;
        for (unsigned n = 0; dir.Fd() >= 0 && n <= kMaxNumberedNames; ++n) {
            const std::string candidate = FileNames::Numbered(name, n);
            failure = RenameNoReplace(from, dir.Fd(), candidate);
            if (failure == 0) return Join(folder, candidate);
            if (failure != EEXIST) break;
        }
    }
    if (error) *error = failure;
    return std::string();
}
