// One complete service found by the browser, as handed to its callback.
#pragma once

#include <QtGlobal>

#include <string>

struct BonjourServiceInfo {
    std::string name;      // instance name as browsed (Base64 of the share name, maybe with a rename suffix)
    std::string address;   // dotted IPv4 text
    quint16 port = 0;      // host byte order
    bool lock = false;     // the TXT key "lock" said "true"
    std::string hostName;  // the host the service runs on, as DNS-SD names it ("pc-3.local.")
};
