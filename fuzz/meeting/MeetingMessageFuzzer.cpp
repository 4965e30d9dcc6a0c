// Envelopes and payloads from viewers and hosts: parsing must never crash, and what is parsed
// must write back in the wire form and read again to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MeetingMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    MeetingMessage message = MeetingMessage::Parse(text);
    std::string written = MeetingMessage::Write(message);
    MeetingMessage again = MeetingMessage::Parse(written);
    if (again.GetType() != message.GetType() || MeetingMessage::Write(again) != written) {
        std::abort();
    }
    PlayAddressData::Parse(text)->ToJson();
    PlayRequestData::Parse(text)->ToJson();
    UserListData::Parse(text)->ToJson();
    FileData::Parse(text)->ToJson();
    ChoiceQuestionData::Parse(text)->ToJson();
    MirrorData::Parse(text)->ToJson();
    SdpData::Parse(text)->ToJson();
    QuestionEndData::Parse(text)->ToJson();
    FileRefusalData::Parse(text)->ToJson();
    return 0;
}
