// WeChat QR login: the QR page request, the scan poll against the stand-in's
// poll page, and the reading of WeChat's answer bodies.
#include "AccountTestEnv.h"

#include "AccountService.h"
#include "Base.h"
#include "WebQRCodeMgr.h"

#include <QDateTime>
#include <QUrlQuery>

#include <memory>
#include <string>
#include <vector>

namespace {

using accounttest::PumpUntil;
using accounttest::SetConfig;
using qjtest::PumpFor;

// Longest wait, in milliseconds, that each test pumps the event loop for a report to arrive.
const int kLimitMs = 20000;

// Every report a 303 callback got, in order.
struct Reports {
    // Each report a callback received, one map per report, in arrival order. In the tests that
    // check it, maps[0] is the page's "net" report and later entries are scan steps.
    std::vector<bg::ValueMap> maps;
    // Counts only the reports whose "type" is "scan". The bool comparison adds 0 or 1, so the
    // "net" report and any other type are left out.
    size_t Scans() const
    {
        size_t n = 0;
        for (const auto& m : maps) n += m.get_data("type").toStdString() == "scan";
        return n;
    }
};

// The lambda captures the shared_ptr by value, so the Reports live as long as the callback does,
// even if it runs after the test's own pointer is gone.
bg::Callback Record(std::shared_ptr<Reports> reports)
{
    return [reports](bg::Value& v) { reports->maps.push_back(v.toMap()); };
}

// Builds a poll step that sets only "body". Callers add "status" themselves, or build a step with
// "stall" instead.
Json::Value PollStep(const std::string& body)
{
    Json::Value step(Json::objectValue);
    step["body"] = body;
    return step;
}

class WechatQrTest : public ::testing::Test {
protected:
    void StartService(const Json::Value& poll, int local = 1)
    {
        Json::Value config(Json::objectValue);
        config["qr_page"]["wechat_qrcode"] = "{base}/qr.png";
        // $1 appears twice so the tests can check that every occurrence is filled, not just the
        // first one.
        config["qr_page"]["wechat_net"] = "{base}/poll?last=$1&again=$1&t=$2";
        config["qr_page"]["local"] = local;
        config["poll"] = poll;
        ASSERT_TRUE(service_.Start(config));
        // The code under test reads the service address and certificate from this config, so it
        // must be set before any manager makes a request.
        SetConfig("host", bg::Value(service_.Base()));
        SetConfig("ca_file", bg::Value(service_.CertPath()));
    }
    // Clears the certificate path set in StartService so it does not carry into the next test.
    void TearDown() override { SetConfig("ca_file", bg::Value("")); }

    // Each logged poll request in the order received. The tests read its "query" string and its
    // arrival time "t" in seconds.
    std::vector<Json::Value> Polls() const { return service_.Requests("/poll"); }
    // Checks every request the service logged, not only polls. The path is streamed into the
    // message to name the request that was refused.
    void ExpectEveryAccountRequestAccepted() const
    {
        for (const Json::Value& entry : service_.Requests())
            EXPECT_EQ(entry["verdict"].asString(), "ok") << entry["path"].asString();
    }

