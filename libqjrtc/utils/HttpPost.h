// One HTTP POST for the SDP exchange.
#pragma once

#include <string>

namespace qjrtc {

// The url actually requested: unchanged when it is at least four characters and
// starts with "http" (lower case), otherwise "http://" in front of it.
std::string NormalisePostUrl(const std::string& url);

// Posts body with the given Content-Type. True with the body of a 200 reply. On
// failure error holds: the client's own text when no response came; for another
// status "<code> <reason>" followed by " ---> " and the body when the body is not
// empty. Redirects are followed (http and https only). Connect and total time and
// the reply size are bounded so that an endpoint cannot hang or flood the caller.
bool QJPost(const std::string& url, const std::string& contentType, const std::string& body, std::string* response,
            std::string* error);

}  // namespace qjrtc
