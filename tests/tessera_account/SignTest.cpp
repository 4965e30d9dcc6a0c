// Canonical text and signature of request objects.
#include "AccountTestEnv.h"

#include "Base.h"
#include "BaseNet.h"
#include "corenet.h"

#include <chrono>

namespace {

using accounttest::SetConfig;

const std::string kSalt = "tq#7Ls9@vR2e!xKp4";

Json::Value Parse(const std::string& text)
{
    Json::Value v = Base::ParseJson(text);
    EXPECT_FALSE(v.isNull()) << text;
    return v;
}

TEST(SignTextTest, MemberRenderingAndOrder)
{
    struct Case {
        const char* object;
        std::string text;
    } cases[] = {
        {R"({"a":[1,"a",2.5]})", "a=1,a,2.5&&"},
        {R"({"a":[]})", "a=&&"},
        {R"({"a":[true,null,{"x":1},[2],-3]})", "a=,,,,-3&&"},
        {R"({"t":true,"f":false})", "f=0&t=1&&"},
        {R"({"n":null,"o":{"k":"v"}})", "n=&o=&&"},
        {R"({"a":"x","Z":"y","_":"u","B":"w"})", "B=w&Z=y&_=u&a=x&&"},
        {R"({"app_version":"1","app_name":"2"})", "app_name=2&app_version=1&&"},
        // Whole numbers keep every digit, reals take six significant digits.
        {R"({"big":12345678901,"half":0.5,"neg":-2147483648,"two":2.0,"huge":1e12,"u":18446744073709551615})",
         "big=12345678901&half=0.5&huge=1e+12&neg=-2147483648&two=2&u=18446744073709551615&&"},
        {R"({"a":[4294967296,1234567.0,1.5e-7]})", "a=4294967296,1234567,1.5e-07&&"},
        {R"({"s":"a \"b\" & c=中"})", "s=a \"b\" & c=中&&"},
        {R"({})", "&"},
    };
    for (const Case& c : cases) EXPECT_EQ(BaseNet::SignText(Parse(c.object)), c.text + kSalt) << c.object;
}

TEST(SignTextTest, KnownObjectGivesKnownDigest)
{
    const Json::Value object = Parse(
        R"({"txt":"a b\"c 中","obj":{"k":1},"nil":null,"half":0.5,"flag":true,"empty":[],"big":12345678901,)"
        R"("alpha":[1,"a",2.5],"Zeta":"z"})");
    const std::string text = BaseNet::SignText(object);
    EXPECT_EQ(text, "Zeta=z&alpha=1,a,2.5&big=12345678901&empty=&flag=1&half=0.5&nil=&obj=&txt=a b\"c 中&&" + kSalt);
    EXPECT_EQ(qj_crypt::MD5::md5Data(text), "ab3e52d07bdeb273f937470a84e7bc25");
}

TEST(SignParamsTest, AddsCommonFieldsAndSignsThem)
{
    SetConfig("channel_id", bg::Value(17));
    const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
    const Json::Value signedObject =
        Parse(BaseNet::SignParams(R"({"account":"u","net_url":"U","platform":7,"platform_type":"x"})"));
    SetConfig("channel_id", bg::Value(0));

    ASSERT_TRUE(signedObject.isObject());
    EXPECT_EQ(signedObject["platform"], Json::Value(1));
    EXPECT_EQ(signedObject["platform_type"], Json::Value(1));
    EXPECT_EQ(signedObject["app_name"], Json::Value(accounttest::kAppName));
    EXPECT_EQ(signedObject["app_version"], Json::Value(accounttest::kAppVersion));
    EXPECT_EQ(signedObject["channel_id"], Json::Value(17));
    ASSERT_TRUE(signedObject["req_time"].isIntegral());
    const int64_t reqTime = signedObject["req_time"].asInt64();
    EXPECT_GE(reqTime, before - 2);
    EXPECT_LE(reqTime, before + 30);

    const std::string expected = std::string("account=u&app_name=") + accounttest::kAppName + "&app_version=" +
                                 accounttest::kAppVersion + "&channel_id=17&net_url=U&platform=1&platform_type=1&req_time=" +
                                 std::to_string(reqTime) + "&&" + kSalt;
    EXPECT_EQ(signedObject["sign"].asString(), qj_crypt::MD5::md5Data(expected));
    EXPECT_EQ(signedObject.size(), 9u);
}

TEST(SignParamsTest, TextThatIsNotAnObjectCarriesOnlyCommonFields)
{
    for (const char* params : {"abc", "[1,2]", "7"}) {
        const Json::Value signedObject = Parse(BaseNet::SignParams(params));
        EXPECT_EQ(signedObject.size(), 7u) << params;
        EXPECT_TRUE(signedObject.isMember("sign")) << params;
    }
}

TEST(SignParamsTest, SaltAndKeysComeFromTheSettingsStoreWhenSet)
{
    EXPECT_EQ(Base::CryptKey(100), "morvo.zk_%^&*_91");
    SetConfig("release", bg::Value(false));
    EXPECT_EQ(Base::CryptKey(100), "pulse.qv_1986_43");
    SetConfig("release", bg::Value(true));
    EXPECT_EQ(Base::CryptKey(101), "");

    ASSERT_TRUE(CD->settings->SetText("tessera.sign_salt", "another-salt"));
    ASSERT_TRUE(CD->settings->SetText("tessera.crypt_key.release", "0123456789abcdef"));
    EXPECT_EQ(BaseNet::SignText(Parse(R"({"a":1})")), "a=1&&another-salt");
    EXPECT_EQ(Base::CryptKey(100), "0123456789abcdef");
    CD->settings->Remove("tessera.sign_salt");
    CD->settings->Remove("tessera.crypt_key.release");
    EXPECT_EQ(Base::SignSalt(), kSalt);
}

TEST(BaseHelpersTest, MembersAreTypeChecked)
{
    const Json::Value o = Parse(R"({"i":5,"big":12345678901,"s":"t","d":"2.5","bad":"x","f":1.5,"n":null,"b":true})");
    EXPECT_EQ(Base::GetInt(o, "i"), 5);
    EXPECT_EQ(Base::GetInt(o, "big"), -1);
    EXPECT_EQ(Base::GetInt(o, "s"), -1);
    EXPECT_EQ(Base::GetInt(o, "missing"), -1);
    EXPECT_EQ(Base::GetInt64(o, "big"), 12345678901LL);
    EXPECT_EQ(Base::GetString(o, "s"), "t");
    EXPECT_EQ(Base::GetString(o, "i"), "");
    EXPECT_DOUBLE_EQ(Base::GetDouble(o, "d"), 2.5);
    EXPECT_DOUBLE_EQ(Base::GetDouble(o, "bad"), 0);
    EXPECT_DOUBLE_EQ(Base::GetDouble(o, "f"), 1.5);
    EXPECT_DOUBLE_EQ(Base::GetDouble(o, "b"), 0);
    EXPECT_TRUE(Base::GetValue(o, "n").isNull());
    EXPECT_EQ(Base::GetValue(o, "s"), Json::Value("t"));
    // Readers on something that is not an object must not throw.
    const Json::Value array = Parse("[1]");
    EXPECT_EQ(Base::GetInt(array, "i"), -1);
    EXPECT_EQ(Base::GetString(array, "s"), "");
    EXPECT_TRUE(Base::ParseJson("{\"a\":").isNull());
}

}  // namespace