    qjtest::AccountService service_;
};

// The answer codes map to states this way: 408 gives 3, 404 gives 0, and 405 with code "abc" gives
// 2 and ends the poll.
TEST_F(WechatQrTest, PollReportsEachStepUntilTheCodeArrives)
{
    Json::Value poll(Json::arrayValue);
    poll.append(PollStep("window.wx_errcode=408;window.wx_code='';"));
    poll.append(PollStep("window.wx_errcode=404;"));
    poll.append(PollStep("window.wx_errcode=405;window.wx_code=\"abc\";"));
    StartService(poll);

    // 1500 is the pause in ms between poll steps; the gap check below expects at least 1.4 s
    // between requests.
    WebQRCodeMgr manager(2, 1500);
    auto reports = std::make_shared<Reports>();
    manager.RequestQrPage(Record(reports));
    // RequestQrPage must not call back synchronously; the page report comes only once the event
    // loop is pumped.
    EXPECT_TRUE(reports->maps.empty()) << "the page answers later";
    // Three scans plus the net report make four maps, which is checked again after posted events
    // are drained.
    ASSERT_TRUE(PumpUntil([&] { return reports->Scans() == 3; }, kLimitMs));

    const auto& net = reports->maps[0];
    EXPECT_EQ(net.get_data("type").toStdString(), "net");
    EXPECT_EQ(net.get_data("errcode").toInt(-1), 0);
    EXPECT_EQ(net.get_data("wechat_qrcode").toStdString(), service_.Base() + "/qr.png");
    // In the third body the double quotes around abc must be stripped.
    const int states[] = {3, 0, 2};
    const char* codes[] = {"", "", "abc"};
    for (int i = 0; i < 3; ++i) {
        const auto& scan = reports->maps[1 + i];
        EXPECT_EQ(scan.get_data("type").toStdString(), "scan");
        EXPECT_EQ(scan.get_data("state").toInt(-1), states[i]) << i;
        EXPECT_EQ(scan.get_data("wxcode").toStdString(), codes[i]) << i;
    }

    // $1 is the last answer code (0 at first), in both places; $2 the
    // seconds x 1000 + 123; each step 1.5 s after the one before.
    ASSERT_TRUE(PumpUntil([&] { return manager.RunningPolls() == 0; }, 5000)) << "the poll goes on after 405";
    // Exactly three requests are expected: nothing is polled after the 405 answer.
    const auto polls = Polls();
    ASSERT_EQ(polls.size(), 3u);
    // $1 is the previous step's answer code: 0 before any answer, then 408, then 404. Both "last"
    // and "again" must carry it.
    const char* last[] = {"0", "408", "404"};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (size_t i = 0; i < polls.size(); ++i) {
        const QUrlQuery query(QString::fromStdString(polls[i]["query"].asString()));
        EXPECT_EQ(query.queryItemValue("last").toStdString(), last[i]);
        EXPECT_EQ(query.queryItemValue("again").toStdString(), last[i]);
        const qint64 t = query.queryItemValue("t").toLongLong();
        // For example, t = 1700000000123 gives t % 1000 = 123 and t / 1000 = 1700000000, the
        // seconds compared with now.
        EXPECT_EQ(t % 1000, 123);
        EXPECT_NEAR(static_cast<double>(t / 1000), static_cast<double>(now), 30.0);
        if (i > 0) {
            // The 1.4 s threshold leaves 0.1 s of slack under the 1.5 s pause.
            EXPECT_GE(polls[i]["t"].asDouble() - polls[i - 1]["t"].asDouble(), 1.4) << "no pause before step " << i;
        }
    }
    // The poll has ended: what it reported is on its way here, and comes before this.
    ASSERT_TRUE(qjtest::PumpPosted());
    // After the drain the count must still be four, so the ended poll posted nothing after its
    // last scan.
    EXPECT_EQ(reports->maps.size(), 4u);
    ExpectEveryAccountRequestAccepted();
}

TEST_F(WechatQrTest, StalledPollReportsNothingAndAsksAgainAtOnce)
{
    Json::Value stall(Json::objectValue);
    stall["stall"] = true;
    Json::Value poll(Json::arrayValue);
    poll.append(stall);
    poll.append(PollStep("window.wx_errcode=405;window.wx_code='x1';"));
    StartService(poll);

    // Here the pause is only 100 ms, so a gap near 1 s between the two requests comes from the
    // stall, not from the pause.
    WebQRCodeMgr manager(1, 100);
    auto reports = std::make_shared<Reports>();
    manager.RequestQrPage(Record(reports));
    ASSERT_TRUE(PumpUntil([&] { return reports->Scans() == 1; }, kLimitMs));
    // Only the net report and the 405 scan are expected: the stalled step adds no report.
    ASSERT_EQ(reports->maps.size(), 2u) << "the timed-out step must report nothing";
    EXPECT_EQ(reports->maps[1].get_data("state").toInt(), 2);
    EXPECT_EQ(reports->maps[1].get_data("wxcode").toStdString(), "x1");
    const auto polls = Polls();
    ASSERT_EQ(polls.size(), 2u);
    // The service's arrival times, in seconds, of the stalled request and the request that follows
    // it.
    const double gap = polls[1]["t"].asDouble() - polls[0]["t"].asDouble();
    EXPECT_GE(gap, 0.9) << "the stalled request must run to its time limit";
    EXPECT_LT(gap, 1.4) << "no pause after a timed-out step";
}

// Every case's answer ends the poll after one step, so the six page requests consume the six steps
// in list order. Each case then meets its own step.
TEST_F(WechatQrTest, EveryEndingOfThePoll)
{
    struct Case {
        const char* what;
        int status;
        const char* body;
        int state;
    } cases[] = {
        {"HTTP 500 from the poll address", 500, "down", 5},
        {"answer code 500", 200, "window.wx_errcode=500;", 4},
        {"answer code 402", 200, "window.wx_errcode=402;", 4},
        {"cancelled on the phone", 200, "window.wx_errcode=403;", 1},
        {"unknown answer code", 200, "window.wx_errcode=777;", 5},
        {"only a code, no answer code", 200, "window.wx_code='lost';", 5},
    };
    Json::Value poll(Json::arrayValue);
    for (const Case& c : cases) {
        Json::Value step = PollStep(c.body);
        step["status"] = c.status;
        poll.append(step);
    }
    StartService(poll);
    WebQRCodeMgr manager(2, 50);
    // One manager is reused for every case, so each case also checks that a new request starts
    // cleanly after the previous poll ended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reports = std::make_shared<Reports>();
        manager.RequestQrPage(Record(reports));
        ASSERT_TRUE(PumpUntil([&] { return reports->Scans() == 1; }, kLimitMs));
        ASSERT_TRUE(PumpUntil([&] { return manager.RunningPolls() == 0; }, 5000)) << "the poll did not end";
        EXPECT_EQ(reports->maps[1].get_data("state").toInt(-1), c.state);
        // Even the body with wx_code='lost' must report an empty wxcode.
        EXPECT_EQ(reports->maps[1].get_data("wxcode").toStdString(), "");
        // After draining posted events there are still only two maps, net and one scan.
        ASSERT_TRUE(qjtest::PumpPosted());
        EXPECT_EQ(reports->maps.size(), 2u);
    }
}

