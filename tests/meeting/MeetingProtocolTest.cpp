// Exact bytes of every message the host, the viewers and the helpers exchange, both
// directions, and the lenient reading of what comes in.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BroadcasterMessage.h"
#include "MeetingMessage.h"
#include "MeetingProtocol.h"
#include "TransportMessage.h"

namespace {

// One write case. build makes the message, and bytes is the exact expected line, including its
// final newline.
struct WriteCase {
    const char* name;
    std::function<MeetingMessage()> build;
    std::string bytes;
};

// Names are passed as opaque text. The flags line up with the names by position.
const std::list<std::string> kTwoNames = {"QWxpY2U=", "Bob"};
const std::list<bool> kTwoFlags = {false, true};
const std::list<std::string> kNoNames;
// Marks the second name as cut off. kNobodyCutOff marks no one, and the cases below show the
// writer then leaves the marks out entirely.
const std::list<bool> kSecondCutOff = {false, true};
const std::list<bool> kNobodyCutOff = {false, false};

class MeetingMessageWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Write must give the expected bytes exactly. Parsing those bytes must give the same type and
// error code 0.
TEST_P(MeetingMessageWriteTest, WritesExactBytesAndReadsThemBack) {
    const WriteCase& c = GetParam();
    MeetingMessage built = c.build();
    EXPECT_EQ(MeetingMessage::Write(built), c.bytes);

    MeetingMessage read = MeetingMessage::Parse(c.bytes);
    EXPECT_EQ(read.GetType(), built.GetType());
    EXPECT_EQ(read.GetErrorCode(), 0);
    // When the built message has a payload, writing the parsed message again must reproduce the
    // same bytes.
    if (built.GetData()) {
        EXPECT_EQ(MeetingMessage::Write(read), c.bytes);
    } else {
        // A request's empty "data" is not JSON: the host reads it as the empty payload.
        ASSERT_TRUE(read.GetData());
        EXPECT_EQ(read.GetData()->Type(), built.GetType());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, MeetingMessageWriteTest,
    ::testing::Values(
        WriteCase{"play_address_request", [] { return MeetingMessage(1); },
                  "{\"data\":\"\",\"error\":\"\",\"error_code\":0,\"type\":1}\n"},
        WriteCase{"user_list_request", [] { return MeetingMessage(2); },
                  "{\"data\":\"\",\"error\":\"\",\"error_code\":0,\"type\":2}\n"},
        WriteCase{"play_address", [] { return MeetingMessage::BuildPlayAddress(0, "tavro.cn", "Tom", true); },
                  R"({"data":"{\"is_webrtc\":true,\"path\":\"tavro.cn\",\"port\":0,\"title\":\"Tom\"}\n","error":"","error_code":0,"type":1})"
                  "\n"},
        WriteCase{"play_address_non_ascii_title",
                  [] { return MeetingMessage::BuildPlayAddress(0, "tavro.cn", "T\xC3\xB6m \xE4\xBC\x9A", true); },
                  R"({"data":"{\"is_webrtc\":true,\"path\":\"tavro.cn\",\"port\":0,\"title\":\"T\\u00f6m \\u4f1a\"}\n","error":"","error_code":0,"type":1})"
                  "\n"},
        WriteCase{"user_list", [] { return MeetingMessage::BuildUserList(&kTwoNames, &kTwoFlags); },
                  R"({"data":"{\"list\":[\"QWxpY2U=\",\"Bob\"],\"mobile\":[false,true]}\n","error":"","error_code":0,"type":2})"
                  "\n"},
        // Marks go only with a list that has someone cut off: older viewers read the rest.
        WriteCase{"user_list_with_one_cut_off",
                  [] { return MeetingMessage::BuildUserList(&kTwoNames, &kTwoFlags, &kSecondCutOff); },
                  R"({"data":"{\"cut_off\":[false,true],\"list\":[\"QWxpY2U=\",\"Bob\"],\"mobile\":[false,true]}\n","error":"","error_code":0,"type":2})"
                  "\n"},
        WriteCase{"user_list_nobody_cut_off",
                  [] { return MeetingMessage::BuildUserList(&kTwoNames, &kTwoFlags, &kNobodyCutOff); },
                  R"({"data":"{\"list\":[\"QWxpY2U=\",\"Bob\"],\"mobile\":[false,true]}\n","error":"","error_code":0,"type":2})"
                  "\n"},
        WriteCase{"user_list_empty_is_null", [] { return MeetingMessage::BuildUserList(&kNoNames, nullptr); },
                  R"({"data":"null\n","error":"","error_code":0,"type":2})"
                  "\n"},
        WriteCase{"file", [] { return MeetingMessage::BuildFile(9700, "5f0c-11", "report \"v2\".pdf"); },
                  R"({"data":"{\"id\":\"5f0c-11\",\"name\":\"report \\\"v2\\\".pdf\",\"port\":9700}\n","error":"","error_code":0,"type":3})"
                  "\n"},
        WriteCase{"question", [] { return MeetingMessage::BuildChoiceQuestion("12", "", 2); },
                  R"({"data":"{\"answer\":\"\",\"id\":\"12\",\"type\":2}\n","error":"","error_code":0,"type":4})"
                  "\n"},
        // The question's text goes along; an empty one is left out, as a peer that
        // predates it writes the question.
        WriteCase{"question_with_title",
                  [] { return MeetingMessage::BuildChoiceQuestion("12", "", 1, "\xE5\x9C\xB0\xE7\x90\x83\xE6\x98\xAF\xE5\x9C\x86\xE7\x9A\x84\"?\"\n"); },
                  R"({"data":"{\"answer\":\"\",\"id\":\"12\",\"title\":\"\\u5730\\u7403\\u662f\\u5706\\u7684\\\"?\\\"\\n\",\"type\":1}\n","error":"","error_code":0,"type":4})"
                  "\n"},
        WriteCase{"question_empty_title_left_out", [] { return MeetingMessage::BuildChoiceQuestion("12", "", 2, ""); },
                  R"({"data":"{\"answer\":\"\",\"id\":\"12\",\"type\":2}\n","error":"","error_code":0,"type":4})"
                  "\n"},
        WriteCase{"answer", [] { return MeetingMessage::BuildChoiceQuestion("12", "A,C", 2); },
                  R"({"data":"{\"answer\":\"A,C\",\"id\":\"12\",\"type\":2}\n","error":"","error_code":0,"type":4})"
                  "\n"},
        WriteCase{"mirror", [] { return MeetingMessage::BuildMirror(9527, 1); },
                  R"({"data":"{\"port\":9527,\"result\":1}\n","error":"","error_code":0,"type":5})"
                  "\n"},
        WriteCase{"sdp", [] { return MeetingMessage::BuildSdp("offer", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"); },
                  R"({"data":"{\"sdp\":\"v=0\\r\\no=- 1 1 IN IP4 127.0.0.1\\r\\n\",\"type\":\"offer\"}\n","error":"","error_code":0,"type":6})"
                  "\n"},
        WriteCase{"question_end", [] { return MeetingMessage::BuildQuestionEnd("12"); },
                  R"({"data":"{\"id\":\"12\"}\n","error":"","error_code":0,"type":7})"
                  "\n"},
        WriteCase{"file_refusal",
                  [] { return MeetingMessage::BuildFileRefusal("5f0c-11", FileRefusalData::kQueueFull); },
                  R"({"data":"{\"id\":\"5f0c-11\",\"reason\":\"queue_full\"}\n","error":"","error_code":0,"type":8})"
                  "\n"},
        WriteCase{"source_changing", [] { return MeetingMessage::BuildSourceChange(true); },
                  R"({"data":"{\"changing\":true}\n","error":"","error_code":0,"type":9})"
                  "\n"},
        WriteCase{"source_changed", [] { return MeetingMessage::BuildSourceChange(false); },
                  R"({"data":"{\"changing\":false}\n","error":"","error_code":0,"type":9})"
                  "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Build gives type 0 when the payload is missing or does not belong to the type. Here each payload
