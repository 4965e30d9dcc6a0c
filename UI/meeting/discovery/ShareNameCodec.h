// Share names travel on the LAN (DNS-SD instance names, announcements) as standard Base64
// of their UTF-8 bytes.
#pragma once

#include <QString>

#include <string>

std::string EncodeShareName(const QString& shareName);
