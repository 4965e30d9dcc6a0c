/*
 * Runs a private GLib main loop with its own context on a dedicated thread, and posts work to it
 * from other threads. Start launches the thread and blocks until Run has set running_. RunAsync
 * wraps a function in a heap Task attached as an idle source, and RunSync adds a shared completion
 * flag and waits on it with a time limit. Stop clears running_ first, so new posts are refused,
 * then queues the quit onto the loop itself and joins.
 */
#include "GstMainLoopThread.h"

#include <chrono>
#include <memory>

namespace qjgst {

namespace {

struct Task {
    std::function<void()> fn;
};

gboolean RunTask(gpointer data) {
    static_cast<Task*>(data)->fn();
    // The source runs once; DeleteTask frees the Task when the source is destroyed, whether or not
    // it has run.
    return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

GstMainLoopThread::GstMainLoopThread() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
}

GstMainLoopThread::~GstMainLoopThread() {
    Stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool GstMainLoopThread::Start() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_) return true;
    if (thread_.joinable()) return false;  // stopped for good
    thread_ = std::thread([this] { Run(); });
    // Waits until Run has set running_, so a RunAsync right after Start is accepted.
    started_.wait(lock, [this] { return running_; });
    return true;
}

void GstMainLoopThread::Run() {
    // Makes this context the thread default, so sources created on this thread by default attach
    // here.
    g_main_context_push_thread_default(context_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadId_ = std::this_thread::get_id();
        running_ = true;
    }
    started_.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
}

void GstMainLoopThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        running_ = false;
    }
    // Quit from inside the loop so a quit before g_main_loop_run cannot be lost.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    // Never joins from the loop thread itself, because a thread cannot join itself.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

// threadId_ stays default-constructed until Run starts, so no thread matches it before then.
bool GstMainLoopThread::IsLoopThread() const { return std::this_thread::get_id() == threadId_; }

bool GstMainLoopThread::RunAsync(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return false;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunTask, new Task{std::move(fn)}, DeleteTask);
    g_source_attach(source, context_);
    g_source_unref(source);
    return true;
}

bool GstMainLoopThread::RunSync(std::function<void()> fn, int timeoutMs) {
    // Waiting here would block the only thread that could run fn.
    if (IsLoopThread()) {
        fn();
        return true;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the task, so a run after the timeout still finds done alive.
    auto done = std::make_shared<Done>();
    bool queued = RunAsync([fn = std::move(fn), done] {
        fn();
        std::lock_guard<std::mutex> lock(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    if (!queued) return false;
    std::unique_lock<std::mutex> lock(done->m);
    return done->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
}

}  // namespace qjgst