// except the last two is paired with the type one above its own: sdp is 6, question end 7, refusal
// 8, source change 9. Type 0 and mirror type 5 also reject an sdp payload, and type 6 rejects a
// null one. A default message writes type 0 with empty data.
TEST(MeetingMessageBuildTest, MissingPayloadOrUnknownTypeGivesTypeZero) {
    EXPECT_EQ(MeetingMessage::BuildUserList(nullptr, &kTwoFlags).GetType(), 0);
    EXPECT_EQ(MeetingMessage::Build(7, std::make_shared<SdpData>("a", "b")).GetType(), 0);
    EXPECT_EQ(MeetingMessage::Build(8, std::make_shared<QuestionEndData>("1")).GetType(), 0);
    EXPECT_EQ(MeetingMessage::Build(9, std::make_shared<FileRefusalData>("1", FileRefusalData::kQueueFull)).GetType(),
              0);
    EXPECT_EQ(MeetingMessage::Build(10, std::make_shared<SourceChangeData>(true)).GetType(), 0);
    EXPECT_EQ(MeetingMessage::Build(0, std::make_shared<SdpData>("a", "b")).GetType(), 0);
    EXPECT_EQ(MeetingMessage::Build(5, std::make_shared<SdpData>("a", "b")).GetType(), 0);
    EXPECT_EQ(MeetingMessage::Build(6, nullptr).GetType(), 0);
    EXPECT_EQ(MeetingMessage::Write(MeetingMessage()), "{\"data\":\"\",\"error\":\"\",\"error_code\":0,\"type\":0}\n");
}

