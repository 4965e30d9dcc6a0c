#include "UserHeaderForm.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include "BackgroundTasks.h"
#include "TesseraResources.h"
#include "corelink.h"
#include "corenet.h"
#include "ui_UserHeaderForm.h"

namespace {

size_t AppendToBuffer(void* data, size_t size, size_t count, void* sink)
{
    auto* buffer = static_cast<QByteArray*>(static_cast<QJ_Client::QJNet::DownCb*>(sink)->user);
    buffer->append(static_cast<const char*>(data), static_cast<int>(size * count));
    return size * count;
}

const QPixmap& DefaultHead()
{
    static const QPixmap head = [] {
        RegisterTesseraResources();
        return QPixmap(QStringLiteral(":/imgs/user_head.png"));
    }();
    return head;
}

bool IsWebAddress(const QString& url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

UserHeaderForm::UserHeaderForm(QWidget* parent) : QWidget(parent), ui_(new Ui::UserHeaderForm)
{
    ui_->setupUi(this);
}

UserHeaderForm::~UserHeaderForm() = default;

QString UserHeaderForm::LoggableUrl(const QString& url)
{
    return QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void UserHeaderForm::setAvatarUrl(const QString& url)
{
    if (url.isEmpty()) {
        avatar_ = QPixmap();
        update();
        return;
    }
    if (!IsWebAddress(url)) return;
    Download(url, this);
}

void UserHeaderForm::Download(const QString& url, QWidget* form)
{
    std::shared_ptr<BackgroundTasks::Ticket> ticket = BackgroundTasks::Instance().Begin();
    if (!ticket) return;
    QPointer<QWidget> target(form);
    QThreadPool::globalInstance()->start([url, target, ticket] {
        QByteArray bytes;
        QJ_Client::QJNet::DownCb sink;
        sink.write = &AppendToBuffer;
        sink.user = &bytes;
        const QJ_Client::QJResponse response =
            QJ_Client::QJNet::downLoad(url.toLocal8Bit().toStdString(), sink, 0, kMaxAvatarBytes, ticket->cancel());
        if (ticket->Stopping()) return;
        const bool ok = response.status == 200;
        QImage image;
        if (ok) {
            image = QImage::fromData(bytes);
            if (!image.isNull()) BridgeLog(bg::Logger::Debug, "图片加载成功！");
        } else {
            BridgeLog(bg::Logger::Error, "图片下载失败：%s", LoggableUrl(url).toLocal8Bit().constData());
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // The form is only looked at on the GUI thread, where it lives and dies.
        QMetaObject::invokeMethod(
            app,
            [target, ok, image] {
                auto* self = qobject_cast<UserHeaderForm*>(target.data());
                if (!self || BackgroundTasks::Instance().Stopping()) return;
                if (ok) self->SetAvatar(image);
                emit self->avatarFetched(ok);
            },
            Qt::QueuedConnection);
    });
}

void UserHeaderForm::SetAvatar(const QImage& image)
{
    avatar_ = QPixmap::fromImage(image);
    update();
}

void UserHeaderForm::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillRect(rect(), Qt::transparent);
    painter.setPen(Qt::white);
    // 116 pixels at 96 DPI; the style sheet scales the widget with the screen.
    const int side = qMin(width(), height());
    const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
    painter.drawPixmap(square, avatar_.isNull() ? DefaultHead() : avatar_);
}
