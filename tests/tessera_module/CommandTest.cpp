// Commands of the real module, loaded through the bridge, against a local
// stand-in of the account service (HTTPS with a certificate made per run).
#include "ModuleTestEnv.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <QThread>

#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>
#include <random>

#include "AccountService.h"

namespace {

using moduletest::ModuleAddress;
using moduletest::PumpFor;
using moduletest::PumpUntil;

// Upper bound in milliseconds for every PumpUntil wait on an answer that arrives later, so a
// missing answer fails the test instead of hanging it.
const int kAnswerLimitMs = 20000;

// Everything a command's callback saw.
struct Answers {
    // One entry per invocation of the callback, so tests can check both that an answer came and
    // that it came exactly once.
    std::vector<bg::ValueMap> maps;
    // Set when any invocation ran off the application's main thread and never cleared, so a single
    // stray call marks the whole record.
    bool offGuiThread = false;
};

// The callback holds a shared_ptr to answers, so the record outlives the caller's handle even if
// the module calls back after the test has moved on.
bg::Callback Record(std::shared_ptr<Answers> answers)
{
    return [answers](bg::Value& v) {
        // The application instance is created on the main thread by the test environment, so its
        // thread is the GUI thread.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) answers->offGuiThread = true;
        answers->maps.push_back(v.toMap());
    };
}

// A null value comes back for text that is not JSON, so a malformed result shows up as failed
// comparisons rather than as an exception.
Json::Value Parse(const std::string& text)
{
    return moduletest::ParseJson(text);
}

// The stand-in account service over HTTPS; every request it sees is checked
// by its own code.
class CommandTest : public ::testing::Test {
protected:
    // The module keeps its user record for the whole process, so each test starts signed out
    // whatever an earlier test did.
    void SetUp() override { Logout(); }
    void TearDown() override
    {
        Logout();
        // Clears the CA file so later tests do not keep pointing at this fixture's certificate.
        CD->appInfo->SetConfig("ca_file", bg::Value(""), 0);
    }

    void StartService(Json::Value config)
    {
        // An ASSERT in a void helper returns only from the helper, so on failure the two settings
        // below are skipped but the test body still runs.
        ASSERT_TRUE(service_.Start(std::move(config)));
        // Points the module's "host" and "ca_file" settings at this run's local service and its
        // certificate.
        CD->appInfo->SetConfig("host", bg::Value(service_.Base()), 0);
        CD->appInfo->SetConfig("ca_file", bg::Value(service_.CertPath()), 0);
    }

    static bg::ValueMap Logout()
    {
        auto answers = std::make_shared<Answers>();
        // Command 310 answers inside the call, so the record can be read as soon as Call returns
        // without pumping events; if nothing answered, an empty map is returned.
        CD->Call("Tessera", 310, bg::Value(), Record(answers));
        return answers->maps.empty() ? bg::ValueMap() : answers->maps[0];
    }

    // The request object of the n-th request the service saw, which it must
    // have accepted.
    Json::Value Sent(size_t n, std::string* path = nullptr)
    {
        // Each log entry carries the request's path, the service's verdict and its params, in
        // arrival order.
        const auto log = service_.Requests();
        // An index past the log gives a null value, so a request that never came fails the
        // caller's field checks rather than crashing.
        if (n >= log.size()) return Json::Value();
        if (path) *path = log[n]["path"].asString();
        // The path is streamed with the failure so the rejected request can be told apart.
        EXPECT_EQ(log[n]["verdict"].asString(), "ok") << log[n]["path"].asString();
        return log[n]["params"];
    }

    static Json::Value User(const char* json) { return Parse(json); }

    // A net request's arguments as a page sends them: a path of the service, where to
    // jump, no product and no token.
    Json::Value NetRequest(const std::string& path, const std::string& jumpTarget = std::string())
    {
        Json::Value params(Json::objectValue);
        // net_url is absolute, the service base followed by a path, e.g. Base() +
        // "/user/getJumpJsWebUrl".
        params["net_url"] = service_.Base() + path;
        params["jump_target"] = jumpTarget;
        params["product_type"] = 0;
        params["token"] = "";
        return params;
    }

