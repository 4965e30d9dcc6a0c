/*
 * Reads and writes the type-4 question or answer payload through JsonWireFormat. Parse never
 * fails: a bad text gives an empty object. ToJson leaves "title" out when it is empty, so the text
 * matches what a title-less peer writes.
 */
#include "ChoiceQuestionData.h"

#include "JsonWireFormat.h"

std::shared_ptr<ChoiceQuestionData> ChoiceQuestionData::Parse(const std::string& text) {
    auto data = std::make_shared<ChoiceQuestionData>();
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return data;
    }
    try {
        // Members are read into a local and moved in only after every read succeeds, so a wrong
        // kind (for example "type":"x", which throws) leaves the result all default rather than
        // half filled.
        ChoiceQuestionData read;
        read.id = root["id"].asString();
        read.answer = root["answer"].asString();
        read.type = root["type"].asInt();
        // Only a text is a title; anything else reads as none.
        const Json::Value& title = root["title"];
        if (title.isString())
            read.title = title.asString();
        *data = std::move(read);
    } catch (const Json::Exception&) {
    }
    return data;
}

std::string ChoiceQuestionData::ToJson() const {
    Json::Value root;
    root["id"] = id;
    root["answer"] = answer;
    root["type"] = type;
    if (!title.empty())
        root["title"] = title;
    return JsonWireFormat::Write(root);
}
