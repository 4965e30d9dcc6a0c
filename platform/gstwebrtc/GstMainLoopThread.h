// A private GLib main loop on a thread of its own. webrtcbin calls its signal
// handlers on its own streaming and task threads, where nothing may block or tear
// down; work that needs a calm thread (building and destroying pipelines, state
// changes) is posted here instead.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qjgst {

class GstMainLoopThread {
public:
    GstMainLoopThread();
    // Quits the loop and joins the thread; queued work that has not run is dropped.
    ~GstMainLoopThread();
    GstMainLoopThread(const GstMainLoopThread&) = delete;
    GstMainLoopThread& operator=(const GstMainLoopThread&) = delete;

    // Starts the thread once; true when the loop runs.
    bool Start();
    void Stop();

    // Runs fn on the loop thread and waits at most timeoutMs for it to finish.
    // Called from the loop thread itself, fn runs at once. False when the loop is
    // not running or the time ran out (fn may then still run later, so it must only
    // capture what outlives it, e.g. shared pointers).
    bool RunSync(std::function<void()> fn, int timeoutMs);
    // Queues fn on the loop thread; false when the loop is not running.
    bool RunAsync(std::function<void()> fn);

    bool IsLoopThread() const;
    GMainContext* Context() const { return context_; }

private:
    void Run();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::thread::id threadId_;
    std::mutex mutex_;
    std::condition_variable started_;
    bool running_ = false;
};

}  // namespace qjgst
