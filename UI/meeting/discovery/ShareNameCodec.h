// Share names travel on the LAN (DNS-SD instance names, announcements) as standard Base64
// of their UTF-8 bytes.
#pragma once

#include <QString>

#include <string>

// Through the bridge's codec when the bridge is up; before it is (or after it is down)
// the same standard Base64 is made here.
std::string EncodeShareName(const QString& shareName);
