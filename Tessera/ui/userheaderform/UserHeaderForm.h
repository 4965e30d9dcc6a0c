#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class UserHeaderForm;
}

// The round-cornered avatar square of the user-information window: the
// default head until a picture has been loaded, then that picture. Pictures
// come from the network on the thread pool; only http and https addresses
// are fetched, with the certificate checks of the HTTP client left on.
class UserHeaderForm : public QWidget {
    Q_OBJECT
public:
    // A picture larger than this is refused.
    static constexpr qint64 kMaxAvatarBytes = 8 * 1024 * 1024;

    explicit UserHeaderForm(QWidget* parent = nullptr);
    ~UserHeaderForm() override;

    // "" shows the default head; an http/https address (any letter case) is
    // fetched and shown when it arrives; anything else changes nothing. A
    // failed fetch keeps the picture shown.
    void setAvatarUrl(const QString& url);
    const QPixmap& avatar() const { return avatar_; }

    // The address as the log may show it: no user part, query or fragment.
    static QString LoggableUrl(const QString& url);

signals:
    // A fetch ended: the picture shown changed (loaded), or not.
    void avatarFetched(bool loaded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void SetAvatar(const QImage& image);
    static void Download(const QString& url, QWidget* form);

    std::unique_ptr<Ui::UserHeaderForm> ui_;
    QPixmap avatar_;
};
