// The user record, the login and log-out result maps and the user-centre page.
#include "AccountTestEnv.h"

#include "AccountResults.h"
#include "UrlCatcher.h"
#include "VipData.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

Json::Value Parse(const std::string& text)
{
    return Base::ParseJson(text);
}

class UserRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VipData::Instance()->Clear();
        sub_ = CD->signalBus->Subscribe("vipstate_sig", [this](const std::string&, const bg::Value& v, bg::Value&) {
            signals_.push_back(v.toStdString());
        });
    }
    void TearDown() override
    {
        CD->signalBus->Unsubscribe("vipstate_sig", sub_);
        VipData::Instance()->Clear();
    }

    int sub_ = 0;
    std::vector<std::string> signals_;
};

TEST_F(UserRecordTest, DisplayNameFollowsPreferenceAndFallsBackToTheId)
{
    struct Case {
        const char* user;
        const char* preference;
        const char* name;
    } cases[] = {
        {R"({"user_id":7,"user_name":"bob","telphone":"138","email":"e@x"})", "", "bob"},
        {R"({"user_id":7,"user_name":"","telphone":"138","email":"e@x"})", "", "138"},
        {R"({"user_id":7,"telphone":"","email":"e@x"})", "", "e@x"},
        {R"({"user_id":7})", "", "7"},
        {R"({"user_id":7,"user_name":5,"telphone":["138"],"email":null})", "", "7"},
        {R"({"user_id":7,"user_name":"bob","telphone":"138"})", "telphone", "138"},
        {R"({"user_id":7,"user_name":"bob"})", "telphone", "7"},
        {R"({"user_id":7,"user_name":"bob","email":"e@x"})", "email", "e@x"},
        {R"({"user_id":7,"user_name":"bob","nick_name":"B"})", "nickname", "B"},
        {R"({"user_id":7,"user_name":"bob"})", "nickname", "7"},
        {R"({"user_id":7,"user_name":"bob"})", "other", "7"},
    };
    VipData* data = VipData::Instance();
    for (const Case& c : cases) {
        data->FromJson(Parse(c.user));
        EXPECT_EQ(data->DisplayName(c.preference), c.name) << c.user << " / " << c.preference;
    }
}

TEST_F(UserRecordTest, RecordWithoutANumericIdIsSignedOut)
{
    VipData* data = VipData::Instance();
    for (const char* user : {R"({"token":"t","user_name":"x"})", R"({"user_id":"7","token":"t"})",
                             R"({"user_id":1e12,"token":"t"})", R"({"user_id":null,"token":"t"})",
                             R"({"user_id":7.5,"token":"t"})"}) {
        ASSERT_TRUE(data->FromJson(Parse(R"({"user_id":3,"token":"old"})")));
        EXPECT_FALSE(data->FromJson(Parse(user))) << user;
        EXPECT_FALSE(data->IsLogin()) << user;
        EXPECT_EQ(data->UserIdText(), "0") << user;
        EXPECT_EQ(data->token(), "") << user;
        EXPECT_EQ(data->DisplayName(""), "0") << user;
    }
    EXPECT_TRUE(data->FromJson(Parse(R"({"user_id":5})")));
    EXPECT_TRUE(data->IsLogin());
    data->Clear();
    EXPECT_FALSE(data->IsLogin());
    EXPECT_EQ(data->token(), "");
}