    // The requests the service saw before a net request made now, counted once that
    // one is answered: a request a call made before it has arrived by then.
    size_t RequestsAfterRoundTrip()
    {
        auto answers = std::make_shared<Answers>();
        // "/test/round-trip" serves only as a marker whose answer proves the service has handled
        // what came before it.
        CD->Call("Tessera", 300, bg::Value(NetRequest("/test/round-trip").toStyledString()), Record(answers));
        EXPECT_TRUE(PumpUntil([&] { return !answers->maps.empty(); }, kAnswerLimitMs)) << "no answer to the round trip";
        const auto log = service_.Requests();
        EXPECT_FALSE(log.empty());
        if (log.empty())
            return 0;
        // If the marker is not last, some earlier request reached the service after it and the
        // count below would be wrong.
        EXPECT_EQ(log.back()["path"].asString(), "/test/round-trip") << "the round trip was not the last request";
        // Minus one drops the marker itself: a log of three entries ending in the marker means two
        // earlier requests.
        return log.size() - 1;
    }

    // gtest builds a new fixture for each TEST_F, so each test gets its own service object.
    qjtest::AccountService service_;
};

// Commands that must never answer, whatever they are given.
struct SilentCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    int cmd;
    bg::Value arg;
};

TEST(SilentCommandTest, ReturnModuleAddressAndNeverCallBack)
{
    // Covers command 100 with things that are not a window, both ends and the middle of 202..209,
    // an unknown number and a negative one.
    const SilentCase cases[] = {
        {"window chrome for no window", 100, bg::Value(static_cast<void*>(nullptr))},
        {"window chrome with a text instead of a window", 100, bg::Value("not a window")},
        {"first of the silent message range", 202, bg::Value("hello")},
        {"middle of the silent message range", 205, bg::Value(42)},
        {"last of the silent message range", 209, bg::Value()},
        {"unknown number", 4242, bg::Value("x")},
        {"negative number", -1, bg::Value()},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto answers = std::make_shared<Answers>();
        // Even without answering, Call returns the module's address, the value the environment
        // read once with command 999999.
        const bg::Value r = CD->Call("Tessera", c.cmd, c.arg, Record(answers));
        EXPECT_EQ(r.toVoid(), ModuleAddress());
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "no window may appear";
        // Runs posted events first, so an answer the module queued for later would land before the
        // emptiness check.
        ASSERT_TRUE(qjtest::PumpPosted());
        EXPECT_TRUE(answers->maps.empty());
    }
}

#ifdef QJ_HAVE_FRAMELESS
TEST(MakeFramelessCommandTest, GivesTheWindowOneHelperItOwnsAndNeverCallsBack)
{
    auto window = std::make_unique<QWidget>();
    new QVBoxLayout(window.get());
    // A QPointer becomes null when its object is deleted, which the final check relies on.
    QPointer<QObject> helper;
    int callbacks = 0;
    const bg::Value r =
        CD->Call("Tessera", 100, bg::Value(static_cast<void*>(window.get())), [&](bg::Value&) { ++callbacks; });
    EXPECT_EQ(r.toVoid(), ModuleAddress());
    for (QObject* child : window->children())
        if (child->inherits("FramelessWidgetHelper")) {
            // A second helper among the children trips this expectation.
            EXPECT_TRUE(helper.isNull()) << "one helper per command";
            helper = child;
        }
    ASSERT_FALSE(helper.isNull()) << "the window got no helper";
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);

    // Handed over again (a window may be made frameless by its own code and
    // by whoever shows it): still one helper, one title bar, one close button.
    CD->Call("Tessera", 100, bg::Value(static_cast<void*>(window.get())), nullptr);
    int helpers = 0;
    for (QObject* child : window->children()) helpers += child->inherits("FramelessWidgetHelper");
    EXPECT_EQ(helpers, 1);
    EXPECT_EQ(window->findChildren<QWidget*>("titleHeader").size(), 1);
    EXPECT_EQ(window->findChildren<QWidget*>("pushButton_tessera_close").size(), 1);
    window->show();
    // Lets show-time events run, so any callback they trigger is counted before the check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(callbacks, 0);
    window.reset();
    // The helper must be deleted together with its parent window.
    EXPECT_TRUE(helper.isNull()) << "the helper lives exactly as long as its window";
}
#endif

TEST(LogoutCommandTest, AnswersInsideTheCallWithAnEmptyRecord)
{
    auto answers = std::make_shared<Answers>();
    // The argument is ignored, a map included.
    bg::ValueMap junk;
    junk["user_id"] = bg::Value(5);
    // user_id is set in the argument, yet the answer still holds user_id 0, showing the argument
    // is not used.
    const bg::Value r = CD->Call("Tessera", 310, bg::Value(junk), Record(answers));
    EXPECT_EQ(r.toVoid(), ModuleAddress());
    ASSERT_EQ(answers->maps.size(), 1u) << "answered inside the call";
    const bg::ValueMap& map = answers->maps[0];
    // The defaults -99 and "x" make a missing key distinguishable from a real 0 or an empty text.
    EXPECT_EQ(map.get_data("errcode").toInt(-99), 0);
    EXPECT_TRUE(map.contains("errmsg"));
    EXPECT_EQ(map.get_data("errmsg").toStdString("x"), "");
    const Json::Value record = Parse(map.get_data("result").toStdString());
    EXPECT_EQ(record["user_id"], Json::Value(0));
    EXPECT_EQ(record["name"].asString(), "0");
    EXPECT_EQ(record["token"].asString(), "");

    // Without a callback the outcome is dropped, and nothing breaks.
    EXPECT_EQ(CD->Call("Tessera", 310, bg::Value(), nullptr).toVoid(), ModuleAddress());
}