// One 408 step is served, which keeps the first poll waiting when the second request arrives.
TEST_F(WechatQrTest, SecondRequestEndsTheFirstPollAfterAtMostOneReport)
{
    Json::Value poll(Json::arrayValue);
    poll.append(PollStep("window.wx_errcode=408;"));
    StartService(poll);
    WebQRCodeMgr manager(2, 300);

    auto first = std::make_shared<Reports>();
    manager.RequestQrPage(Record(first));
    ASSERT_TRUE(PumpUntil([&] { return first->Scans() >= 1; }, kLimitMs));
    auto second = std::make_shared<Reports>();
    manager.RequestQrPage(Record(second));
    ASSERT_TRUE(PumpUntil([&] { return !second->maps.empty(); }, kLimitMs));
    // Takes the first poll's scan count once the second page has answered; one report already
    // under way may still land after this.
    const size_t firstAtSwitch = first->Scans();
    ASSERT_TRUE(PumpUntil([&] { return second->Scans() >= 3; }, kLimitMs));
    EXPECT_LE(first->Scans(), firstAtSwitch + 1) << "the old poll went on";
    // The first poll must have stopped, leaving exactly one running.
    EXPECT_EQ(manager.RunningPolls(), 1);
}

TEST_F(WechatQrTest, FailedPageRequestReportsTheErrorAndStartsNoPoll)
{
    StartService(Json::Value(Json::arrayValue));
    Json::Value config = service_.Config();
    // The page path's reply is given errcode 50001 and an errmsg. The report must pass both
    // through unchanged.
    config["replies"]["/wechat/getWechatWebQRCode"]["errcode"] = 50001;
    config["replies"]["/wechat/getWechatWebQRCode"]["errmsg"] = "二维码服务不可用";
    ASSERT_TRUE(service_.Configure(config));

    WebQRCodeMgr manager(2, 50);
    auto reports = std::make_shared<Reports>();
    manager.RequestQrPage(Record(reports));
    ASSERT_TRUE(PumpUntil([&] { return !reports->maps.empty(); }, kLimitMs));
    EXPECT_EQ(reports->maps[0].get_data("errcode").toInt(), 50001);
    EXPECT_EQ(reports->maps[0].get_data("errmsg").toStdString(), "二维码服务不可用");
    // A failed page answer gives no image address and, as checked below, starts no poll.
    EXPECT_FALSE(reports->maps[0].contains("wechat_qrcode"));
    // The page's answer has been handled whole, a poll it started included.
    ASSERT_TRUE(qjtest::PumpPosted());
    // Any poll started by the page answer would be running or have hit /poll by now; neither may
    // be the case.
    EXPECT_EQ(manager.RunningPolls(), 0);
    EXPECT_TRUE(Polls().empty());
}