// Expected outcome of parsing text: the type, whether a payload was made, and the error code and
// error text.
struct ParseCase {
    const char* name;
    std::string text;
    int type;
    bool hasData;
    int errorCode;
    std::string error;
};

class MeetingMessageParseTest : public ::testing::TestWithParam<ParseCase> {};

// When a payload is made, its own Type() must agree with the envelope's type.
TEST_P(MeetingMessageParseTest, ReadsLenientlyAndNeverFails) {
    const ParseCase& c = GetParam();
    MeetingMessage m = MeetingMessage::Parse(c.text);
    EXPECT_EQ(m.GetType(), c.type);
    EXPECT_EQ(m.GetData() != nullptr, c.hasData);
    EXPECT_EQ(m.GetErrorCode(), c.errorCode);
    EXPECT_EQ(m.GetError(), c.error);
    if (m.GetData()) {
        EXPECT_EQ(m.GetData()->Type(), c.type);
    }
}

// Any member of the wrong kind puts the whole envelope back to type 0 with no payload. That
// includes type given as text, an object or a non-integer such as 1e300, data given as an array,
// and error_code given as text. A number in data is taken as text. A nonzero error_code keeps the
// type and the error but drops the payload. Unknown and negative types are kept, with no payload.
// A missing data member still yields the empty payload. Comments are accepted.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, MeetingMessageParseTest,
    ::testing::Values(
        ParseCase{"only_type", R"({"type":1})", 1, true, 0, ""},
        ParseCase{"error_report_drops_payload", R"({"type":3,"data":"{\"port\":1}","error_code":5,"error":"busy"})", 3,
                  false, 5, "busy"},
        ParseCase{"type_as_digit_text", R"({"type":"1","data":""})", 0, false, 0, ""},
        ParseCase{"type_as_object", R"({"type":{}})", 0, false, 0, ""},
        ParseCase{"data_as_number_is_text", R"({"type":6,"data":5})", 6, true, 0, ""},
        ParseCase{"data_as_array", R"({"type":6,"data":[]})", 0, false, 0, ""},
        ParseCase{"error_code_as_text", R"({"type":1,"error_code":"x"})", 0, false, 0, ""},
        ParseCase{"array_root", "[1,2]", 0, false, 0, ""},
        ParseCase{"number_root", "42", 0, false, 0, ""},
        ParseCase{"null_root", "null", 0, false, 0, ""},
        ParseCase{"not_json", "{\"type\":", 0, false, 0, ""},
        ParseCase{"empty", "", 0, false, 0, ""},
        ParseCase{"unknown_type", R"({"type":99,"data":"{\"a\":1}"})", 99, false, 0, ""},
        // A question's end from a later host: fields this program does not know are passed over.
        ParseCase{"question_end_with_more", R"({"type":7,"data":"{\"id\":\"3\",\"why\":\"time\"}","later":1})", 7,
                  true, 0, ""},
        ParseCase{"negative_type", R"({"type":-3})", -3, false, 0, ""},
        ParseCase{"comments_allowed", "/* hi */ {\"type\":2 // x\n}", 2, true, 0, ""},
        ParseCase{"huge_type_number", R"({"type":1e300})", 0, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Port 70000 is kept modulo 65536: 70000 - 65536 = 4464. A numeric title becomes its text, "7",
// and is_webrtc 1 reads as true. A single member of the wrong kind, such as "yes" for is_webrtc,
// empties the whole payload: port and path fall to 0 and "" although both were valid. Null reads
// as empty.
TEST(PayloadParseTest, PlayAddressKeepsLowSixteenBitsAndReadsKindsLeniently) {
    auto p = PlayAddressData::Parse(R"({"port":70000,"path":"tavro.cn","title":7,"is_webrtc":1})");
    EXPECT_EQ(p->port, 4464);
    EXPECT_EQ(p->path, "tavro.cn");
    EXPECT_EQ(p->title, "7");
    EXPECT_TRUE(p->is_webrtc);
    auto bad = PlayAddressData::Parse(R"({"port":1,"path":"x","title":"t","is_webrtc":"yes"})");
    EXPECT_EQ(bad->port, 0);
    EXPECT_EQ(bad->path, "");
    EXPECT_FALSE(bad->is_webrtc);
    auto nulls = PlayAddressData::Parse(R"({"port":null,"title":null})");
    EXPECT_EQ(nulls->port, 0);
    EXPECT_EQ(nulls->title, "");
}

// The share's identity on the wire: a play address with the key and a proof, the
// request of a new join with its challenge, each written byte for byte and read back.
TEST(ShareIdentityWireTest, KeyProofAndChallengeTravelInTheirPayloads) {
    // key and proof are set after construction. They are written among the other keys in sorted
    // order, between is_webrtc and path and between port and title.
    PlayAddressData proven(0, "tavro.cn", "Tom", true);
    proven.key = "S2V5";
    proven.proof = "UHJvb2Y=";
    EXPECT_EQ(MeetingMessage::Write(MeetingMessage::Build(1, std::make_shared<PlayAddressData>(proven))),
              R"({"data":"{\"is_webrtc\":true,\"key\":\"S2V5\",\"path\":\"tavro.cn\",\"port\":0,\"proof\":\"UHJvb2Y=\",\"title\":\"Tom\"}\n","error":"","error_code":0,"type":1})"
              "\n");
    auto read = PlayAddressData::Parse(proven.ToJson());
    EXPECT_EQ(read->key, "S2V5");
    EXPECT_EQ(read->proof, "UHJvb2Y=");
    EXPECT_EQ(read->title, "Tom");

    // A play request uses type 1, the same as a play address, with the challenge as its only
    // payload member.
    const std::string request = MeetingMessage::Write(MeetingMessage::BuildPlayRequest("Q2hhbGxlbmdl"));
    EXPECT_EQ(request, R"({"data":"{\"challenge\":\"Q2hhbGxlbmdl\"}\n","error":"","error_code":0,"type":1})"
                       "\n");
    // A host reads the request's payload itself, as it reads the envelope.
    EXPECT_EQ(PlayRequestData::Parse("{\"challenge\":\"Q2hhbGxlbmdl\"}\n")->challenge, "Q2hhbGxlbmdl");
    // Each row pairs a request's payload text with the challenge expected from it. Empty text,
    // null, an array, unterminated JSON, an object as the value or a missing member all give an
    // empty challenge. A number is read as its text.
    const struct {
        const char* text;
        const char* challenge;
    } requests[] = {
        {"", ""},                               // a first join's request: no payload at all
        {"null", ""},                           {"[\"Q2g=\"]", ""},
        {"{\"challenge\":7}", "7"},             {"{\"challenge\":{\"a\":1}}", ""},
        {"{\"challenge\":\"Q2g=\"", ""},       {"{\"other\":\"Q2g=\"}", ""},
    };
    for (const auto& r : requests) EXPECT_EQ(PlayRequestData::Parse(r.text)->challenge, r.challenge) << r.text;
}