TEST_F(CommandTest, AccountLoginAnswersLaterSignsInAndLogoutEmpties)
{
    Json::Value config(Json::objectValue);
    config["users"]["alice"]["password"] = "pw-digest";
    config["users"]["alice"]["user"] = User(
        R"({"user_id":7,"user_name":"","telphone":"","email":"a@b.c","nick_name":"Al","avatar":"https://img.example/7.jpg","token":"tok-7"})");
    StartService(config);

    std::vector<std::string> emitted;
    auto answers = std::make_shared<Answers>();
    // A payload pushed after the login callback gets the "late:" prefix, so it fails the equality
    // with recordText below.
    const int sub = CD->signalBus->Subscribe("vipstate_sig", [&](const std::string&, const bg::Value& v, bg::Value&) {
        // The signal comes before the login callback.
        emitted.push_back(answers->maps.empty() ? v.toStdString() : "late:" + v.toStdString());
    });

    bg::ValueMap arg;
    arg["account"] = bg::Value("alice");
    arg["password"] = bg::Value("pw-digest");
    const bg::Value r = CD->Call("Tessera", 301, bg::Value(arg), Record(answers));
    EXPECT_EQ(r.toVoid(), ModuleAddress());
    // Checked right after Call returns: account login only answers once events are pumped.
    EXPECT_TRUE(answers->maps.empty()) << "a login answers later, never inside the call";
    ASSERT_TRUE(PumpUntil([&] { return !answers->maps.empty(); }, kAnswerLimitMs));
    CD->signalBus->Unsubscribe("vipstate_sig", sub);
    EXPECT_FALSE(answers->offGuiThread);

    const bg::ValueMap& map = answers->maps[0];
    EXPECT_EQ(map.get_data("errcode").toInt(-99), 0);
    EXPECT_EQ(map.get_data("errmsg").toStdString(), "ok");
    const std::string recordText = map.get_data("result").toStdString();
    const Json::Value record = Parse(recordText);
    EXPECT_EQ(record["user_id"], Json::Value(7));
    EXPECT_EQ(record["name"].asString(), "a@b.c") << "no user name or telephone: the email";
    EXPECT_EQ(record["token"].asString(), "tok-7");
    ASSERT_EQ(emitted.size(), 1u);
    // The signal carries exactly the result text the callback got.
    EXPECT_EQ(emitted[0], recordText);

    std::string path;
    // The service was started for this test, so request 0 is the login.
    const Json::Value sent = Sent(0, &path);
    EXPECT_EQ(path, "/user/checkLoginByAccount");
    EXPECT_EQ(sent["account"].asString(), "alice");
    EXPECT_EQ(sent["password"].asString(), "pw-digest");

    // Log-out empties the record without a signal.
    emitted.clear();
    // A fresh subscription, added after the first was removed, counts only what log-out itself
    // might emit.
    const int sub2 = CD->signalBus->Subscribe("vipstate_sig", [&](const std::string&, const bg::Value& v, bg::Value&) {
        emitted.push_back(v.toStdString());
    });
    const bg::ValueMap out = Logout();
    CD->signalBus->Unsubscribe("vipstate_sig", sub2);
    EXPECT_EQ(Parse(out.get_data("result").toStdString())["user_id"], Json::Value(0));
    EXPECT_TRUE(emitted.empty());
}

TEST_F(CommandTest, FailedOrUnreadableLoginLeavesTheRecordAlone)
{
    Json::Value config(Json::objectValue);
    config["users"]["alice"]["password"] = "right";
    config["users"]["alice"]["user"] = User(R"({"user_id":7,"token":"tok-7"})");
    // A successful answer whose result is not JSON signs nobody in, and says so.
    config["replies"]["/user/checkLoginByWechatCode"]["result"] = "not json";
    config["replies"]["/user/checkLoginByWechatCode"]["errmsg"] = "ok";
    StartService(config);

    auto account = std::make_shared<Answers>();
    // A text where a map belongs: empty account and password go out.
    CD->Call("Tessera", 301, bg::Value("alice"), Record(account));
    ASSERT_TRUE(PumpUntil([&] { return !account->maps.empty(); }, kAnswerLimitMs));
    // The answer carries errcode 20001 and, below, no result key.
    EXPECT_EQ(account->maps[0].get_data("errcode").toInt(), 20001);
    EXPECT_EQ(account->maps[0].get_data("errmsg").toStdString(), "账号或密码错误");
    EXPECT_FALSE(account->maps[0].contains("result"));
    // Sent also expects the service to have accepted this request, though its account is empty.
    EXPECT_EQ(Sent(0)["account"].asString(), "");

    auto wechat = std::make_shared<Answers>();
    CD->Call("Tessera", 302, bg::Value(std::string("wx-code-1")), Record(wechat));
    EXPECT_TRUE(wechat->maps.empty());
    ASSERT_TRUE(PumpUntil([&] { return !wechat->maps.empty(); }, kAnswerLimitMs));
    EXPECT_FALSE(wechat->offGuiThread);
    EXPECT_EQ(wechat->maps[0].get_data("errcode").toInt(-99), -10);
    // The message differs from the service's "ok", so this answer is built by the module from the
    // unparsable result.
    EXPECT_EQ(wechat->maps[0].get_data("errmsg").toStdString(), "登录结果无法识别");
    EXPECT_FALSE(wechat->maps[0].contains("result"));
    std::string path;
    // Index 1: the account login above was request 0.
    const Json::Value sent = Sent(1, &path);
    EXPECT_EQ(path, "/user/checkLoginByWechatCode");
    EXPECT_EQ(sent["code"].asString(), "wx-code-1") << sent.toStyledString();

    EXPECT_EQ(Parse(Logout().get_data("result").toStdString())["user_id"], Json::Value(0));
}

TEST_F(CommandTest, WechatCodeLoginSignsIn)
{
    Json::Value config(Json::objectValue);
    config["codes"]["wx"] = User(R"({"user_id":8,"user_name":"bob","token":"tok-8"})");
    StartService(config);
    auto answers = std::make_shared<Answers>();
    CD->Call("Tessera", 302, bg::Value(std::string("wx")), Record(answers));
    ASSERT_TRUE(PumpUntil([&] { return !answers->maps.empty(); }, kAnswerLimitMs));
    const Json::Value record = Parse(answers->maps[0].get_data("result").toStdString());
    EXPECT_EQ(record["user_id"], Json::Value(8));
    // user_name "bob" is not empty, so it becomes the name.
    EXPECT_EQ(record["name"].asString(), "bob");
}

TEST_F(CommandTest, NetRequestAnswersWithTheResultTextOrRefusesAtOnce)
{
    StartService(Json::Value(Json::objectValue));

    auto ok = std::make_shared<Answers>();
    Json::Value params = NetRequest("/user/getJumpJsWebUrl", "user-center");
    CD->Call("Tessera", 300, bg::Value(params.toStyledString()), Record(ok));
    EXPECT_TRUE(ok->maps.empty());
    ASSERT_TRUE(PumpUntil([&] { return !ok->maps.empty(); }, kAnswerLimitMs));
    EXPECT_EQ(ok->maps[0].get_data("errcode").toInt(-99), 0);
    // jump_url is the service base, a slash and the jump target, e.g. Base() + "/user-center".
    EXPECT_EQ(Parse(ok->maps[0].get_data("result").toStdString())["jump_url"].asString(),
              service_.Base() + "/user-center");
    EXPECT_EQ(Sent(0)["jump_target"].asString(), "user-center");

    auto http = std::make_shared<Answers>();
    // Extends the running service's own config and applies it, so /test/echo answers HTTP 404 with
    // the body "gone" while earlier settings stay.
    Json::Value config = service_.Config();
    config["replies"]["/test/echo"]["status"] = 404;
    config["replies"]["/test/echo"]["raw"] = "gone";
    ASSERT_TRUE(service_.Configure(config));
    params["net_url"] = service_.Base() + "/test/echo";
    CD->Call("Tessera", 300, bg::Value(params.toStyledString()), Record(http));
    ASSERT_TRUE(PumpUntil([&] { return !http->maps.empty(); }, kAnswerLimitMs));
    // The HTTP status comes back negated, 404 as -404, with the raw body as errmsg and an empty
    // result.
    EXPECT_EQ(http->maps[0].get_data("errcode").toInt(), -404);
    EXPECT_EQ(http->maps[0].get_data("errmsg").toStdString(), "gone");
    EXPECT_EQ(http->maps[0].get_data("result").toStdString("x"), "");

    // Refused arguments answer inside the call and send nothing.
    const bg::Value refused[] = {bg::Value("not json"), bg::Value(std::string("{\"a\":1}")), bg::Value(17), bg::Value()};
    for (const bg::Value& arg : refused) {
        auto answers = std::make_shared<Answers>();
        EXPECT_EQ(CD->Call("Tessera", 300, arg, Record(answers)).toVoid(), ModuleAddress());
        ASSERT_EQ(answers->maps.size(), 1u);
        EXPECT_EQ(answers->maps[0].get_data("errcode").toInt(), -1);
    }
    // Only the jump request and the 404 echo reached the service, so none of the four refused
    // arguments sent anything.
    EXPECT_EQ(RequestsAfterRoundTrip(), 2u);
}

TEST_F(CommandTest, ConcurrentRequestsEachGetTheirOwnAnswer)
{
    StartService(Json::Value(Json::objectValue));
    const int kRequests = 20;
    // Answered in an order of their own: later requests often answer first.
    std::vector<int> delays(kRequests);
    // Delays of 0, 20, …, 380 ms; the fixed seed 1234 keeps the shuffled order the same on every
    // run.
    for (int i = 0; i < kRequests; ++i) delays[i] = 20 * i;
    std::shuffle(delays.begin(), delays.end(), std::mt19937(1234));

    std::vector<std::shared_ptr<Answers>> answers;
    for (int i = 0; i < kRequests; ++i) {
        Json::Value params(Json::objectValue);
        params["net_url"] = service_.Base() + "/test/echo";
        // Each request asks the echo route for its own errcode 5000+i and errmsg, so a swapped
        // answer shows as a mismatch.
        params["want_errcode"] = 5000 + i;
        params["want_errmsg"] = "answer " + std::to_string(i);
        params["delay_ms"] = delays[i];
        answers.push_back(std::make_shared<Answers>());
        CD->Call("Tessera", 300, bg::Value(params.toStyledString()), Record(answers.back()));
    }
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return !a->maps.empty(); });
    }, kAnswerLimitMs));
    // A second answer to any of them would have been queued with the first.
    QCoreApplication::processEvents();
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(answers[i]->maps.size(), 1u) << i;
        EXPECT_EQ(answers[i]->maps[0].get_data("errcode").toInt(), 5000 + i);
        EXPECT_EQ(answers[i]->maps[0].get_data("errmsg").toStdString(), "answer " + std::to_string(i));
        EXPECT_FALSE(answers[i]->offGuiThread);
    }
    const auto log = service_.Requests();
    // Exactly twenty entries: no request was repeated or dropped on its way to the service.
    ASSERT_EQ(log.size(), static_cast<size_t>(kRequests));
    for (const Json::Value& entry : log) EXPECT_EQ(entry["verdict"].asString(), "ok");
}

