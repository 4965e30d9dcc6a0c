// The payload of every frame on the file server's pipe channel, both directions:
//   {"content":"<inner JSON text>","type":N}\n
// Program to filehost_win: 1 add task {"address","path","progress":0,"task_id","user_id"},
// 2 cancel task (user id 0, empty path, progress 0). "address" is the network address of
// the viewer the task is for, the only one it is served to; a task without one (as an
// older program wrote it) is served to nobody. filehost_win to program: 1000 port
// {"port"}, 1001 file ready {"path","sha256","task_id","user_id"} ("sha256": the file's
// SHA-256 as 64 lower-case hex digits, as the server hashed it before offering it), 1002 progress {"progress","task_id"},
// 1003 task ended unsent {"reason","task_id"}: the task is gone from the server without its
// file having gone out whole, "unreadable" (its file cannot be served) or "not_fetched"
// (its viewer fetched nothing of its files for too long). A program that does not know
// 1003 drops it. No Qt, so filehost_win links it too.
#pragma once

#include <cstdint>
#include <string>

struct TransportMessage {
    enum Type {
        kAddTask = 1,
        kCancelTask = 2,
        kPort = 1000,
        kFileReady = 1001,
        kProgress = 1002,
        kTaskEnded = 1003,
    };
    // The reasons a 1003 report gives.
    static constexpr const char* kUnreadable = "unreadable";
    static constexpr const char* kNotFetched = "not_fetched";
    enum class ParseResult {
        kOk,
        kNotJson,    // the payload or its content is not JSON: dropped silently
        kBadMember,  // a member of the wrong kind: logged and dropped
    };

    int type = 0;
    uint32_t userId = 0;
    std::string taskId;
    std::string path;
    std::string address;
    std::string reason;
    std::string sha256;
    int progress = 0;
    uint32_t port = 0;

    // An empty address leaves the member out.
    static std::string WriteAddTask(uint32_t userId, const std::string& taskId, const std::string& path,
                                    const std::string& address = std::string());
    static std::string WriteCancelTask(const std::string& taskId);
    static std::string WritePort(uint32_t port);
    static std::string WriteFileReady(uint32_t userId, const std::string& taskId, const std::string& path,
                                      const std::string& sha256 = std::string());
    static std::string WriteProgress(const std::string& taskId, int progress);
    static std::string WriteTaskEnded(const std::string& taskId, const std::string& reason);

    // Reads the members of the known types; another type is kOk with only `type` set.
    static ParseResult Parse(const char* payload, size_t length, TransportMessage* out, std::string* error);
};
