#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "QJCancel.h"

// The module's work that runs off the GUI thread: account requests on the
// thread pool, avatar downloads, the WeChat scan poll and the version-check
// countdown. Each piece holds a Ticket while it runs. StopAll, called when
// the module is unloaded, cancels their transfers, wakes their pauses and
// waits until every ticket is back, so none of that work runs on into a
// module that is gone and no late answer reaches a host that let it go.
class BackgroundTasks {
public:
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // Hand this to the task's transfers; StopAll cancels it.
        const std::shared_ptr<QJ_Client::Cancel>& cancel() const { return cancel_; }
        bool Stopping() const;
        // Sleeps up to ms; false when the module began to stop meanwhile.
        bool Pause(int ms);

    private:
        friend class BackgroundTasks;
        Ticket(BackgroundTasks* owner, std::shared_ptr<QJ_Client::Cancel> cancel);
        BackgroundTasks* owner_;
        std::shared_ptr<QJ_Client::Cancel> cancel_;
    };

    static BackgroundTasks& Instance();

    // A ticket for a new piece of work, or null once the module is stopping
    // (the work must then not start). Take it before handing the work to
    // another thread, so StopAll also waits for work not yet begun.
    std::unique_ptr<Ticket> Begin();
    // Stops every piece of work and returns once all tickets are back.
    void StopAll();
    // Work may start again (the module was loaded anew in the same process).
    void Resume();
    bool Stopping() const;
    size_t Running() const;

private:
    BackgroundTasks() = default;
    void End(const std::shared_ptr<QJ_Client::Cancel>& cancel);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::set<std::shared_ptr<QJ_Client::Cancel>> running_;
};
