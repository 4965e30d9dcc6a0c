/*
 * Fetches the mobile app's download-code picture and publishes its path. RequestCheck sends the
 * version check through CD; its answer comes back to OnCheckResult, which reads the picture's url
 * from the answer's JSON. PicturePath picks where in the private cache folder the picture goes.
 * PictureCache::Fetch writes it on a pool thread, and only a path it reports as written reaches
 * Store, which sets it in the data store, sends it on the signal bus and emits Stored.
 */
#include "AppQrCode.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include "PictureCache.h"
#include "corelink.h"

namespace {
constexpr int kVersionCheckCommand = 311;
constexpr const char* kModuleName = "Tessera";
constexpr const char* kAppQrCodeKey = "QJScreen.app.qrcode";
constexpr const char* kAppQrCodeSignal = "QJScreen.Signal.app.qrcode";
}  // namespace

void AppQrCode::RequestCheck() {
    if (!CD)
        return;
    // With no CD the check is never sent, so OnCheckResult never runs.
    CD->Call(kModuleName, kVersionCheckCommand, bg::Value(), [this](bg::Value& result) { OnCheckResult(result); });
}

QString AppQrCode::PicturePath(const QString& url) {
    const QString folder = PictureCache::PrivateFolder();
    if (folder.isEmpty())
        return QString();
    // Only the suffix follows the url: "x/code.png" gives "<folder>/qjscreen_appqrocde.png", while
    // "x/code.gif" or a url with a query gives ".jpg". Every fetch reuses the same name.
    const QString suffix = url.endsWith(QLatin1String(".png")) ? QStringLiteral(".png") : QStringLiteral(".jpg");
    return folder + QStringLiteral("/qjscreen_appqrocde") + suffix;
}

void AppQrCode::OnCheckResult(const bg::Value& value) {
    const bg::ValueMap result = value.toMap();
    // A missing errcode reads as -1, so an answer without one counts as failed.
    if (result.get_data("errcode").toInt(-1) != 0)
        return;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(result.get_data("result").toString()), &error);
    if (error.error != QJsonParseError::NoError) {
        BridgeLog(bg::Logger::Error, "ver_check result parse error: %s", error.errorString().toUtf8().constData());
        return;
    }
    const QJsonValue configsValue = document.object().value(QStringLiteral("configs"));
    QJsonObject configs;
    // "configs" may come as an object or as a string that holds JSON. A string whose JSON is not
    // an object ends here quietly.
    if (configsValue.isString()) {
        const QJsonDocument inner = QJsonDocument::fromJson(configsValue.toString().toUtf8());
        if (!inner.isObject())
            return;
        configs = inner.object();
    } else if (configsValue.isObject()) {
        configs = configsValue.toObject();
    } else {
        return;
    }
    const QString url = configs.value(QStringLiteral("appqrcode")).toString();
    if (url.isEmpty())
        return;

    const QString target = PicturePath(url);
    if (target.isEmpty())
        return;

    // A slow server must not freeze the window: the transfer runs on a pool
    // thread and only a picture that was really written is announced.
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        const QString written = watcher->result();
        watcher->deleteLater();
        // An empty result means Fetch wrote nothing, so the store and the listeners keep what they
        // had.
        if (!written.isEmpty())
            Store(written);
    });
    watcher->setFuture(QtConcurrent::run(&PictureCache::Fetch, url, target, kMaxPictureBytes));
}

void AppQrCode::Store(const QString& path) {
    const std::string utf8 = path.toUtf8().toStdString();
    // dataStore and signalBus are each checked, so one can be missing while the other is still
    // told. Stored is emitted either way.
    if (CD && CD->dataStore)
        CD->dataStore->Set(kAppQrCodeKey, bg::Value(utf8));
    if (CD && CD->signalBus)
        CD->signalBus->Emit(kAppQrCodeSignal, bg::Value(utf8));
    emit Stored(path);
}
