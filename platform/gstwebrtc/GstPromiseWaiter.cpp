#include "GstPromiseWaiter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qjgst {

struct GstPromiseWaiter::State {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
};

namespace {

void OnChange(GstPromise*, gpointer data) {
    auto* state = static_cast<std::shared_ptr<GstPromiseWaiter::State>*>(data);
    std::lock_guard<std::mutex> lock((*state)->m);
    (*state)->answered = true;
    (*state)->cv.notify_all();
}

void FreeState(gpointer data) { delete static_cast<std::shared_ptr<GstPromiseWaiter::State>*>(data); }

}  // namespace

GstPromiseWaiter::GstPromiseWaiter() : state_(std::make_shared<State>()) {
    promise_ = gst_promise_new_with_change_func(OnChange, new std::shared_ptr<State>(state_), FreeState);
}

GstPromiseWaiter::~GstPromiseWaiter() {
    // A late reply after a timed-out wait finds its state alive through its own
    // shared pointer; the promise goes away with its last reference.
    gst_promise_unref(promise_);
}

const GstStructure* GstPromiseWaiter::Wait(int timeoutMs, std::string* error) {
    {
        std::unique_lock<std::mutex> lock(state_->m);
        if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return state_->answered; })) {
            if (error) *error = "timed out";
            return nullptr;
        }
    }
    GstPromiseResult result = gst_promise_wait(promise_);  // already answered: returns at once
    if (result != GST_PROMISE_RESULT_REPLIED) {
        if (error) *error = result == GST_PROMISE_RESULT_INTERRUPTED ? "interrupted" : "expired";
        return nullptr;
    }
    const GstStructure* reply = gst_promise_get_reply(promise_);
    if (reply && gst_structure_has_field(reply, "error")) {
        if (error) {
            GError* err = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
            *error = err && err->message ? err->message : "error";
            if (err) g_error_free(err);
        }
        return nullptr;
    }
    // A reply may legitimately be empty (set-description answers with no structure).
    static const GstStructure* const kEmpty = gst_structure_new_empty("empty");
    return reply ? reply : kEmpty;
}

}  // namespace qjgst