TEST(PayloadParseTest, UserListReadsEachListOnItsOwn) {
    auto nothing = UserListData::Parse("null");
    EXPECT_TRUE(nothing->list.empty());
    EXPECT_TRUE(nothing->mobile.empty());
    // Lists of unequal length are kept as read, with nothing padded or trimmed.
    auto uneven = UserListData::Parse(R"({"list":["a","b"],"mobile":[true]})");
    EXPECT_EQ(uneven->list, (std::list<std::string>{"a", "b"}));
    EXPECT_EQ(uneven->mobile, (std::list<bool>{true}));
    auto notArrays = UserListData::Parse(R"({"list":"a","mobile":{}})");
    EXPECT_TRUE(notArrays->list.empty());
    EXPECT_TRUE(notArrays->mobile.empty());
    // One bad element clears both lists, not only the list it sits in.
    auto badElement = UserListData::Parse(R"({"list":["a",{}],"mobile":[true]})");
    EXPECT_TRUE(badElement->list.empty());
    EXPECT_TRUE(badElement->mobile.empty());
    // An empty default payload writes "null\n", the same form the empty user-list message carries.
    EXPECT_EQ(UserListData().ToJson(), "null\n");
    // Marks are read as they come; the reader holds their length against the names'.
    auto marked = UserListData::Parse(R"({"list":["a","b"],"mobile":[false,false],"cut_off":[false,true]})");
    EXPECT_EQ(marked->cutOff, (std::list<bool>{false, true}));
    auto unmarked = UserListData::Parse(R"({"list":["a"],"mobile":[false]})");
    EXPECT_TRUE(unmarked->cutOff.empty());
    // A cut_off element of the wrong kind empties the names as well.
    auto badMark = UserListData::Parse(R"({"list":["a"],"mobile":[false],"cut_off":[{}]})");
    EXPECT_TRUE(badMark->list.empty());
}

