/*
 * Converts the QString to UTF-8 first, then Base64-encodes those bytes.
 */
#include "ShareNameCodec.h"

#include "Base64.h"

std::string EncodeShareName(const QString& shareName) { return Base64::Encode(shareName.toUtf8().toStdString()); }
