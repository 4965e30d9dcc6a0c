#include "BackgroundTasks.h"

#include <chrono>
#include <utility>

BackgroundTasks& BackgroundTasks::Instance()
{
    static BackgroundTasks* tasks = new BackgroundTasks();  // used until the process ends
    return *tasks;
}

BackgroundTasks::Ticket::Ticket(BackgroundTasks* owner, std::shared_ptr<QJ_Client::Cancel> cancel)
    : owner_(owner), cancel_(std::move(cancel))
{
}

BackgroundTasks::Ticket::~Ticket()
{
    owner_->End(cancel_);
}

bool BackgroundTasks::Ticket::Stopping() const
{
    return cancel_->isCancelled();
}

bool BackgroundTasks::Ticket::Pause(int ms)
{
    std::unique_lock<std::mutex> lock(owner_->mutex_);
    return !owner_->changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return owner_->stopping_; });
}

std::unique_ptr<BackgroundTasks::Ticket> BackgroundTasks::Begin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return nullptr;
    auto cancel = std::make_shared<QJ_Client::Cancel>();
    running_.insert(cancel);
    return std::unique_ptr<Ticket>(new Ticket(this, std::move(cancel)));
}

void BackgroundTasks::End(const std::shared_ptr<QJ_Client::Cancel>& cancel)
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(cancel);
    changed_.notify_all();
}

void BackgroundTasks::StopAll()
{
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto& cancel : running_) cancel->cancel();
    changed_.notify_all();
    changed_.wait(lock, [this] { return running_.empty(); });
}

void BackgroundTasks::Resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
}

bool BackgroundTasks::Stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

size_t BackgroundTasks::Running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.size();
}
