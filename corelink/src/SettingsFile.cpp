/*
 * Reads and writes a settings file made of a header line followed by key=value lines. Escape turns
 * backslash, control characters, DEL and '=' into backslash sequences, so every entry stays on one
 * line and the first '=' always splits key from value. Unescape reverses these sequences and
 * rejects any other. Serialize and Parse convert between the entries and that text, and
 * WriteAtomically replaces the file through a synced temporary file and a rename.
 */
#include "SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bg {

namespace {

const char kHeader[] = "# corelink settings 1\n";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Loops because write may store fewer bytes than asked, and retries a call interrupted by a
// signal.
bool WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::string SettingsFile::Escape(const std::string& raw) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // For example, a=b escapes to a\x3db, and byte 0x01 escapes to \x01.
            if (c < 0x20 || c == 0x7f || c == '=') {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

bool SettingsFile::Unescape(const std::string& escaped, std::string* raw) {
    // Builds into a local string, so raw is written only when the whole input is valid.
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A lone backslash at the end is an error, not a literal.
        if (++i >= escaped.size())
            return false;
        switch (escaped[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // \x needs two more characters, so \x3 at the end fails.
            if (i + 2 >= escaped.size())
                return false;
            int hi = HexValue(escaped[i + 1]);
            int lo = HexValue(escaped[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += char((hi << 4) | lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    *raw = std::move(out);
    return true;
}

std::string SettingsFile::Serialize(const Entries& entries) {
    std::string out(kHeader);
    for (const auto& entry : entries) {
        std::string key = Escape(entry.first);
        if (!key.empty() && key[0] == '#')  // would read back as a comment
            key = "\\x23" + key.substr(1);
        out += key;
        out += '=';
        out += Escape(entry.second);
        out += '\n';
    }
    return out;
}

SettingsFile::Entries SettingsFile::Parse(const std::string& text, int* badLines) {
    Entries entries;
    int bad = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Skips blank lines, the header and other comments. Serialize escapes a leading '#' in a
        // key, so no real entry is skipped here.
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        std::string key, value;
        // A line with no '=', an empty key or a bad escape is counted in badLines and dropped, and
        // the rest of the file still loads.
        if (eq == std::string::npos || eq == 0 || !Unescape(line.substr(0, eq), &key) ||
            !Unescape(line.substr(eq + 1), &value)) {
            ++bad;
            continue;
        }
        // A repeated key keeps the value from its last line.
        entries[key] = value;
    }
    if (badLines)
        *badLines = bad;
    return entries;
}

SettingsFile::ReadResult SettingsFile::Read(const std::string& path, std::string* content) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        data.append(buffer, size_t(n));
    }
    close(fd);
    *content = std::move(data);
    return ReadResult::Ok;
}

bool SettingsFile::MakeParentFolders(const std::string& path) {
    // The search starts at index 1, so a leading '/' never leads to mkdir of "". For example,
    // "/a/b/c.conf" creates /a and /a/b, and folders that already exist are accepted.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string folder = path.substr(0, pos);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool SettingsFile::WriteAtomically(const std::string& path, const std::string& content) {
    if (!MakeParentFolders(path))
        return false;
    std::string temp = path + ".tmp-XXXXXX";
    // The temporary file sits beside the target, so rename stays on one filesystem and replaces
    // the file in one step.
    int fd = mkostemp(&temp[0], O_CLOEXEC);  // created with mode 0600
    if (fd < 0)
        return false;
    // The data is synced before the rename, so the new content is on disk before it replaces the
    // old file.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        // On any failure the temporary file is removed, and the old file is left as it was.
        unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

}  // namespace bg