// The module keeps the first version answer for its whole life, so this is
// the only test that asks for it.
TEST_F(CommandTest, VersionAnswerIsCachedAndLaterAnsweredInsideTheCall)
{
    Json::Value config(Json::objectValue);
    config["replies"]["/versionCheck"]["errcode"] = 3;
    config["replies"]["/versionCheck"]["errmsg"] = "busy";
    // The 200 ms delay makes sure the first check cannot answer before Call returns.
    config["replies"]["/versionCheck"]["delay_ms"] = 200;
    StartService(config);

    auto first = std::make_shared<Answers>();
    // The argument "ignored" is not used by command 311.
    CD->Call("Tessera", 311, bg::Value("ignored"), Record(first));
    EXPECT_TRUE(first->maps.empty()) << "the first check answers later";
    ASSERT_TRUE(PumpUntil([&] { return !first->maps.empty(); }, kAnswerLimitMs));
    EXPECT_FALSE(first->offGuiThread);
    EXPECT_EQ(first->maps[0].get_data("errcode").toInt(), 3);
    EXPECT_EQ(first->maps[0].get_data("errmsg").toStdString(), "busy");

    auto second = std::make_shared<Answers>();
    CD->Call("Tessera", 311, bg::Value(), Record(second));
    // The cached answer is delivered before Call returns, with no pumping.
    ASSERT_EQ(second->maps.size(), 1u) << "a cached answer comes inside the call";
    EXPECT_EQ(second->maps[0].get_data("errcode").toInt(), 3);
    EXPECT_EQ(second->maps[0].get_data("errmsg").toStdString(), "busy");
    EXPECT_EQ(second->maps[0].get_data("result").toStdString("x"), "");
    // Only the first 311 reached the service; the second was served from the cached answer.
    EXPECT_EQ(RequestsAfterRoundTrip(), 1u);
}

}  // namespace
