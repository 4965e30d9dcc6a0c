/*
 * Converts the host's question-end message (type 7) to and from JSON. Parse always returns an
 * object, whose id is empty when the text is unreadable.
 */
#include "QuestionEndData.h"

#include "JsonWireFormat.h"

std::shared_ptr<QuestionEndData> QuestionEndData::Parse(const std::string& text) {
    auto data = std::make_shared<QuestionEndData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return data;
    }
    try {
        data->id = root["id"].asString();
    } catch (const Json::Exception&) {
        // A member that jsoncpp cannot convert to a string leaves the id empty.
        data->id.clear();
    }
    return data;
}

std::string QuestionEndData::ToJson() const {
    Json::Value root;
    root["id"] = id;
    return JsonWireFormat::Write(root);
}
