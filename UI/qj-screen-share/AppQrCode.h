// The picture of the mobile app's download code: the version check's answer names
// where it is, it is fetched on a pool thread into the private cache folder, and only a
// picture that was really written is kept in the bridge's data store and announced.
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>

namespace bg {
class Value;
}

class AppQrCode : public QObject {
    Q_OBJECT
public:
    // Largest picture fetched.
    static constexpr qint64 kMaxPictureBytes = 4 * 1024 * 1024;

    using QObject::QObject;

    // Asks the account module for the version check; its answer comes to OnCheckResult.
    void RequestCheck();
    // The version check's answer: a picture it names is fetched; a failed check, an
    // answer that does not parse or one without a picture changes nothing.
    void OnCheckResult(const bg::Value& result);
    // Where the picture fetched from url is kept, in the private cache folder (empty
    // when there is none).
    static QString PicturePath(const QString& url);

Q_SIGNALS:
    // The picture was written to path.
    void Stored(QString path);

private:
    void Store(const QString& path);
};