// How an answer body is read: here first when local reading is on, by the
// account service otherwise or when nothing was found here.
TEST_F(WechatQrTest, AnswerBodiesAreReadHereOrByTheService)
{
    StartService(Json::Value(Json::arrayValue));
    // The trace of "a bad number stops the reading" shows the code 4x gives 0 at once, so the
    // following wx_code='abc' is never read and wxcode stays empty.
    struct Case {
        const char* what;
        bool local;
        std::string body;
        const char* verdict;  // the service's reply to a body it is asked to read, or null for its own reading
        int code;
        const char* wxcode;
        int state;
        bool asksService;
    } cases[] = {
        {"not scanned yet", true, "window.wx_errcode=408;", nullptr, 408, "", 3, false},
        {"confirmed, single quotes removed", true, "window.wx_errcode=405;window.wx_code='abc';", nullptr, 405, "abc", 2, false},
        {"double quotes removed", true, "window.wx_errcode=405;window.wx_code=\"d\"e\";", nullptr, 405, "de", 2, false},
        {"names in any case, blanks around", true, "  WINDOW.WX_ERRCODE = 404 ;  ", nullptr, 404, "", 0, false},
        {"a later code replaces an earlier one", true, "window.wx_code='a';window.wx_code='b';window.wx_errcode=405", nullptr, 405, "b", 2, false},
        {"pieces that are not name=value are skipped", true, "a=b=c;;x;window.wx_errcode=403", nullptr, 403, "", 1, false},
        {"a bad number stops the reading", true, "window.wx_errcode=4x;window.wx_code='abc';", nullptr, 0, "", 5, false},
        {"a code without an answer code", true, "window.wx_code='q';", nullptr, -1, "q", 5, false},
        {"nothing found here goes to the service", true, "<html>moved</html>", nullptr, -1, "", 5, true},
        {"local reading off: the service reads everything", false, "window.wx_errcode=405;window.wx_code='zz';", nullptr, 405, "zz", 2, true},
        {"the service cannot read it", false, "garbage", R"({"errcode":30001,"errmsg":"unreadable"})", 10000, "", 5, true},
        {"the service answers without a code", false, "garbage", R"({"errcode":0,"result":{"wx_code":"w"}})", -1, "w", 5, true},
        {"answer code 500 in the body", true, "window.wx_errcode=500", nullptr, 500, "", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // scan_verdict is set or removed in every case so one case's verdict never leaks into the
        // next.
        Json::Value config = service_.Config();
        if (c.verdict)
            config["scan_verdict"] = Base::ParseJson(c.verdict);
        else
            config.removeMember("scan_verdict");
        ASSERT_TRUE(service_.Configure(config));
        const size_t askedBefore = service_.Requests("/user/checkWechatScanBody").size();

        // Starting from "stale" proves that ParseScanBody overwrites wxcode even when a case
        // expects an empty one.
        std::string wxcode = "stale";
        EXPECT_EQ(WebQRCodeMgr::ParseScanBody(c.local, c.body, &wxcode), c.code);
        EXPECT_EQ(wxcode, c.wxcode);
        bool ends = false;
        // ends must be false only for states 0 and 3, the 404 and 408 waits, and true for every
        // other state.
        EXPECT_EQ(WebQRCodeMgr::StateForCode(c.code, &ends), c.state);
        EXPECT_EQ(ends, c.state != 0 && c.state != 3);

        const auto asked = service_.Requests("/user/checkWechatScanBody");
        // The service is asked exactly once when it reads the body, and not at all otherwise.
        ASSERT_EQ(asked.size(), askedBefore + (c.asksService ? 1 : 0));
        // The body is sent as body_text, Base64-encoded with the same codec the test uses here.
        if (c.asksService) {
            EXPECT_EQ(asked.back()["verdict"].asString(), "ok");
            EXPECT_EQ(asked.back()["params"]["body_text"].asString(), CD->codec->Base64Encode(c.body));
        }
    }
    // With no placeholder, the address comes back unchanged whatever the code and time.
    EXPECT_EQ(WebQRCodeMgr::PollAddress("https://w.example/poll", 408, 7), "https://w.example/poll");
    // 405 fills both $1 places, and 1700000000 has 123 appended for $2.
    EXPECT_EQ(WebQRCodeMgr::PollAddress("u?a=$1&b=$1&c=$2", 405, 1700000000), "u?a=405&b=405&c=1700000000123");
}

}  // namespace
