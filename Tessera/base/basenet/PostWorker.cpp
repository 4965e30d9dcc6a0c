#include "PostWorker.h"

#include <QMetaObject>

#include <utility>

PostWorker::PostWorker(std::shared_ptr<BaseNet::Life> life, std::string url, std::string body, bool encrypt,
                       std::string token, int netId, std::unique_ptr<BackgroundTasks::Ticket> ticket)
    : life_(std::move(life)), url_(std::move(url)), body_(std::move(body)), encrypt_(encrypt),
      token_(std::move(token)), netId_(netId), ticket_(std::move(ticket))
{
    setAutoDelete(true);
}

void PostWorker::run()
{
    const BaseNet::Outcome outcome = BaseNet::Perform(url_, body_, encrypt_, token_, ticket_->cancel());
    std::lock_guard<std::mutex> lock(life_->mutex);
    if (!life_->object || ticket_->Stopping()) return;
    QMetaObject::invokeMethod(life_->object, "slot_callBack", Qt::AutoConnection, Q_ARG(int, netId_),
                              Q_ARG(int, outcome.errcode), Q_ARG(QString, QString::fromStdString(outcome.errmsg)),
                              Q_ARG(QString, QString::fromStdString(outcome.result)));
}