TEST(PayloadParseTest, WrongKindsGiveTheEmptyPayload) {
    // An array root gives an all-zero mirror. A negative port empties the whole payload, so the
    // valid result 2 also reads as 0.
    auto mirror = MirrorData::Parse("[1,2]");
    EXPECT_EQ(mirror->port, 0u);
    EXPECT_EQ(mirror->result, 0u);
    auto negative = MirrorData::Parse(R"({"port":-1,"result":2})");
    EXPECT_EQ(negative->result, 0u);
    auto question = ChoiceQuestionData::Parse("not json");
    EXPECT_EQ(question->id, "");
    EXPECT_EQ(question->answer, "");
    EXPECT_EQ(question->type, 0);
    // A numeric id is read as its text "12". With no title member, the title is empty.
    auto numericId = ChoiceQuestionData::Parse(R"({"id":12,"answer":"B","type":2})");
    EXPECT_EQ(numericId->id, "12");
    EXPECT_EQ(numericId->title, "");
    // A title that is no text is no title; the question itself still stands.
    for (const char* title : {"7", "null", "[\"Q\"]", "{\"t\":\"Q\"}", "true"}) {
        // Splices each non-text value in as the title of an otherwise valid question.
        auto question = ChoiceQuestionData::Parse(std::string(R"({"id":"3","answer":"","type":2,"title":)") + title + "}");
        EXPECT_EQ(question->title, "") << title;
        EXPECT_EQ(question->id, "3") << title;
        EXPECT_EQ(question->type, 2) << title;
    }
    // The answer member is missing here, and the title is still read.
    EXPECT_EQ(ChoiceQuestionData::Parse(R"({"id":"3","type":2,"title":"Q?"})")->title, "Q?");
    // Port given as text empties the whole file payload, so the valid id reads as empty too.
    auto file = FileData::Parse(R"({"port":"9700","id":"x","name":"y"})");
    EXPECT_EQ(file->port, 0u);
    EXPECT_EQ(file->id, "");
    // sdp given as an array empties the type as well.
    auto sdp = SdpData::Parse(R"({"type":"answer","sdp":["v=0"]})");
    EXPECT_EQ(sdp->type, "");
    EXPECT_EQ(sdp->sdp, "");
    EXPECT_EQ(QuestionEndData::Parse(R"({"id":["12"]})")->id, "");
    EXPECT_EQ(QuestionEndData::Parse(R"({"id":12})")->id, "12");
    // A refusal names a file by its text id; a reason it does not know is another reason.
    for (const char* text : {R"({"id":12,"reason":"queue_full"})", R"({"id":["t"]})", "[]", "null", "not json"})
        EXPECT_EQ(FileRefusalData::Parse(text)->id, "") << text;
    // Only the exact lower-case "queue_full" is kQueueFull. A missing reason, other letter case or
    // a number gives kOther.
    EXPECT_EQ(FileRefusalData::Parse(R"({"id":"t","reason":"queue_full"})")->reason, FileRefusalData::kQueueFull);
    for (const char* text : {R"({"id":"t"})", R"({"id":"t","reason":"QUEUE_FULL"})", R"({"id":"t","reason":1})"})
        EXPECT_EQ(FileRefusalData::Parse(text)->reason, FileRefusalData::kOther) << text;
    // Only a true boolean leaves a switch notice standing.
    EXPECT_TRUE(SourceChangeData::Parse(R"({"changing":true})")->changing);
    // Each of these texts must leave changing false.
    for (const char* text : {R"({"changing":1})", R"({"changing":"true"})", R"({"changing":false})", "[true]", "null",
                             "not json", "{}"})
        EXPECT_FALSE(SourceChangeData::Parse(text)->changing) << text;
}

