/*
 * Holds the jsoncpp writer and reader settings shared by every payload. Write adds a line feed
 * after the document. Parse hands the document over only on success and turns reader exceptions
 * into its error text.
 */
#include "JsonWireFormat.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace {

const Json::StreamWriterBuilder& CompactBuilder() {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["commentStyle"] = "None";
        b["emitUTF8"] = false;
        b["enableYAMLCompatibility"] = false;
        b["dropNullPlaceholders"] = false;
        return b;
    }();
    return builder;
}

const Json::CharReaderBuilder& LenientBuilder() {
    // The builder's default settings are the lenient reading the header describes.
    static const Json::CharReaderBuilder builder;
    return builder;
}

}  // namespace

std::string JsonWireFormat::Write(const Json::Value& value) {
    std::string text = Json::writeString(CompactBuilder(), value);
    text += '\n';
    return text;
}

bool JsonWireFormat::Parse(const char* text, size_t length, Json::Value* out, std::string* error) {
    std::unique_ptr<Json::CharReader> reader(LenientBuilder().newCharReader());
    std::string errors;
    Json::Value value;
    bool ok = false;
    try {
        // The reader may throw; catching it means callers see only false with the text.
        ok = reader->parse(text, text + length, &value, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    if (!ok) {
        if (error) {
            *error = errors;
        }
        return false;
    }
    *out = std::move(value);
    return true;
}