TEST_F(UserRecordTest, SuccessfulLoginReplacesRecordAndEmitsBeforeAnswering)
{
    const bg::Value answer = AccountResults::LoginResult(
        0, "ok", R"({"user_id":42,"user_name":"ann","avatar":"https://a/42.png","token":"tk","email":"a@x"})");
    const bg::ValueMap map = answer.toMap();
    EXPECT_EQ(map.get_data("errcode").toInt(-1), 0);
    const Json::Value record = Parse(map.get_data("result").toStdString());
    EXPECT_EQ(record, Parse(R"({"name":"ann","avatar":"https://a/42.png","user_id":42,"token":"tk"})"));
    EXPECT_EQ(map.get_data("result").toStdString(), record.toStyledString());
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_EQ(signals_[0], map.get_data("result").toStdString());
    EXPECT_EQ(VipData::Instance()->Avatar(), "https://a/42.png");
}

TEST_F(UserRecordTest, AnswersWithoutAUserLeaveTheRecordAloneAndSuccessesWithoutOneFail)
{
    AccountResults::LoginResult(0, "", R"({"user_id":9,"user_name":"kept","token":"keep"})");
    signals_.clear();
    const std::string unreadable = "登录结果无法识别";
    const std::string noId = "登录结果缺少用户ID";
    struct Case {
        int errcode;
        const char* result;
        int reported;
        std::string errmsg;
    } cases[] = {
        {1001, "", 1001, "m"},
        {1001, R"({"user_id":5})", 1001, "m"},
        {0, "", -10, unreadable},
        {0, "not json", -10, unreadable},
        {0, "17", -10, unreadable},
        {0, "\"text\"", -10, unreadable},
        {0, "[1,2]", -10, unreadable},
        {0, "null", -10, unreadable},
        {0, "{}", -10, noId},
        {0, R"({"user_id":"9","token":"forged"})", -10, noId},
    };
    for (const Case& c : cases) {
        const bg::ValueMap map = AccountResults::LoginResult(c.errcode, "m", c.result).toMap();
        EXPECT_EQ(map.get_data("errcode").toInt(), c.reported) << c.result;
        EXPECT_EQ(map.get_data("errmsg").toStdString(), c.errmsg) << c.result;
        EXPECT_FALSE(map.contains("result")) << c.result;
        EXPECT_EQ(VipData::Instance()->DisplayName(""), "kept") << c.result;
        EXPECT_EQ(VipData::Instance()->token(), "keep") << c.result;
    }
    EXPECT_TRUE(signals_.empty());
}

TEST_F(UserRecordTest, LogoutEmptiesRecordWithoutSignal)
{
    AccountResults::LoginResult(0, "", R"({"user_id":9,"user_name":"x","token":"t"})");
    signals_.clear();
    const bg::ValueMap map = AccountResults::LogoutResult().toMap();
    EXPECT_EQ(map.get_data("errcode").toInt(-1), 0);
    EXPECT_EQ(map.get_data("errmsg").kind(), bg::Value::Kind::StdString);
    EXPECT_EQ(map.get_data("errmsg").toStdString(), "");
    EXPECT_EQ(Parse(map.get_data("result").toStdString()),
              Parse(R"({"name":"0","avatar":"","user_id":0,"token":""})"));
    EXPECT_FALSE(VipData::Instance()->IsLogin());
    EXPECT_TRUE(signals_.empty());
    EXPECT_EQ(AccountResults::NetRequestResult(-404, "gone", "").toMap().get_data("errcode").toInt(), -404);
}

TEST(UserCentrePageTest, OnlyWebAddressesFromASuccessfulAnswerAreOpened)
{
    UrlCatcher catcher;
    for (const char* scheme : {"http", "https", "file", "mailto", "smb"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    struct Case {
        int errcode;
        const char* result;
        const char* opened;
    } cases[] = {
        {0, R"({"jump_url":"https://www.example/uc?t=1"})", "https://www.example/uc?t=1"},
        {0, R"({"jump_url":"http://www.example/a b"})", "http://www.example/a%20b"},
        {0, R"({"jump_url":"file:///etc/passwd"})", nullptr},
        {0, R"({"jump_url":"smb://host/share"})", nullptr},
        {0, R"({"jump_url":""})", nullptr},
        {0, R"({"other":1})", nullptr},
        {0, "not json", nullptr},
        {-3, R"({"jump_url":"https://www.example/uc"})", nullptr},
    };
    for (const Case& c : cases) {
        catcher.opened.clear();
        VipData::OpenJumpUrl(c.errcode, "err", c.result);
        if (c.opened) {
            ASSERT_EQ(catcher.opened.size(), 1u) << c.result;
            EXPECT_EQ(catcher.opened[0].toString(QUrl::FullyEncoded).toStdString(), c.opened);
        } else {
            EXPECT_TRUE(catcher.opened.empty()) << c.result;
        }
    }
    for (const char* scheme : {"http", "https", "file", "mailto", "smb"}) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace

