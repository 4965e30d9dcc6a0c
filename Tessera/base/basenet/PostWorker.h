#pragma once

#include "BackgroundTasks.h"
#include "BaseNet.h"

#include <QRunnable>

#include <memory>
#include <string>

// Pool task of one asynchronous request: posts, then queues the outcome to
// the request object's thread while that object still exists.
class PostWorker : public QRunnable {
public:
    PostWorker(std::shared_ptr<BaseNet::Life> life, std::string url, std::string body, bool encrypt,
               std::string token, int netId, std::unique_ptr<BackgroundTasks::Ticket> ticket);
    void run() override;

private:
    std::shared_ptr<BaseNet::Life> life_;
    std::string url_;
    std::string body_;
    bool encrypt_;
    std::string token_;
    int netId_;
    std::unique_ptr<BackgroundTasks::Ticket> ticket_;
};
