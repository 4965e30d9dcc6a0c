// One message between a host and a viewer: the envelope
//   {"data":"<payload JSON text>","error":"","error_code":0,"type":N}\n
// and its payload. Parsing never fails: a bad envelope gives type 0, an error report
// (error_code not 0) and a type outside 1-8 give no payload, a bad payload gives the
// empty payload of its class.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "ChoiceQuestionData.h"
#include "FileData.h"
#include "FileRefusalData.h"
#include "IData.h"
#include "MirrorData.h"
#include "PlayAddressData.h"
#include "PlayRequestData.h"
#include "QuestionEndData.h"
#include "SourceChangeData.h"
#include "SdpData.h"
#include "UserListData.h"

class MeetingMessage {
public:
    MeetingMessage() = default;
    // A request without payload (the viewer's types 1 and 2).
    explicit MeetingMessage(int type) : type_(type) {}

    // Messages with a new payload, one builder per type. A null list gives a type-0 message.
    static MeetingMessage BuildPlayAddress(uint16_t port, const char* path, const char* title, bool isWebrtc);
    static MeetingMessage BuildUserList(const std::list<std::string>* list, const std::list<bool>* mobile,
                                        const std::list<bool>* cutOff = nullptr);
    static MeetingMessage BuildFile(uint32_t port, const char* id, const char* name);
    // A question's text goes with it when title is not empty.
    static MeetingMessage BuildChoiceQuestion(const char* id, const char* answer, int type,
                                              const char* title = nullptr);
    static MeetingMessage BuildMirror(uint32_t port, uint32_t result);
    static MeetingMessage BuildSdp(const char* type, const char* sdp);
    static MeetingMessage BuildQuestionEnd(const char* id);
    static MeetingMessage BuildSourceChange(bool changing);
    // The viewer turns down the offered file of that id.
    static MeetingMessage BuildFileRefusal(const std::string& id, FileRefusalData::Reason reason);
    // The viewer's play-address request with a challenge (Base64) for the host to sign.
    static MeetingMessage BuildPlayRequest(const std::string& challenge);
    // A message carrying the given payload; type 0 for a type outside 1-8, a missing
    // payload or a payload of another type.
    static MeetingMessage Build(int type, std::shared_ptr<IData> data);

    static MeetingMessage Parse(const std::string& text);
    static std::string Write(const MeetingMessage& message);

    int GetType() const { return type_; }
    std::shared_ptr<IData> GetData() const { return data_; }
    int GetErrorCode() const { return errorCode_; }
    const std::string& GetError() const { return error_; }

private:
    int type_ = 0;
    std::shared_ptr<IData> data_;
    int errorCode_ = 0;
    std::string error_;
};
