// The request layer against a stand-in account service on 127.0.0.1.
#include "AccountTestEnv.h"

#include "AccountResults.h"
#include "BaseNet.h"
#include "CallbackOutcome.h"
#include "HttpFixture.h"
#include "VipData.h"
#include "VipNet.h"
#include "corenet.h"

#include <QThread>

#include <memory>
#include <vector>

namespace {

using accounttest::PumpUntil;
using accounttest::SetConfig;

std::string Encrypt(const std::string& text)
{
    return CD->codec->Encrypt(text, "morvo.zk_%^&*_91");
}

std::string Decrypt(const std::string& text, const std::string& key = "morvo.zk_%^&*_91")
{
    std::string out;
    EXPECT_TRUE(CD->codec->Decrypt(text, key, &out)) << "request body does not decrypt with the expected key";
    return out;
}

// A JSON string literal holding text (for building route tables).
std::string Quoted(const std::string& text)
{
    return Json::Value(text).toStyledString().substr(0, Json::Value(text).toStyledString().find_last_not_of('\n') + 1);
}

std::string Route(int status, const std::string& body)
{
    return "{\"status\":" + std::to_string(status) + ",\"body\":" + Quoted(body) + "}";
}

using Outcome = accounttest::CallbackOutcome;
using accounttest::Recorder;

class ReplyJudgementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string routes = "{"
            "\"/gone\":" + Route(404, "no such page") + ","
            "\"/html\":" + Route(200, "<html>busy</html>") + ","
            "\"/empty\":" + Route(200, "") + ","
            "\"/noerrcode\":" + Route(200, R"({"errmsg":"what"})") + ","
            "\"/textcode\":" + Route(200, R"({"errcode":"0","result":"r"})") + ","
            "\"/refused\":" + Route(200, R"({"errcode":1234,"errmsg":"密码错误","result":"r"})") + ","
            "\"/upgrade\":" + Route(200, R"({"errcode":0,"encrypt":1,"version":101,"result":"r"})") + ","
            "\"/plain101\":" + Route(200, R"({"errcode":0,"encrypt":0,"version":101,"errmsg":"ok","result":"r"})") + ","
            "\"/encempty\":" + Route(200, R"({"errcode":0,"encrypt":1,"version":100,"result":""})") + ","
            "\"/encgood\":" + Route(200, R"({"errcode":0,"encrypt":2,"version":100,"result":")" + Encrypt("{\"k\":\"秘密\"}") + "\"}") + ","
            "\"/encnover\":" + Route(200, R"({"errcode":0,"encrypt":1,"result":")" + Encrypt("x") + "\"}") + ","
            "\"/encbad\":" + Route(200, R"({"errcode":0,"encrypt":1,"version":100,"result":"bm90IGNpcGhlcg=="})") + ","
            "\"/objresult\":" + Route(200, R"({"errcode":0,"result":{"a":1}})") + ","
            "\"/slow\":{\"status\":200,\"body\":\"{\\\"errcode\\\":0,\\\"result\\\":\\\"slow\\\"}\",\"delay_ms\":600},"
            "\"/fast\":" + Route(200, R"({"errcode":0,"result":"fast"})") + ","
            "\"/stall\":{\"stall\":true}"
            "}";
        ASSERT_TRUE(server_.Start(routes));
    }

    qjtest::HttpFixture server_;
};

TEST_F(ReplyJudgementTest, EveryKindOfReplyGivesItsOutcome)
{
    const std::string upgrade = "服务已经升级，请升级到更高版本！";
    struct Case {
        const char* path;
        int errcode;
        std::string errmsg, result;
    } cases[] = {
        {"/gone", -404, "no such page", ""},
        {"/missing-route", -404, "not found", ""},
        {"/html", -10, "<html>busy</html>", ""},
        {"/empty", -10, "", ""},
        {"/noerrcode", -1, "what", ""},
        {"/textcode", -1, "", ""},
        {"/refused", 1234, "密码错误", ""},
        {"/upgrade", -1, upgrade, ""},
        {"/plain101", 0, "ok", "r"},
        {"/encempty", 0, "", ""},
        {"/encgood", 0, "", "{\"k\":\"秘密\"}"},
        {"/encnover", 0, "", "x"},
        {"/encbad", -1, "invalid encrypted result", ""},
        {"/objresult", 0, "", ""},
    };
    for (const Case& c : cases) {
        BaseNet net;
        std::string result = "untouched";
        const bool ok = net.do_post(server_.Url(c.path), "{}", &result, true, "");
        EXPECT_EQ(net.errcode(), c.errcode) << c.path;
        EXPECT_EQ(net.errmsg(), c.errmsg) << c.path;
        EXPECT_EQ(ok, c.errcode == 0) << c.path;
        EXPECT_EQ(result, c.errcode == 0 ? c.result : "untouched") << c.path;
    }
}

