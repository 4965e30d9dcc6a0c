// Endpoints, machine identity, login over HTTPS and the version check.
#include "AccountTestEnv.h"

#include "AccountResults.h"
#include "AccountService.h"
#include "BackgroundTasks.h"
#include "CallbackOutcome.h"
#include "LinuxMachineIdSource.h"
#include "MachineIdentity.h"
#include "VersionChecker.h"
#include "VipData.h"
#include "VipNet.h"
#include "corenet.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>

namespace {

using accounttest::PumpUntil;
using accounttest::SetConfig;

using Outcome = accounttest::CallbackOutcome;
using accounttest::Recorder;

TEST(RequestParamsTest, RefusedParametersCallBackAtOnceAndSendNothing)
{
    struct Case {
        const char* params;
        const char* errmsg;
    } cases[] = {
        {"{}", "net_url field is empty!"},
        {"abc", "invalid net params"},
        {"{\"net_url\":\"\"}", "net_url field is empty!"},
        {"{\"net_url\":5}", "net_url field is empty!"},
        {"[\"net_url\"]", "net_url field is empty!"},
    };
    for (const Case& c : cases) {
        auto out = std::make_shared<Outcome>();
        VipNet::Instance()->Request(c.params, Recorder(out));
        ASSERT_TRUE(out->called) << c.params;
        EXPECT_EQ(out->errcode, -1) << c.params;
        EXPECT_EQ(out->errmsg, c.errmsg) << c.params;
        EXPECT_EQ(out->result, "") << c.params;

        std::string errmsg, result = "untouched";
        EXPECT_EQ(VipNet::Instance()->RequestSync(c.params, &errmsg, &result), -1) << c.params;
        EXPECT_EQ(errmsg, c.errmsg) << c.params;
        EXPECT_EQ(result, "untouched") << c.params;
    }
}

class FixedIdSource : public MachineIdSource {
public:
    FixedIdSource(std::string volume, std::string cpu) : volume_(std::move(volume)), cpu_(std::move(cpu)) {}
    std::string VolumeSerialText() override { ++calls; return volume_; }
    std::string CpuIdText() override { return cpu_; }
    int calls = 0;

private:
    std::string volume_, cpu_;
};

TEST(MachineIdentityTest, CodeIsConfiguredValueOrDigestOfVolumeAndCpu)
{
    SetConfig("global_machineid", bg::Value("MY-MACHINE"));
    MachineIdentity configured(std::make_unique<FixedIdSource>("0A1B2C3D", "BFEBFBFF000906EA"));
    EXPECT_EQ(configured.MachineCode(), "MY-MACHINE");
    SetConfig("global_machineid", bg::Value(""));

    auto* source = new FixedIdSource("0A1B2C3D", "BFEBFBFF000906EA");
    MachineIdentity derived{std::unique_ptr<MachineIdSource>(source)};
    EXPECT_EQ(derived.MachineCode(), CD->codec->Digest("0A1B2C3D@_@BFEBFBFF000906EA"));
    // Worked out once: a later change of configuration is not seen.
    SetConfig("global_machineid", bg::Value("LATER"));
    EXPECT_EQ(derived.MachineCode(), CD->codec->Digest("0A1B2C3D@_@BFEBFBFF000906EA"));
    SetConfig("global_machineid", bg::Value(""));
    EXPECT_EQ(source->calls, 1);

    MachineIdentity noVolume(std::make_unique<FixedIdSource>("", "BFEBFBFF000906EA"));
    EXPECT_EQ(noVolume.MachineCode(), CD->codec->Digest("@_@BFEBFBFF000906EA"));
}

TEST(MachineIdentityTest, MacAddressIsTheFirstRealInterfaceOrTheFallback)
{
    using Info = MachineIdentity::InterfaceInfo;
    const Info loopback{true, true, true, "00:00:00:00:00:00"};
    const Info ethernet{true, true, false, "52:54:00:12:34:56"};
    const Info down{true, false, false, "52:54:00:AA:BB:CC"};
    const Info zeroTunnel{true, true, false, "00:00:00:00:00:00"};
    const Info noAddress{true, true, false, ""};
    const Info invalid{false, true, false, "52:54:00:00:00:01"};
    struct Case {
        const char* what;
        std::vector<Info> interfaces;
        const char* mac;
    } cases[] = {
        {"loopback listed first is passed over", {loopback, ethernet}, "52:54:00:12:34:56"},
        {"interfaces that are down, all-zero or without an address are passed over",
         {loopback, down, zeroTunnel, noAddress, invalid, ethernet}, "52:54:00:12:34:56"},
        {"only loopback: the first valid interface's address", {loopback}, "00:00:00:00:00:00"},
        {"only a down interface: its address", {down, loopback}, "52:54:00:AA:BB:CC"},
        {"first valid one without an address", {noAddress, down}, "unknown"},
        {"nothing valid", {invalid}, "unknown"},
        {"no interfaces", {}, "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(MachineIdentity::MacAddressText(c.interfaces), c.mac) << c.what;

    // On this machine: the first real interface, when there is one.
    std::string expected;
    for (const Info& info : MachineIdentity::Describe(QNetworkInterface::allInterfaces()))
        if (expected.empty() && info.valid && info.up && !info.loopback && !info.hardwareAddress.empty() &&
            info.hardwareAddress != "00:00:00:00:00:00")
            expected = info.hardwareAddress;
    if (!expected.empty()) {
        EXPECT_EQ(VipNet::Identity().MacAddress(), expected);
    }
    EXPECT_FALSE(VipNet::Identity().MacAddress().empty());
}

TEST(LinuxMachineIdSourceTest, ReadsInstallationIdAndCpuSignature)
{
    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qj-machineid"));
    struct Case {
        const char* content;
        const char* volume;
    } cases[] = {
        {"0a1b2c3d4e5f60718293a4b5c6d7e8f9\n", "0A1B2C3D"},
        {"0a1b2c3d4e5f60718293a4b5c6d7e8f9", "0A1B2C3D"},
        {"0a1b2c3d\n", ""},
        {"zz1b2c3d4e5f60718293a4b5c6d7e8f9\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/machine-id";
        std::ofstream(path) << c.content;
        EXPECT_EQ(LinuxMachineIdSource(path).VolumeSerialText(), c.volume) << c.content;
    }
    EXPECT_EQ(LinuxMachineIdSource(dir.path() + "/absent").VolumeSerialText(), "");
    EXPECT_TRUE(std::regex_match(LinuxMachineIdSource().CpuIdText(), std::regex("[0-9A-F]{16}")));
}

TEST(EndpointParamsTest, EachEndpointCarriesItsOwnFields)
{
    SetConfig("host", bg::Value("https://accounts.example"));
    SetConfig("product_type", bg::Value(3));
    VipData::Instance()->Clear();
    VipNet* net = VipNet::Instance();

    const Json::Value login = net->LoginByAccountParams("alice", "digest");
    EXPECT_EQ(login.getMemberNames(), (std::vector<std::string>{"account", "device_name", "mac_addr", "machine_code",
                                                                 "net_url", "password", "product_type"}));
    EXPECT_EQ(login["net_url"].asString(), "https://accounts.example/user/checkLoginByAccount");
    EXPECT_EQ(login["product_type"], Json::Value(3));
    EXPECT_EQ(login["password"].asString(), "digest");
    EXPECT_EQ(login["machine_code"].asString(), VipNet::Identity().MachineCode());

    const Json::Value wechat = net->LoginByWechatCodeParams("wx-code");
    EXPECT_EQ(wechat["code"].asString(), "wx-code");
    EXPECT_EQ(wechat["product_type"], Json::Value(3));
    EXPECT_EQ(wechat["net_url"].asString(), "https://accounts.example/user/checkLoginByWechatCode");

    const Json::Value version = net->VersionCheckParams();
    EXPECT_FALSE(version.isMember("product_type"));
    EXPECT_EQ(version["app_name"].asString(), accounttest::kAppName);
    EXPECT_EQ(version["net_url"].asString(), "https://accounts.example/versionCheck");

    const Json::Value jump = net->GetJumpWebUrlParams("user-center");
    EXPECT_EQ(jump["jump_target"].asString(), "user-center");
    EXPECT_EQ(jump["token"].asString(), "");
    EXPECT_EQ(jump["net_url"].asString(), "https://accounts.example/user/getJumpJsWebUrl");
    SetConfig("product_type", bg::Value(0));
}

// The stand-in account service over HTTPS with a certificate made for this
// run; it checks every request with its own code and logs its verdict.
class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Json::Value config(Json::objectValue);
        config["app_name"] = accounttest::kAppName;
        config["app_version"] = accounttest::kAppVersion;
        config["product_type"] = 3;
        Json::Value user = Base::ParseJson(
            R"({"user_id":7,"user_name":"","telphone":"13800000000","email":"a@b.c","nick_name":"Al",)"
            R"("avatar":"https://img.example/7.jpg","token":"tok-7"})");
        config["users"]["alice"]["password"] = "pw-digest";
        config["users"]["alice"]["user"] = user;
        config["replies"]["/versionCheck"]["errcode"] = -10001;
        config["replies"]["/versionCheck"]["errmsg"] = "请升级";
        config["replies"]["/versionCheck"]["delay_ms"] = 200;
        ASSERT_TRUE(service_.Start(config));
        SetConfig("host", bg::Value(service_.Base()));
        SetConfig("ca_file", bg::Value(service_.CertPath()));
        SetConfig("product_type", bg::Value(3));
        VipData::Instance()->Clear();
    }
    void TearDown() override
    {
        SetConfig("ca_file", bg::Value(""));
        SetConfig("product_type", bg::Value(0));
        VipData::Instance()->Clear();
    }

    // The n-th request the service saw; it must have accepted it.
    Json::Value Accepted(size_t n)
    {
        const auto log = service_.Requests();
        if (n >= log.size()) {
            ADD_FAILURE() << "the service saw only " << log.size() << " requests";
            return Json::Value();
        }
        EXPECT_EQ(log[n]["verdict"].asString(), "ok") << log[n]["path"].asString();
        return log[n];
    }

    qjtest::AccountService service_;
};

TEST_F(AccountServiceTest, AccountLoginSignsInAndLaterRequestsCarryTheToken)
{
    std::vector<std::string> emitted;
    const int sub = CD->signalBus->Subscribe("vipstate_sig", [&](const std::string&, const bg::Value& v, bg::Value&) {
        emitted.push_back(v.toStdString());
    });

    auto out = std::make_shared<Outcome>();
    VipNet::Instance()->LoginByAccount("alice", "pw-digest", Recorder(out));
    ASSERT_TRUE(PumpUntil([&] { return out->called; }, 20000));
    ASSERT_EQ(out->errcode, 0) << out->errmsg;

    const Json::Value login = Accepted(0);
    EXPECT_EQ(login["path"].asString(), "/user/checkLoginByAccount");
    EXPECT_FALSE(login["headers"].isMember("authorization"));
    EXPECT_EQ(login["params"]["account"].asString(), "alice");
    EXPECT_EQ(login["params"]["mac_addr"].asString(), VipNet::Identity().MacAddress());

    const bg::ValueMap map = AccountResults::LoginResult(out->errcode, out->errmsg, out->result).toMap();
    EXPECT_EQ(map.get_data("errcode").toInt(-99), 0);
    EXPECT_EQ(map.get_data("errmsg").toStdString(), "ok");
    const Json::Value record = Base::ParseJson(map.get_data("result").toStdString());
    EXPECT_EQ(record["user_id"], Json::Value(7));
    EXPECT_EQ(record["name"].asString(), "13800000000");
    EXPECT_EQ(record["token"].asString(), "tok-7");
    EXPECT_EQ(record["avatar"].asString(), "https://img.example/7.jpg");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], map.get_data("result").toStdString());
    CD->signalBus->Unsubscribe("vipstate_sig", sub);

    auto jump = std::make_shared<Outcome>();
    VipNet::Instance()->GetJumpWebUrl("user-center", Recorder(jump));
    ASSERT_TRUE(PumpUntil([&] { return jump->called; }, 20000));
    EXPECT_EQ(jump->errcode, 0) << jump->errmsg;
    EXPECT_EQ(Base::GetString(Base::ParseJson(jump->result), "jump_url"), service_.Base() + "/user-center");
    const Json::Value withToken = Accepted(1);
    EXPECT_EQ(withToken["params"]["token"].asString(), "tok-7");
    EXPECT_EQ(withToken["headers"]["authorization"].asString(), "Bearer tok-7");

    AccountResults::LogoutResult();
    std::string errmsg, result;
    EXPECT_EQ(VipNet::Instance()->RequestSync(VipNet::Instance()->GetJumpWebUrlParams("x").toStyledString(), &errmsg,
                                              &result), 0) << errmsg;
    const Json::Value signedOut = Accepted(2);
    EXPECT_EQ(signedOut["params"]["token"].asString(), "");
    EXPECT_FALSE(signedOut["headers"].isMember("authorization"));

    // A wrong password is the service's refusal, passed on as it is.
    auto refused = std::make_shared<Outcome>();
    VipNet::Instance()->LoginByAccount("alice", "other-digest", Recorder(refused));
    ASSERT_TRUE(PumpUntil([&] { return refused->called; }, 20000));
    EXPECT_EQ(refused->errcode, 20001);
    EXPECT_EQ(refused->errmsg, "账号或密码错误");
}

TEST_F(AccountServiceTest, SignatureAndRequestTimeAreCheckedByTheService)
{
    std::string errmsg, result;
    // A request signed with another salt is refused by the service.
    ASSERT_TRUE(CD->settings->SetText("tessera.sign_salt", "not-the-service-salt"));
    EXPECT_EQ(VipNet::Instance()->RequestSync(VipNet::Instance()->VersionCheckParams().toStyledString(), &errmsg,
                                              &result), 40001);
    CD->settings->Remove("tessera.sign_salt");
    EXPECT_EQ(errmsg, "signature mismatch");

    // A clock past 2038: the request time still signs as the integer the
    // service reads back.
    static constexpr int64_t kLater = 4102444800;  // 2100-01-01
    class LaterClock : public bg::Utility {
    public:
        explicit LaterClock(bg::Utility* real) : real_(real) {}
        std::string FormatNow(const char* pattern) override { return real_->FormatNow(pattern); }
        int64_t Now(int unit) override { return unit == 1 ? kLater * 1000000 : real_->Now(unit); }
        bool ShowInFolder(const char* path) override { return real_->ShowInFolder(path); }

    private:
        bg::Utility* real_;
    };
    Json::Value config = service_.Config();
    config["now"] = Json::Int64(kLater);
    ASSERT_TRUE(service_.Configure(config));
    bg::Utility* real = CD->utility;
    LaterClock later(real);
    CD->utility = &later;
    const int code = VipNet::Instance()->RequestSync(VipNet::Instance()->GetJumpWebUrlParams("x").toStyledString(),
                                                     &errmsg, &result);
    CD->utility = real;
    EXPECT_EQ(code, 0) << errmsg;
    const auto log = service_.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["verdict"].asString(), "ok");
    EXPECT_EQ(log[1]["params"]["req_time"].asInt64(), kLater);
}

