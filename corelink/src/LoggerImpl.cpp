/*
 * Writes formatted log lines to stderr and, when one is set, to a file opened for appending.
 * WriteV drops levels above the maximum, formats outside the lock, then writes and flushes each
 * target under the lock so whole lines from different threads don't interleave. Each line holds a
 * month-day time stamp, a level letter, the tag, the source file's base name and line, and the
 * quoted message.
 */
#include "LoggerImpl.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <ctime>
#include <sys/time.h>

// Returns the index just past the last '/' or '\' at or after from. For example, "src/a/b.cpp"
// gives 6, and a name with no separator gives 0.
extern "C" int LogFileNameOffset(const char* path, int from, int last) {
    (void)last;
    if (!path || from < 0)
        return 0;
    int offset = 0;
    for (int i = from; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\')
            offset = i + 1;
    }
    return offset;
}

namespace bg {

namespace {

char LevelLetter(int level) {
    switch (level) {
    case Logger::Error: return 'E';
    case Logger::Warning: return 'W';
    case Logger::Info: return 'I';
    case Logger::Debug: return 'D';
    // Unknown levels below Error print as 'E'; all others print as 'D'.
    default: return level < Logger::Error ? 'E' : 'D';
    }
}

// A log line is bounded so that a huge or hostile argument cannot make the
// logger allocate without limit.
constexpr size_t kMaxMessage = 16 * 1024;

}  // namespace

LoggerImpl::LoggerImpl() = default;

LoggerImpl::~LoggerImpl() {
    if (file_)
        fclose(file_);
}

std::string LoggerImpl::FormatLine(int level, const char* tag, const char* file, int line,
                                   const char* format, va_list args) {
    char message[kMaxMessage];
    if (format) {
        // vsnprintf truncates at the buffer end, so a longer message is cut to 16 KiB minus one
        // byte instead of failing.
        int n = vsnprintf(message, sizeof message, format, args);
        if (n < 0)
            message[0] = '\0';
    } else {
        message[0] = '\0';
    }

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m%d-%H:%M:%S", &local);

    const char* base = file ? file + LogFileNameOffset(file, 0, -1) : "";
    char head[256];
    snprintf(head, sizeof head, "%s[%c][%s] %s %-4d: \"", stamp, LevelLetter(level), tag ? tag : "",
             base, line);
    std::string out(head);
    out += message;
    out += "\"\n";
    return out;
}

void LoggerImpl::WriteV(int level, const char* tag, const char* file, int line, const char* format,
                        va_list args) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Filtering happens before formatting, so a suppressed message costs no vsnprintf.
        if (level > maxLevel_)
            return;
    }
    std::string text = FormatLine(level, tag, file, line, format, args);
    std::lock_guard<std::mutex> lock(mutex_);
    if (toStderr_) {
        fwrite(text.data(), 1, text.size(), stderr);
        fflush(stderr);
    }
    if (file_) {
        fwrite(text.data(), 1, text.size(), file_);
        fflush(file_);
    }
}

void LoggerImpl::SetMaxLevel(int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxLevel_ = level;
}

bool LoggerImpl::SetFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    // An empty path only closes the current file, which turns file logging off.
    if (path.empty())
        return true;
    // O_APPEND adds to an existing log instead of overwriting it, and a new file is created with
    // mode 0600.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    file_ = fdopen(fd, "a");
    if (!file_)
        close(fd);
    return file_ != nullptr;
}

void LoggerImpl::SetStderr(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    toStderr_ = on;
}

}  // namespace bg
