// A GstPromise that the caller waits on with a time limit. gst_promise_wait has no
// limit and must never run on webrtcbin's threads; this waits on the caller's
// thread and survives a reply that comes after the caller gave up.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

namespace qjgst {

class GstPromiseWaiter {
public:
    GstPromiseWaiter();
    ~GstPromiseWaiter();
    GstPromiseWaiter(const GstPromiseWaiter&) = delete;
    GstPromiseWaiter& operator=(const GstPromiseWaiter&) = delete;

    // The promise to pass to a webrtcbin action signal (no reference handed over).
    GstPromise* Promise() const { return promise_; }

    // Waits until the promise is answered, at most timeoutMs. Returns the reply
    // structure (owned by the promise, valid while this object lives) or nullptr
    // when the time ran out or the promise was interrupted or expired. error, when
    // given, gets a readable reason (the reply's "error" field when it has one).
    const GstStructure* Wait(int timeoutMs, std::string* error = nullptr);

    // Shared with the promise's change callback; public only for that callback.
    struct State;

private:
    std::shared_ptr<State> state_;
    GstPromise* promise_ = nullptr;
};

}  // namespace qjgst
