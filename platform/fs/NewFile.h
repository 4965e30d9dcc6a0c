// Files a program creates in a folder that other accounts may write to: a shared save
// folder, or /tmp-like folders with the sticky bit. Such an account can plant a link or
// a file under the name it expects the program to use (recordings and screenshots are
// named by the time). Every file made here is new: created with O_CREAT|O_EXCL|O_NOFOLLOW
// beside the folder's own descriptor, so nothing that already stands under the name,
// link or file, is opened, followed or truncated; a taken name gives way to the next
// free one, "name(1).ext", "name(2).ext", ... (FileNames::Numbered).
#pragma once

#include <sys/types.h>

#include <string>

class NewFile {
public:
    // How many numbered names are tried after the wanted one before giving up (EEXIST).
    static constexpr unsigned kMaxNumberedNames = 10000;

    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates folder/name, or the first free numbered name, for writing (mode less the
    // umask). name is fitted to the folder's limit first (FileNames::Fit). On failure
    // the result is not open and Error() says why (errno values).
    static NewFile Create(const std::string& folder, const std::string& name, mode_t mode = 0666);
    // The same, for a path "folder/name".
    static NewFile CreatePath(const std::string& path, mode_t mode = 0666);

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    int Error() const { return error_; }
    // The path of the file created: folder/the name it got.
    const std::string& Path() const { return path_; }
    const std::string& Name() const { return name_; }

    // Hands the descriptor to the caller, who closes it; the path stays known.
    int Release();
    // Closes the descriptor; the file stays. False when the close reported an error (a
    // write that never reached the disk).
    bool Close();
    // Removes the file again (a write that failed half way), but only while its name
    // still leads to the file this created; then closes.
    void Discard();
    // Whether Path() still leads to the file this created: false once the file, or a
    // folder above it, was removed, renamed or replaced, while writes to the descriptor
    // would still go on.
    bool StillAtPath() const;

    // Renames from to folder/name, or to the first free numbered name there, never
    // replacing anything that stands there (renameat2 RENAME_NOREPLACE, or a hard link
    // where a file system has no such rename). from must be on the folder's file system.
    // The path it got, or "" with *error set.
    static std::string MoveToFreeName(const std::string& from, const std::string& folder, const std::string& name,
                                      int* error = nullptr);

private:
    int fd_ = -1;
    int error_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string folder_;
    std::string name_;
    std::string path_;
};