// A file's size goes with its offer when the host knows it; a peer that predates it, or
// a size that is no size, reads as unknown.
TEST(MeetingProtocolTest, FileOffersCarryTheirSizeOnlyWhenKnown) {
    // Without a size, no size member is written. With one, size follows port in key order.
    // 5000000000 needs more than 32 bits and is read intact. Negative, text and fractional sizes
    // read as -1, meaning unknown.
    EXPECT_EQ(FileData(9700, "t1", "a.pdf").ToJson(), R"({"id":"t1","name":"a.pdf","port":9700})"
                                                      "\n");
    EXPECT_EQ(FileData(9700, "t1", "a.pdf", 3145745).ToJson(), R"({"id":"t1","name":"a.pdf","port":9700,"size":3145745})"
                                                               "\n");
    EXPECT_EQ(FileData::Parse(R"({"port":9700,"id":"t","name":"n","size":5000000000})")->size, 5000000000);
    for (const char* text : {R"({"port":9700,"id":"t","name":"n"})", R"({"port":9700,"id":"t","name":"n","size":-4})",
                             R"({"port":9700,"id":"t","name":"n","size":"12"})",
                             R"({"port":9700,"id":"t","name":"n","size":1.5})"})
        EXPECT_EQ(FileData::Parse(text)->size, -1) << text;
}

// The digest goes with the offer once the host hashed the file; only 64 lower-case hex
// digits read as one. The pupil's word that the bytes failed it reads back as such.
TEST(MeetingProtocolTest, FileOffersCarryTheirDigestOnlyInItsOneForm) {
    // The digest is written under sha256, which sorts before size. Upper-case hex, 63 or 65
    // digits, a non-hex 'g', an empty string or a number all read as no digest.
    const std::string digest(64, 'a');
    EXPECT_EQ(FileData(9700, "t1", "a.pdf", 3, digest).ToJson(),
              R"({"id":"t1","name":"a.pdf","port":9700,"sha256":")" + digest + R"(","size":3})" "\n");
    EXPECT_EQ(FileData::Parse(FileData(9700, "t1", "a.pdf", 3, digest).ToJson())->sha256, digest);
    for (const std::string& other : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                     std::string(63, 'a') + "g", std::string()})
        EXPECT_EQ(FileData::Parse(R"({"port":9700,"id":"t","name":"n","sha256":")" + other + R"("})")->sha256, "")
            << other;
    EXPECT_EQ(FileData::Parse(R"({"port":9700,"id":"t","name":"n","sha256":7})")->sha256, "");
    // The kUnverified refusal survives the trip through ToJson and Parse with its id intact.
    const auto refusal = FileRefusalData::Parse(FileRefusalData("t", FileRefusalData::kUnverified).ToJson());
    EXPECT_EQ(refusal->id, "t");
    EXPECT_EQ(refusal->reason, FileRefusalData::kUnverified);
}

// --- Relay pipe messages -------------------------------------------------------------

TEST(BroadcasterMessageTest, WritesOfferBytesExactly) {
    // Relay lines have the keys content, error, id and type, in that order. An sdp line's content
    // is the JSON text of {sdp, type} with its own newline. Every other kind has empty content.
    // The id is written as a plain number up to 4294967295, the largest uint32_t.
    EXPECT_EQ(BroadcasterMessage::WriteSdp(0, "offer", "v=0\r\n"),
              R"({"content":"{\"sdp\":\"v=0\\r\\n\",\"type\":\"offer\"}\n","error":"","id":0,"type":"sdp"})"
              "\n");
    EXPECT_EQ(BroadcasterMessage::WriteSdp(4294967295u, "answer", ""),
              R"({"content":"{\"sdp\":\"\",\"type\":\"answer\"}\n","error":"","id":4294967295,"type":"sdp"})"
              "\n");
    EXPECT_EQ(BroadcasterMessage::WriteLive(12), R"({"content":"","error":"","id":12,"type":"live"})"
                                                 "\n");
    EXPECT_EQ(BroadcasterMessage::WriteGone(7), R"({"content":"","error":"","id":7,"type":"gone"})"
                                                "\n");
    EXPECT_EQ(BroadcasterMessage::WriteQuiet(3), R"({"content":"","error":"","id":3,"type":"quiet"})"
                                                 "\n");
    EXPECT_EQ(BroadcasterMessage::WriteBack(3), R"({"content":"","error":"","id":3,"type":"back"})"
                                                "\n");
    EXPECT_EQ(BroadcasterMessage::WriteLeave(4294967295u),
              R"({"content":"","error":"","id":4294967295,"type":"leave"})"
              "\n");
}

