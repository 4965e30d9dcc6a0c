/*
 * Turns a session description into the Base64 envelope and back. Encode builds the JSON by hand
 * through AppendJsonString, compact with "type" first, then Base64-encodes it. Decode decodes the
 * Base64 strictly, parses the text with JsonCpp and checks only the two members it knows. A
 * missing member leaves its field empty, and on any failure the caller's description is left as it
 * was.
 */
#include "SdpEnvelope.h"

#include "Base64.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace qjrtc {

namespace {

void AppendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

// For type "offer" and sdp "v=0" followed by CR LF, the text is {"type":"offer","sdp":"v=0\r\n"}
// with the CR and LF escaped, and that text is what gets Base64-encoded.
std::string SdpEnvelope::Encode(const SessionDescription& desc) {
    std::string json = "{\"type\":";
    AppendJsonString(json, desc.type);
    json += ",\"sdp\":";
    AppendJsonString(json, desc.sdp);
    json += '}';
    return Base64::Encode(json);
}

bool SdpEnvelope::Decode(const std::string& envelope, SessionDescription* desc, std::string* error) {
    std::string json;
    if (!Base64::DecodeStrict(envelope, &json)) {
        if (error) *error = "illegal base64 data in envelope";
        return false;
    }
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errs;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A valid JSON array or number parses but fails the isObject test; errs is empty then, hence
    // the fixed message.
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errs) || !root.isObject()) {
        if (error) *error = errs.empty() ? "envelope is not a JSON object" : errs;
        return false;
    }
    // Filled in a local and moved out only at the end, so a bad "type" found after "sdp" was read
    // never half-updates *desc.
    SessionDescription out;
    if (root.isMember("sdp")) {
        if (!root["sdp"].isString()) {
            if (error) *error = "envelope member sdp is not a string";
            return false;
        }
        out.sdp = root["sdp"].asString();
    }
    if (root.isMember("type")) {
        if (!root["type"].isString()) {
            if (error) *error = "envelope member type is not a string";
            return false;
        }
        std::string type = root["type"].asString();
        // Matching ignores case: "Offer" is accepted and stored as "offer", though the error text
        // quotes the type as it was sent.
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
        if (type != "offer" && type != "pranswer" && type != "answer" && type != "rollback") {
            if (error) *error = "unknown session description type " + root["type"].asString();
            return false;
        }
        out.type = type;
    }
    *desc = std::move(out);
    return true;
}

}  // namespace qjrtc
