#pragma once

#include <string>

namespace QJ_Client {

// Outcome of one request. status 200 is success; any other value is either
// the HTTP status the server answered with, or the libcurl error number when
// no usable HTTP answer came (28: the time limit ran out), or one of QJNet's
// own numbers (QJNet::kStatusNoSpace). body holds the
// reply on success, and the server's reply or an error text otherwise.
struct QJResponse {
    int status = 0;
    std::string body;

    bool ok() const { return status == 200; }
};

} // namespace QJ_Client
