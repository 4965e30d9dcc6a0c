// The one text form of every JSON document this system sends to viewers and helpers:
// compact, members in ascending byte order of their names, non-ASCII as \u escapes,
// one line feed after the document; an object nothing was added to is written null.
// Incoming texts are read leniently (comments allowed, any kind of root value).
#pragma once

#include <json/value.h>

#include <string>

class JsonWireFormat {
public:
    static std::string Write(const Json::Value& value);
    // False (with the reader's error text) when the text is not JSON.
    static bool Parse(const char* text, size_t length, Json::Value* out, std::string* error);
    static bool Parse(const std::string& text, Json::Value* out, std::string* error) {
        return Parse(text.data(), text.size(), out, error);
    }
};
