// The SDP exchange over HTTP: the offer envelope is POSTed as the request body,
// the reply is {"errcode":N,"errmsg":"...","data":{"answer":"<envelope>"}}.
#pragma once

#include <functional>
#include <string>

namespace qjrtc {

// The swap function of a connection: offer envelope in; true with the answer
// envelope, or false with the error text that is reported as -205 / -105.
using SwapFunction = std::function<bool(const std::string& offer, std::string* answer, std::string* error)>;

// The 200 reply of the signalling endpoint.
struct HttpSdpResp {
    int ErrCode = 0;
    std::string ErrMsg;
    std::string Sdp;  // data.answer
};

// Parses a 200 reply body. False with the parser's text for a body that is not a
// JSON object or has a member of the wrong kind.
bool ParseHttpSdpResp(const std::string& body, HttpSdpResp* resp, std::string* error);

bool Http_SwapSDP(const std::string& url, const std::string& offer, std::string* answer, std::string* error);

}  // namespace qjrtc
