#include "ShareNameCodec.h"

#include <QByteArray>

#include "corelink.h"

std::string EncodeShareName(const QString& shareName) {
    const std::string utf8 = shareName.toUtf8().toStdString();
    if (CD && CD->codec) return CD->codec->Base64Encode(utf8);
    return QByteArray::fromStdString(utf8).toBase64().toStdString();
}