struct BroadcasterCase {
    const char* name;
    std::string payload;
    bool ok;
    std::string type;
    uint32_t id;
    std::string sdp;
};

class BroadcasterParseTest : public ::testing::TestWithParam<BroadcasterCase> {};

// Parse reports success as a bool. On failure it must also fill in the error text.
TEST_P(BroadcasterParseTest, ReadsWhatTheRelaySends) {
    const BroadcasterCase& c = GetParam();
    BroadcasterMessage m;
    std::string error;
    ASSERT_EQ(BroadcasterMessage::Parse(c.payload.data(), c.payload.size(), &m, &error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.sdp, c.sdp);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// Only sdp in the content is read; the content's own type, 5 in one case, is ignored. Other kinds
// keep their type and id without their content being parsed. For sdp, the content must be JSON,
// the id a non-negative number and sdp a string; otherwise Parse fails.
INSTANTIATE_TEST_SUITE_P(
    Payloads, BroadcasterParseTest,
    ::testing::Values(
        BroadcasterCase{"round_trip", BroadcasterMessage::WriteSdp(7, "answer", "v=0\r\n"), true, "sdp", 7, "v=0\r\n"},
        BroadcasterCase{"leave_round_trip", BroadcasterMessage::WriteLeave(9), true, "leave", 9, ""},
        BroadcasterCase{"content_type_not_read", R"({"type":"sdp","id":0,"content":"{\"type\":5,\"sdp\":\"x\"}"})",
                        true, "sdp", 0, "x"},
        BroadcasterCase{"other_type_kept_for_caller", R"({"type":"stats","id":3,"content":"not json"})", true,
                        "stats", 3, ""},
        BroadcasterCase{"content_not_json", R"({"type":"sdp","id":1,"content":"v=0"})", false, "", 0, ""},
        BroadcasterCase{"id_negative", R"({"type":"sdp","id":-1,"content":"{}"})", false, "", 0, ""},
        BroadcasterCase{"id_text", R"({"type":"sdp","id":"1","content":"{}"})", false, "", 0, ""},
        BroadcasterCase{"sdp_object", R"({"type":"sdp","id":1,"content":"{\"sdp\":{}}"})", false, "", 0, ""},
        BroadcasterCase{"not_json", "{{", false, "", 0, ""},
        BroadcasterCase{"array_root", "[]", false, "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- File-server pipe messages -------------------------------------------------------

struct TransportWriteCase {
    const char* name;
    std::string written;
    std::string bytes;
};

class TransportWriteTest : public ::testing::TestWithParam<TransportWriteCase> {};

// The writer's output must match byte for byte. Parse must then accept it; a null error pointer is
// allowed.
TEST_P(TransportWriteTest, WritesExactBytesAndReadsThemBack) {
    const TransportWriteCase& c = GetParam();
    EXPECT_EQ(c.written, c.bytes);
    TransportMessage m;
    EXPECT_EQ(TransportMessage::Parse(c.bytes.data(), c.bytes.size(), &m, nullptr),
              TransportMessage::ParseResult::kOk);
}

// Keys are written in sorted order. An added task always writes progress 0, and address only when
// one is given. A cancel fills path, user_id and progress with empty values. Host-to-helper types
// are 1 and 2; helper-to-host types are 1000 to 1003. The end reason is written as text.
INSTANTIATE_TEST_SUITE_P(
    Types, TransportWriteTest,
    ::testing::Values(
        TransportWriteCase{"add_task", TransportMessage::WriteAddTask(3, "6f1e", "/home/u/a b/\xC3\xA9.txt"),
                           R"({"content":"{\"path\":\"/home/u/a b/\\u00e9.txt\",\"progress\":0,\"task_id\":\"6f1e\",\"user_id\":3}\n","type":1})"
                           "\n"},
        TransportWriteCase{"add_task_for_an_address", TransportMessage::WriteAddTask(3, "6f1e", "/a", "192.168.1.20"),
                           R"({"content":"{\"address\":\"192.168.1.20\",\"path\":\"/a\",\"progress\":0,\"task_id\":\"6f1e\",\"user_id\":3}\n","type":1})"
                           "\n"},
        TransportWriteCase{"cancel_task", TransportMessage::WriteCancelTask("6f1e"),
                           R"({"content":"{\"path\":\"\",\"progress\":0,\"task_id\":\"6f1e\",\"user_id\":0}\n","type":2})"
                           "\n"},
        TransportWriteCase{"port", TransportMessage::WritePort(40123),
                           R"({"content":"{\"port\":40123}\n","type":1000})"
                           "\n"},
        TransportWriteCase{"file_ready", TransportMessage::WriteFileReady(2, "t", "/x"),
                           R"({"content":"{\"path\":\"/x\",\"task_id\":\"t\",\"user_id\":2}\n","type":1001})"
                           "\n"},
        TransportWriteCase{"progress", TransportMessage::WriteProgress("t", 100),
                           R"({"content":"{\"progress\":100,\"task_id\":\"t\"}\n","type":1002})"
                           "\n"},
        TransportWriteCase{"task_ended", TransportMessage::WriteTaskEnded("t", TransportMessage::kNotFetched),
                           R"({"content":"{\"reason\":\"not_fetched\",\"task_id\":\"t\"}\n","type":1003})"
                           "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransportParseCase {
    const char* name;
    std::string payload;
    TransportMessage::ParseResult result;
    int type;
};