TEST_F(ReplyJudgementTest, RequestCarriesEnvelopeHeadersAndToken)
{
    BaseNet net;
    const std::string body = "{\n   \"a\" : 1\n}\n";
    std::string result;
    ASSERT_TRUE(net.do_post(server_.Url("/fast"), body, &result, true, "tok-1")) << net.errmsg();
    ASSERT_TRUE(net.do_post(server_.Url("/fast"), body, &result, false, ""));

    const auto log = server_.Requests();
    ASSERT_EQ(log.size(), 2u);
    const Json::Value encrypted = Base::ParseJson(log[0]);
    EXPECT_EQ(encrypted["method"].asString(), "POST");
    EXPECT_EQ(encrypted["headers"]["content-type"].asString(), "application/json");
    EXPECT_EQ(encrypted["headers"]["authorization"].asString(), "Bearer tok-1");
    const std::string envelopeText = encrypted["body"].asString();
    const Json::Value envelope = Base::ParseJson(envelopeText);
    EXPECT_EQ(envelope.getMemberNames(), (std::vector<std::string>{"params", "version"}));
    EXPECT_EQ(envelope["version"], Json::Value(100));
    EXPECT_EQ(envelopeText, envelope.toStyledString());
    EXPECT_EQ(Decrypt(envelope["params"].asString()), body);

    const Json::Value plain = Base::ParseJson(log[1]);
    EXPECT_FALSE(plain["headers"].isMember("authorization"));
    EXPECT_EQ(plain["body"].asString(), body);
}

TEST_F(ReplyJudgementTest, TestKeyIsUsedOutsideRelease)
{
    SetConfig("release", bg::Value(false));
    BaseNet net;
    std::string result;
    net.do_post(server_.Url("/fast"), "secret", &result, true, "");
    SetConfig("release", bg::Value(true));
    const auto log = server_.Requests();
    ASSERT_EQ(log.size(), 1u);
    const Json::Value envelope = Base::ParseJson(Base::ParseJson(log[0])["body"].asString());
    EXPECT_EQ(Decrypt(envelope["params"].asString(), "pulse.qv_1986_43"), "secret");
}

TEST_F(ReplyJudgementTest, NoAnswerGivesTransferErrorAndStallTimesOut)
{
    BaseNet net;
    std::string result;
    // Nothing listens on port 1 of loopback.
    EXPECT_FALSE(net.do_post("http://127.0.0.1:1/x", "{}", &result, true, ""));
    EXPECT_EQ(net.errcode(), -7) << net.errmsg();

    QJ_Client::QJNet::setStallTimeout(1);
    EXPECT_FALSE(net.do_post(server_.Url("/stall"), "{}", &result, true, ""));
    QJ_Client::QJNet::setStallTimeout(30);
    EXPECT_EQ(net.errcode(), -28) << net.errmsg();
    EXPECT_TRUE(result.empty());
}

TEST_F(ReplyJudgementTest, AsyncOutcomesReachTheirOwnCallbacksOnTheGuiThread)
{
    BaseNet net;
    auto slow = std::make_shared<Outcome>();
    auto fast = std::make_shared<Outcome>();
    net.PostAsync(server_.Url("/slow"), "{}", Recorder(slow), true, "");
    net.PostAsync(server_.Url("/fast"), "{}", Recorder(fast), true, "");
    EXPECT_FALSE(slow->called || fast->called) << "callbacks must not run inside the call";

    ASSERT_TRUE(PumpUntil([&] { return fast->called; }, 20000));
    EXPECT_FALSE(slow->called);
    ASSERT_TRUE(PumpUntil([&] { return slow->called; }, 20000));
    EXPECT_EQ(fast->result, "fast");
    EXPECT_EQ(slow->result, "slow");
    EXPECT_EQ(fast->thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(slow->thread, QCoreApplication::instance()->thread());
}

TEST_F(ReplyJudgementTest, NoCallbackAfterTheRequestObjectIsGone)
{
    auto out = std::make_shared<Outcome>();
    auto net = std::make_unique<BaseNet>();
    net->PostAsync(server_.Url("/slow"), "{}", Recorder(out), true, "");
    net.reset();
    ASSERT_TRUE(PumpUntil([&] { return server_.Requests().size() == 1; }, 20000));
    PumpUntil([] { return false; }, 1500);
    EXPECT_FALSE(out->called);
}

TEST(CallbackTableTest, NumbersFollowEachOtherAndEachIsTakenOnce)
{
    int calls = 0;
    const int first = BaseNet::AddCallback([&](int, std::string, std::string) { ++calls; });
    const int second = BaseNet::AddCallback([&](int, std::string, std::string) { calls += 10; });
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(BaseNet::TakeCallback(first, false));
    NetCallback taken = BaseNet::TakeCallback(first, true);
    ASSERT_TRUE(taken);
    taken(0, "", "");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(BaseNet::TakeCallback(first, true));
    EXPECT_FALSE(BaseNet::TakeCallback(-5, true));

    BaseNet net;
    net.slot_callBack(second, 0, "", "");
    net.slot_callBack(second, 0, "", "");  // a repeated answer finds nothing
    EXPECT_EQ(calls, 11);
}

}  // namespace
