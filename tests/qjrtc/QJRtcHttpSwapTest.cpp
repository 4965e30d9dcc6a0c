// The HTTP SDP exchange against a scripted server on 127.0.0.1: what is posted,
// how replies are read, and the exact error texts.
#include "qjconn/SwapSdp.h"
#include "utils/HttpPost.h"

#include "HttpFixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

using namespace qjrtc;

namespace {

// The parse result is not checked, so a malformed log line shows up only as failed field checks in
// the caller.
Json::Value ParseLine(const std::string& line) {
    Json::Value v;
    std::istringstream in(line);
    Json::CharReaderBuilder b;
    std::string errs;
    Json::parseFromStream(b, in, &v, &errs);
    return v;
}

class HttpSwap : public ::testing::Test {
protected:
    // Each test suite starts one scripted server shared by all its tests; each route answers with
    // a fixed status and body, and /big with a 2097152-byte body that the client must refuse.
    static void SetUpTestSuite() {
        server_ = new qjtest::HttpFixture();
        std::string big(2 << 20, 'x');
        ASSERT_TRUE(server_->Start(R"({
          "/ok": {"status": 200, "content_type": "application/json",
                  "body": "{\"errcode\":0,\"data\":{\"answer\":\"QUJD\",\"note\":\"n\"},\"more\":1}"},
          "/no-errcode": {"status": 200, "body": "{\"data\":{\"answer\":\"RA==\"}}"},
          "/e500-empty": {"status": 500, "body": ""},
          "/e500-body": {"status": 500, "body": "oops"},
          "/errcode": {"status": 200, "body": "{\"errcode\":3,\"errmsg\":\"room closed\"}"},
          "/errcode-nomsg": {"status": 200, "body": "{\"errcode\":3}"},
          "/not-json": {"status": 200, "body": "hello"},
          "/errcode-string": {"status": 200, "body": "{\"errcode\":\"3\"}"},
          "/data-string": {"status": 200, "body": "{\"errcode\":0,\"data\":\"x\"}"},
          "/big": {"status": 200, "repeat": "a", "size": 2097152}
        })"));
    }
    // Deleting the fixture is what stops the server between suites.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static qjtest::HttpFixture* server_;
};

qjtest::HttpFixture* HttpSwap::server_ = nullptr;

TEST_F(HttpSwap, PostsTheEnvelopeAsTheBodyWithTheJsonContentType) {
    std::string answer, error;
    // Success gives the data.answer member as it is; other members such as note and more are
    // ignored.
    ASSERT_TRUE(Http_SwapSDP(server_->Url("/ok"), "T0ZGRVI=", &answer, &error)) << error;
    EXPECT_EQ(answer, "QUJD");
    auto log = server_->Requests();
    ASSERT_FALSE(log.empty());
    // The fixture logs each request as one JSON line; the last one is this test's POST.
    Json::Value req = ParseLine(log.back());
    EXPECT_EQ(req["method"].asString(), "POST");
    EXPECT_EQ(req["path"].asString(), "/ok");
    // Header names are looked up lower-case; the content type must carry the utf-8 charset.
    EXPECT_EQ(req["headers"]["content-type"].asString(), "application/json;charset=utf-8");
    // The envelope is posted as the raw body, not wrapped in JSON.
    EXPECT_EQ(req["body"].asString(), "T0ZGRVI=");
}

struct ReplyCase {
    const char* name;
    const char* path;
    bool ok;
    std::string expected;  // answer when ok, exact error text otherwise ("*" = any non-empty)
};

// Uses the same shared server as HttpSwap, one test per reply case.
class HttpSwapReplies : public HttpSwap, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HttpSwapReplies, GiveTheAnswerOrTheExactError) {
    const ReplyCase& c = GetParam();
    std::string answer, error;
    bool ok = Http_SwapSDP(server_->Url(c.path), "T0ZGRVI=", &answer, &error);
    ASSERT_EQ(ok, c.ok) << error;
    // On success the answer is compared, on failure the error text.
    const std::string& got = ok ? answer : error;
    if (c.expected == "*")
        EXPECT_FALSE(got.empty());
    else
        EXPECT_EQ(got, c.expected);
}

// An HTTP error gives the status and reason, with ' ---> ' and the body added only for a non-empty
// body; a non-zero errcode gives errmsg alone, or an empty error when there is none, and still
// fails; a missing errcode counts as success.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpSwapReplies,
    ::testing::Values(ReplyCase{"MissingErrcodeIsSuccess", "/no-errcode", true, "RA=="},
                      ReplyCase{"StatusAloneForEmptyBody", "/e500-empty", false, "500 Internal Server Error"},
                      ReplyCase{"StatusArrowBody", "/e500-body", false, "500 Internal Server Error ---> oops"},
                      ReplyCase{"UnknownPath", "/nowhere", false, "404 Not Found ---> not found"},
                      ReplyCase{"ErrcodeGivesErrmsgAlone", "/errcode", false, "room closed"},
                      ReplyCase{"ErrcodeWithoutErrmsgIsEmpty", "/errcode-nomsg", false, ""},
                      ReplyCase{"BodyNotJson", "/not-json", false, "*"},
                      ReplyCase{"ErrcodeOfWrongKind", "/errcode-string", false, "*"},
                      ReplyCase{"DataOfWrongKind", "/data-string", false, "*"},
                      ReplyCase{"OversizedReplyRefused", "/big", false, "*"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST_F(HttpSwap, UrlWithoutSchemeGetsHttpInFront) {
    std::string url = "127.0.0.1:" + std::to_string(server_->Port()) + "/ok";
    EXPECT_EQ(NormalisePostUrl(url), "http://" + url);
    std::string answer, error;
    ASSERT_TRUE(Http_SwapSDP(url, "QQ==", &answer, &error)) << error;
    EXPECT_EQ(answer, "QUJD");
}

TEST(HttpPostUrl, OnlyALowerCaseHttpPrefixIsKept) {
    EXPECT_EQ(NormalisePostUrl("https://a/b"), "https://a/b");
    EXPECT_EQ(NormalisePostUrl("httpx"), "httpx");
    EXPECT_EQ(NormalisePostUrl("HTTP://a/b"), "http://HTTP://a/b");
    EXPECT_EQ(NormalisePostUrl("htt"), "http://htt");
    EXPECT_EQ(NormalisePostUrl(""), "http://");
}

TEST(HttpPostUrl, UnreachableOrEmptyUrlFailsWithTheClientsText) {
    for (const char* url : {"", "HTTP://127.0.0.1:1/x", "http://127.0.0.1:1/sdp"}) {
        std::string answer, error;
        EXPECT_FALSE(Http_SwapSDP(url, "QQ==", &answer, &error)) << url;
        EXPECT_FALSE(error.empty()) << url;
    }
}

}  // namespace