class TransportParseTest : public ::testing::TestWithParam<TransportParseCase> {};

// The test checks the type only when parsing succeeds.
TEST_P(TransportParseTest, SortsBadInputIntoSilentAndLoggedDrops) {
    const TransportParseCase& c = GetParam();
    TransportMessage m;
    EXPECT_EQ(TransportMessage::Parse(c.payload.data(), c.payload.size(), &m, nullptr), c.result);
    if (c.result == TransportMessage::ParseResult::kOk) {
        EXPECT_EQ(m.type, c.type);
    }
}

// Outer text or content that is not JSON gives kNotJson. A member of the wrong kind gives
// kBadMember. An unknown type is kOk without its content being checked, even when the content is
// the number 5. A fractional progress is accepted.
INSTANTIATE_TEST_SUITE_P(
    Payloads, TransportParseTest,
    ::testing::Values(
        TransportParseCase{"not_json", "nope", TransportMessage::ParseResult::kNotJson, 0},
        TransportParseCase{"content_not_json", R"({"type":1000,"content":"port"})",
                           TransportMessage::ParseResult::kNotJson, 0},
        TransportParseCase{"user_id_not_a_number", R"({"type":1001,"content":"{\"user_id\":\"abc\"}"})",
                           TransportMessage::ParseResult::kBadMember, 0},
        TransportParseCase{"type_text", R"({"type":"1000"})", TransportMessage::ParseResult::kBadMember, 0},
        TransportParseCase{"unknown_type_ignored", R"({"type":77,"content":5})", TransportMessage::ParseResult::kOk,
                           77},
        TransportParseCase{"progress_real_number", R"({"type":1002,"content":"{\"progress\":99.5,\"task_id\":\"t\"}"})",
                           TransportMessage::ParseResult::kOk, 1002}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Connection URL arguments --------------------------------------------------------

struct QueryCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* wanted;
    std::string value;
};

class QueryValueTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryValueTest, MatchesWholeNamesAndKeepsBase64Intact) {
    const QueryCase& c = GetParam();
    EXPECT_EQ(MeetingProtocol::QueryValue(c.arguments, c.wanted), c.value);
}

// The name must match the whole part before the first '=', so "namex" is a different argument; the
// first match wins. Everything after that '=' is the value, so base64 '=' padding is kept. Blanks
// become '+' again, since form decoding turns '+' into a blank. A missing '=', an empty value or
// an absent argument gives "".
INSTANTIATE_TEST_SUITE_P(
    Arguments, QueryValueTest,
    ::testing::Values(QueryCase{"plain", {"name=VG9t"}, "name", "VG9t"},
                      QueryCase{"padding_kept", {"name=VG9tIQ=="}, "name", "VG9tIQ=="},
                      QueryCase{"plus_turned_blank_restored", {"name=a b/c=="}, "name", "a+b/c=="},
                      QueryCase{"longer_name_is_another_argument", {"namex=zz", "name=QQ=="}, "name", "QQ=="},
                      QueryCase{"only_longer_name", {"namex=zz"}, "name", ""},
                      QueryCase{"mobile_true", {"name=QQ==", "mobile=true"}, "mobile", "true"},
                      QueryCase{"empty_value", {"name="}, "name", ""},
                      QueryCase{"no_equals", {"name"}, "name", ""},
                      QueryCase{"first_wins", {"name=QQ==", "name=Qg=="}, "name", "QQ=="},
                      QueryCase{"absent", {}, "mobile", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