TEST_F(AccountServiceTest, CertificateIsCheckedUnlessItsCaIsTrusted)
{
    SetConfig("ca_file", bg::Value(""));
    std::string errmsg, result;
    const int code = VipNet::Instance()->CheckWechatScanBody("body", &errmsg, &result);
    EXPECT_EQ(code, -60) << errmsg;
    EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(AccountServiceTest, VersionAnswerIsCachedWhateverItSays)
{
    VersionChecker checker(2, 20);
    std::vector<bg::ValueMap> answers;
    auto record = [&](bg::Value& v) { answers.push_back(v.toMap()); };
    checker.CheckVersion(record);
    EXPECT_TRUE(answers.empty()) << "the first check answers later";
    ASSERT_TRUE(PumpUntil([&] { return !answers.empty(); }, 20000));
    EXPECT_EQ(answers[0].get_data("errcode").toInt(), -10001);
    EXPECT_EQ(answers[0].get_data("errmsg").toStdString(), "请升级");
    EXPECT_EQ(answers[0].get_data("result").toStdString(), "");
    const Json::Value sent = Accepted(0)["params"];
    EXPECT_FALSE(sent.isMember("product_type"));
    EXPECT_EQ(sent["app_name"].asString(), accounttest::kAppName);

    checker.CheckVersion(record);
    ASSERT_EQ(answers.size(), 2u) << "a cached answer comes inside the call";
    EXPECT_EQ(answers[1].get_data("errcode").toInt(), -10001);
    EXPECT_EQ(answers[1].get_data("errmsg").toStdString(), "请升级");
    EXPECT_EQ(service_.Requests().size(), 1u);

    // -10001 ends the event loop after the (shortened) countdown.
    EXPECT_EQ(accounttest::RunEventLoop(15000, 99), 0);
}

TEST(VersionCountdownTest, StoppingTheModulesWorkEndsTheCountdownWithoutEndingTheProgram)
{
    VersionChecker checker(10, 1000);
    checker.OnVersionCheckResult(-10000, "m", "", nullptr);
    // A fixed pause: nothing shows when the countdown's thread has reached its first
    // pause, the sleep StopAll must wake. Were it not there yet, StopAll would end it
    // as fast, so the pause only makes the woken sleep the likely case.
    qjtest::PumpFor(100);
    const auto start = std::chrono::steady_clock::now();
    BackgroundTasks::Instance().StopAll();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    BackgroundTasks::Instance().Resume();
    EXPECT_LT(took, 0.5);
    EXPECT_EQ(accounttest::RunEventLoop(1500, 7), 7) << "a stopped countdown ended the program";
    // Once stopping, nothing new starts.
    BackgroundTasks::Instance().StopAll();
    EXPECT_EQ(BackgroundTasks::Instance().Begin(), nullptr);
    BackgroundTasks::Instance().Resume();
    EXPECT_NE(BackgroundTasks::Instance().Begin(), nullptr);
}

TEST(VersionCountdownTest, OnlyServiceVerdictsInTheEndRangeStopTheProgram)
{
    struct Case {
        int errcode;
        bool ends;
    } cases[] = {{-10000, true}, {-10099, true}, {-9999, false}, {-10100, false}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(VersionChecker::EndsProgram(c.errcode), c.ends) << c.errcode;
        VersionChecker checker(1, 10);
        checker.OnVersionCheckResult(c.errcode, "m", "r", nullptr);
        EXPECT_EQ(checker.CachedAnswer().toMap().get_data("errcode").toInt(), c.errcode);
        EXPECT_EQ(checker.CachedAnswer().toMap().get_data("result").toStdString(), "r");
        EXPECT_EQ(accounttest::RunEventLoop(c.ends ? 15000 : 500, 7), c.ends ? 0 : 7) << c.errcode;
    }
}

}  // namespace
