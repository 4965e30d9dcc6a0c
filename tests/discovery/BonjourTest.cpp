// DNS-SD pieces that need no daemon: instance names that fit one DNS label, and a missing
// client library.
#include "BonjourBrowser.h"
#include "BonjourBrowserCallback.h"
#include "BonjourServer.h"
#include "DnsSdApi.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <atomic>

namespace {

std::string B64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

std::string Repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

bool IsValidUtf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).toUtf8().toStdString() == bytes;
}

struct FitCase {
    const char* label;
    std::string name;
    std::string expected;
};

class FitInstanceNameTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitInstanceNameTest, FitsOneLabel) {
    const std::string fitted = BonjourServer::FitInstanceName(GetParam().name);
    EXPECT_EQ(fitted, GetParam().expected);
    EXPECT_LE(fitted.size(), BonjourServer::kMaxInstanceNameBytes);
    EXPECT_TRUE(IsValidUtf8(fitted));
}

const std::string kHan = "\xE5\xBC\xA0";  // three UTF-8 bytes

INSTANTIATE_TEST_SUITE_P(
    Names, FitInstanceNameTest,
    ::testing::Values(FitCase{"Short", "VG9t", "VG9t"},
                      FitCase{"LongestThatFits", B64(std::string(45, 'a')), B64(std::string(45, 'a'))},
                      FitCase{"OneByteOver", B64(std::string(46, 'a')), B64(std::string(45, 'a'))},
                      FitCase{"FortySevenBytes", B64(std::string(47, 'b')), B64(std::string(45, 'b'))},
                      FitCase{"WideCharactersCutWhole", B64(Repeat(kHan, 20)), B64(Repeat(kHan, 15))},
                      FitCase{"CutFallsInsideACharacter", B64("a" + Repeat(kHan, 20)), B64("a" + Repeat(kHan, 14))},
                      FitCase{"PlainTextCutAtLabelSize", std::string(70, 'x'), std::string(63, 'x')},
                      FitCase{"PlainTextCutOnCharacter", "x" + Repeat(kHan, 30), "x" + Repeat(kHan, 20)}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.label); });

TEST(FitInstanceName, ShortenedNameStillDecodesToTheShareNameStart) {
    const std::string share = "Mathematics lesson " + Repeat(kHan, 12) + " group B";
    const std::string fitted = BonjourServer::FitInstanceName(B64(share));
    const std::string decoded = QByteArray::fromBase64(QByteArray::fromStdString(fitted)).toStdString();
    EXPECT_TRUE(IsValidUtf8(decoded));
    EXPECT_EQ(share.compare(0, decoded.size(), decoded), 0);
    EXPECT_GE(decoded.size(), 43u);
}

TEST(FitInstanceName, RoomForARenameSuffix) {
    const std::string name = B64(std::string(45, 'r'));  // 60 characters: fits alone
    EXPECT_EQ(BonjourServer::FitInstanceName(name), name);
    const std::string room = BonjourServer::FitInstanceName(name, BonjourServer::kMaxInstanceNameBytes - 4);
    EXPECT_EQ(room, B64(std::string(42, 'r')));
    EXPECT_LE(room.size() + std::string(" (2)").size(), BonjourServer::kMaxInstanceNameBytes);
}

class CountingCallback : public BonjourBrowserCallback {
public:
    void OnServicesChanged(const std::vector<BonjourServiceInfo>&) override { ++calls; }
    std::atomic<int> calls{0};
};

TEST(MissingDnsSdLibrary, NothingIsPublishedOrBrowsedAndNothingBreaks) {
    DnsSdApi api("/nonexistent/libdns_sd.so.1");
    EXPECT_FALSE(api.Loaded());

    auto server = BonjourServer::Create("VG9t", "_qjscreenshare._tcp", 9501, api);
    EXPECT_FALSE(server->IsValid());
    server->UpdateTxt("lock", "true");
    EXPECT_FALSE(server->IsValid());

    CountingCallback callback;
    auto browser = BonjourBrowser::Create("_qjscreenshare._tcp", &callback, api);
    EXPECT_FALSE(browser->IsValid());
    // Its end joins any worker it had started, so nothing it could report is still to come.
    browser.reset();
    EXPECT_EQ(callback.calls, 0);

    DNSServiceRef ref = nullptr;
    EXPECT_EQ(api.Browse(&ref, 0, 0, "_x._tcp", "", nullptr, nullptr), kDnsSdErrServiceNotRunning);
    EXPECT_EQ(api.RefSockFD(nullptr), -1);
    TXTRecordRef txt;
    api.TXTRecordCreate(&txt, 0, nullptr);
    EXPECT_EQ(api.TXTRecordGetLength(&txt), 0);
    EXPECT_EQ(api.TXTRecordGetBytesPtr(&txt), nullptr);
    uint8_t len = 0;
    EXPECT_EQ(api.TXTRecordGetValuePtr(4, "\x03" "a=b", "a", &len), nullptr);
}

TEST(DnsSdLibrary, TxtRecordCarriesTheLockKey) {
    DnsSdApi api("libdns_sd.so.1");
    if (!api.Loaded()) GTEST_SKIP() << "libdns_sd.so.1 is not installed";
    TXTRecordRef txt;
    api.TXTRecordCreate(&txt, 0, nullptr);
    EXPECT_EQ(api.TXTRecordGetLength(&txt), 0);
    ASSERT_EQ(api.TXTRecordSetValue(&txt, "lock", 4, "true"), kDNSServiceErr_NoError);
    ASSERT_EQ(api.TXTRecordSetValue(&txt, "lock", 5, "false"), kDNSServiceErr_NoError);
    uint8_t len = 0;
    const void* value =
        api.TXTRecordGetValuePtr(api.TXTRecordGetLength(&txt), api.TXTRecordGetBytesPtr(&txt), "lock", &len);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(value), len), "false");
    api.TXTRecordDeallocate(&txt);
}

}  // namespace
