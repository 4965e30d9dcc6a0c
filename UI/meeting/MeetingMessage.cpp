/*
 * Builds, parses and writes the host/viewer envelope, whose "data" member holds the payload's own
 * JSON as a string. The builders make a fresh payload and pass it through Build, which checks that
 * its type matches. Parse reads the envelope first, then hands the "data" text to the payload
 * class of that type. Write serializes whatever the message holds, payload or none.
 */
#include "MeetingMessage.h"

#include "JsonWireFormat.h"

namespace {

// Lets the builders take null C strings, passing them on as empty texts.
const char* OrEmpty(const char* text) {
    return text ? text : "";
}

}  // namespace

MeetingMessage MeetingMessage::Build(int type, std::shared_ptr<IData> data) {
    MeetingMessage message;
    // Takes types 1 to 9 and requires the payload to name the same type. Any mismatch gives the
    // default message: type 0, no payload.
    if (type < 1 || type > 9 || !data || data->Type() != type) {
        return message;
    }
    message.type_ = type;
    message.data_ = std::move(data);
    return message;
}

MeetingMessage MeetingMessage::BuildPlayAddress(uint16_t port, const char* path, const char* title, bool isWebrtc) {
    return Build(1, std::make_shared<PlayAddressData>(port, OrEmpty(path), OrEmpty(title), isWebrtc));
}

// mobile and cutOff may be null, which gives empty flag lists.
MeetingMessage MeetingMessage::BuildUserList(const std::list<std::string>* list, const std::list<bool>* mobile,
                                             const std::list<bool>* cutOff) {
    if (!list) {
        return MeetingMessage();
    }
    return Build(2, std::make_shared<UserListData>(*list, mobile ? *mobile : std::list<bool>(),
                                                   cutOff ? *cutOff : std::list<bool>()));
}

// Makes a FileData without size or digest, so neither member is written.
MeetingMessage MeetingMessage::BuildFile(uint32_t port, const char* id, const char* name) {
    return Build(3, std::make_shared<FileData>(port, OrEmpty(id), OrEmpty(name)));
}

MeetingMessage MeetingMessage::BuildChoiceQuestion(const char* id, const char* answer, int type, const char* title) {
    return Build(4, std::make_shared<ChoiceQuestionData>(OrEmpty(id), OrEmpty(answer), type, OrEmpty(title)));
}

MeetingMessage MeetingMessage::BuildMirror(uint32_t port, uint32_t result) {
    return Build(5, std::make_shared<MirrorData>(port, result));
}

MeetingMessage MeetingMessage::BuildSdp(const char* type, const char* sdp) {
    return Build(6, std::make_shared<SdpData>(OrEmpty(type), OrEmpty(sdp)));
}

MeetingMessage MeetingMessage::BuildQuestionEnd(const char* id) {
    return Build(7, std::make_shared<QuestionEndData>(OrEmpty(id)));
}

MeetingMessage MeetingMessage::BuildSourceChange(bool changing) {
    return Build(9, std::make_shared<SourceChangeData>(changing));
}

MeetingMessage MeetingMessage::BuildFileRefusal(const std::string& id, FileRefusalData::Reason reason) {
    return Build(8, std::make_shared<FileRefusalData>(id, reason));
}

// Shares type 1 with the play address. Parse reads every type-1 payload as PlayAddressData.
MeetingMessage MeetingMessage::BuildPlayRequest(const std::string& challenge) {
    return Build(1, std::make_shared<PlayRequestData>(challenge));
}

MeetingMessage MeetingMessage::Parse(const std::string& text) {
    MeetingMessage message;
    Json::Value root;
    if (!JsonWireFormat::Parse(text, &root, nullptr)) {
        return message;
    }
    // Defaults for absent members: a null member reads as 0 or as empty text. For example,
    // {"type":3} reads as type 3 with an empty payload text, which FileData::Parse turns into an
    // empty FileData.
    int type = 0;
    std::string data;
    int errorCode = 0;
    std::string error;
    try {
        type = root["type"].asInt();
        data = root["data"].asString();
        errorCode = root["error_code"].asInt();
        error = root["error"].asString();
    } catch (const Json::Exception&) {
        // A text where a number belongs (even "1"), or a root that is not an object.
        return message;
    }
    // Type and code are kept even when no payload is read.
    message.type_ = type;
    message.errorCode_ = errorCode;
    // An error report carries no payload: only the error text is kept, and "data" is ignored.
    if (errorCode != 0) {
        message.error_ = error;
        return message;
    }
    switch (type) {
    case 1: message.data_ = PlayAddressData::Parse(data); break;
    case 2: message.data_ = UserListData::Parse(data); break;
    case 3: message.data_ = FileData::Parse(data); break;
    case 4: message.data_ = ChoiceQuestionData::Parse(data); break;
    case 5: message.data_ = MirrorData::Parse(data); break;
    case 6: message.data_ = SdpData::Parse(data); break;
    case 7: message.data_ = QuestionEndData::Parse(data); break;
    case 8: message.data_ = FileRefusalData::Parse(data); break;
    case 9: message.data_ = SourceChangeData::Parse(data); break;
    // Any other type (0, negative, 10 and up) keeps a null payload.
    default: break;
    }
    return message;
}

std::string MeetingMessage::Write(const MeetingMessage& message) {
    Json::Value root;
    root["type"] = message.type_;
    // A message without a payload writes "data" as an empty string.
    root["data"] = message.data_ ? message.data_->ToJson() : std::string();
    root["error_code"] = message.errorCode_;
    root["error"] = message.error_;
    return JsonWireFormat::Write(root);
}
