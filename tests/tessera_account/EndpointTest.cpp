// Endpoints, machine identity, login over HTTPS and the version check.
#include "AccountTestEnv.h"

#include "AccountResults.h"
#include "CallbackOutcome.h"
#include "HttpFixture.h"
#include "LinuxMachineIdSource.h"
#include "LoopbackCert.h"
#include "MachineIdentity.h"
#include "VersionChecker.h"
#include "VipData.h"
#include "VipNet.h"
#include "corenet.h"

#include <fstream>
#include <memory>
#include <regex>

namespace {

using accounttest::PumpUntil;
using accounttest::SetConfig;

const char kKey[] = "morvo.zk_%^&*_91";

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

TEST(MachineIdentityTest, MacAddressIsUnknownWithoutInterfaces)
{
    EXPECT_EQ(MachineIdentity::MacAddressText({}), "unknown");
    EXPECT_EQ(MachineIdentity::MacAddressText({QNetworkInterface()}), "unknown");
    const std::string mac = VipNet::Identity().MacAddress();
    EXPECT_FALSE(mac.empty());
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

// The account service over HTTPS with a certificate from a CA made for this run.
class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.Create("qj-account-tls"));
        cert_ = dir_.path() + "/cert.pem";
        ASSERT_TRUE(qjtest::MakeLoopbackCert(dir_.path())) << "openssl could not make a certificate";

        const std::string user =
            R"({"user_id":7,"user_name":"","telphone":"13800000000","email":"a@b.c","nick_name":"Al",)"
            R"("avatar":"https://img.example/7.jpg","token":"tok-7"})";
        Json::Value login(Json::objectValue);
        login["errcode"] = 0;
        login["errmsg"] = "ok";
        login["encrypt"] = 1;
        login["version"] = 100;
        login["result"] = CD->codec->Encrypt(user, kKey);
        Json::Value jump(Json::objectValue);
        jump["errcode"] = 0;
        jump["result"] = R"({"jump_url":"https://www.example/uc"})";
        Json::Value version(Json::objectValue);
        version["errcode"] = -10001;
        version["errmsg"] = "请升级";
        Json::Value routes(Json::objectValue);
        routes["/user/checkLoginByAccount"]["body"] = login.toStyledString();
        routes["/user/getJumpJsWebUrl"]["body"] = jump.toStyledString();
        routes["/versionCheck"]["body"] = version.toStyledString();
        routes["/versionCheck"]["delay_ms"] = 200;
        ASSERT_TRUE(server_.Start(routes.toStyledString(), cert_, dir_.path() + "/key.pem"));
        SetConfig("host", bg::Value("https://127.0.0.1:" + std::to_string(server_.Port())));
        SetConfig("ca_file", bg::Value(cert_));
        SetConfig("product_type", bg::Value(3));
        VipData::Instance()->Clear();
    }
    void TearDown() override
    {
        SetConfig("ca_file", bg::Value(""));
        SetConfig("product_type", bg::Value(0));
        VipData::Instance()->Clear();
    }

    // The decrypted request object of the n-th logged request.
    Json::Value SentObject(size_t n, Json::Value* entry = nullptr)
    {
        const auto log = server_.Requests();
        if (n >= log.size()) return Json::Value();
        Json::Value e = Base::ParseJson(log[n]);
        if (entry) *entry = e;
        const Json::Value envelope = Base::ParseJson(e["body"].asString());
        std::string plain;
        if (!CD->codec->Decrypt(envelope["params"].asString(), kKey, &plain)) return Json::Value();
        return Base::ParseJson(plain);
    }

    qjtest::TempDir dir_;
    std::string cert_;
    qjtest::HttpFixture server_;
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

    Json::Value entry;
    const Json::Value sent = SentObject(0, &entry);
    EXPECT_EQ(entry["path"].asString(), "/user/checkLoginByAccount");
    EXPECT_FALSE(entry["headers"].isMember("authorization"));
    EXPECT_EQ(sent["account"].asString(), "alice");
    EXPECT_EQ(sent["password"].asString(), "pw-digest");
    EXPECT_EQ(sent["product_type"], Json::Value(3));
    EXPECT_EQ(sent["platform"], Json::Value(1));
    EXPECT_EQ(sent["net_url"].asString(), Base::ApiUrl("/user/checkLoginByAccount"));
    Json::Value unsigned_ = sent;
    unsigned_.removeMember("sign");
    EXPECT_EQ(sent["sign"].asString(), qj_crypt::MD5::md5Data(BaseNet::SignText(unsigned_)));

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
    EXPECT_EQ(jump->result, R"({"jump_url":"https://www.example/uc"})");
    EXPECT_EQ(SentObject(1, &entry)["token"].asString(), "tok-7");
    EXPECT_EQ(entry["headers"]["authorization"].asString(), "Bearer tok-7");

    AccountResults::LogoutResult();
    std::string errmsg, result;
    EXPECT_EQ(VipNet::Instance()->RequestSync(VipNet::Instance()->GetJumpWebUrlParams("x").toStyledString(), &errmsg,
                                              &result), 0) << errmsg;
    EXPECT_EQ(SentObject(2, &entry)["token"].asString(), "");
    EXPECT_FALSE(entry["headers"].isMember("authorization"));
}

TEST_F(AccountServiceTest, CertificateIsCheckedUnlessItsCaIsTrusted)
{
    SetConfig("ca_file", bg::Value(""));
    std::string errmsg, result;
    const int code = VipNet::Instance()->CheckWechatScanBody("body", &errmsg, &result);
    EXPECT_EQ(code, -60) << errmsg;
    EXPECT_TRUE(server_.Requests().empty());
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
    const Json::Value sent = SentObject(0);
    EXPECT_FALSE(sent.isMember("product_type"));
    EXPECT_EQ(sent["app_name"].asString(), accounttest::kAppName);

    checker.CheckVersion(record);
    ASSERT_EQ(answers.size(), 2u) << "a cached answer comes inside the call";
    EXPECT_EQ(answers[1].get_data("errcode").toInt(), -10001);
    EXPECT_EQ(answers[1].get_data("errmsg").toStdString(), "请升级");
    EXPECT_EQ(server_.Requests().size(), 1u);

    // -10001 ends the event loop after the (shortened) countdown.
    EXPECT_EQ(accounttest::RunEventLoop(15000, 99), 0);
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
