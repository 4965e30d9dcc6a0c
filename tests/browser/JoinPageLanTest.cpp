// A pupil's Chromium on the test LAN (tests/support/LanLab.h), as the program's pupils
// are tested there: the real host in a node of its own sharing a busy picture at 2 Mbit/s
// (as the relay's narrow-link test does), the browser in a pupil's node beside a pupil
// running the program. Behind a 500 kbit/s link the page keeps playing from the relay's
// lower layer and keeps its place; through a 15 s outage it says so in the program's
// words and plays again by itself, in the same place, while the pupil beside it never
// stops.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BrowserDriver.h"
#include "LanLab.h"
#include "ProbeProcess.h"
#include "SanitizerRuntime.h"
#include "ScreenContent.h"
#include "TempDir.h"

namespace {

using browsertest::BrowserDriver;
using qjtest::LanLab;
using Node = LanLab::Node;

constexpr int kShareX = 1200, kShareY = 640, kShareWidth = 640, kShareHeight = 360;

std::string ProgramPath(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class JoinPageLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = LanLab::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        const std::string missing = browsertest::MissingBrowser();
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_EQ(lab_.Start(), "");
        std::string error;
        host_ = lab_.AddNode("host", false, &error);
        ASSERT_TRUE(host_) << error;
        browserNode_ = lab_.AddNode("browser pupil", false, &error);
        ASSERT_TRUE(browserNode_) << error;
        programNode_ = lab_.AddNode("program pupil", false, &error);
        ASSERT_TRUE(programNode_) << error;
        ASSERT_TRUE(pipes_.Create("qj-browser-lan"));
        content_ = std::make_unique<e2e::ScreenContent>(kShareX, kShareY, kShareWidth, kShareHeight,
                                                        e2e::ScreenContent::Motion::kBusy);
        ASSERT_TRUE(content_->Start()) << "no test display";
    }

    // argv in the node with a /run of its own (no DNS-SD registration leaves the test),
    // not confined to loopback.
    bool StartIn(e2e::ProbeProcess* probe, const Node& node, std::vector<std::string> argv) {
        return probe->Start(node.EnterWithOwnRun(argv),
                            {"QJ_LOOPBACK_ONLY=0", "QJ_PIPE_DIR=" + pipes_.path(), "AVAHI_COMPAT_NOWARN=1"});
    }

    LanLab lab_;
    Node* host_ = nullptr;
    Node* browserNode_ = nullptr;
    Node* programNode_ = nullptr;
    qjtest::TempDir pipes_;
    std::unique_ptr<e2e::ScreenContent> content_;
};

TEST_F(JoinPageLanTest, ANarrowLinkAndAFifteenSecondOutageLeaveThePupilPlayingInItsPlace) {
    e2e::ProbeProcess host;
    const std::string rect = "rect:" + std::to_string(kShareX) + "," + std::to_string(kShareY) + "," +
                             std::to_string(kShareWidth) + "," + std::to_string(kShareHeight);
    ASSERT_TRUE(StartIn(&host, *host_,
                        {ProgramPath("qj-host-probe"), "--name", "Lesson", "--source", rect, "--bitrate", "2000000",
                         "--max-viewers", "10"}));
    std::string port;
    ASSERT_TRUE(host.WaitLinePrefix("port=", &port, 60000 * qjtest::kSanitizerTimeScale)) << "hosting did not start";
    const QString url = QStringLiteral("http://%1:%2/").arg(QString::fromStdString(host_->address),
                                                           QString::fromStdString(port));

    e2e::ProbeProcess program;
    ASSERT_TRUE(StartIn(&program, *programNode_,
                        {ProgramPath("qj-viewer-probe"), "--host", host_->address, "--port", port, "--name",
                         "program pupil", "--seconds", "120"}));
    ASSERT_FALSE(program.WaitEvent("first_picture", 30000 * qjtest::kSanitizerTimeScale).isEmpty());

    BrowserDriver browser;
    ASSERT_TRUE(browser.Start(browserNode_->Enter({}))) << "the browser did not start in the pupil's node";
    ASSERT_TRUE(browser.Open("pupil", url, browsertest::kPhone));
    ASSERT_TRUE(browser.Join("pupil", QStringLiteral("窗边的同学"), true));
    ASSERT_TRUE(browser.WaitPictures("pupil", 0, 40, 30000 * qjtest::kSanitizerTimeScale));
    const QJsonObject joined = host.WaitEvent("joined", 10000);
    ASSERT_FALSE(joined.isEmpty());

    // A 500 kbit/s link for twenty seconds: pictures keep coming (the relay serves the
    // narrow link its lower layer, as it does the program's pupils), and the page stays
    // in its session.
    ASSERT_TRUE(lab_.SetRate(*browserNode_, 500));
    const int narrowFrom = browser.Pictures("pupil");
    const auto narrowStart = std::chrono::steady_clock::now();
    std::vector<int> perFiveSeconds;
    for (int window = 0; window < 4; ++window) {
        const int from = browser.Pictures("pupil");
        const auto windowStart = std::chrono::steady_clock::now();
        while (Seconds(windowStart) < 5) program.Poll(200);
        perFiveSeconds.push_back(browser.Pictures("pupil") - from);
    }
    const double narrowRate = (browser.Pictures("pupil") - narrowFrom) / Seconds(narrowStart);
    std::printf("browser pupil at 500 kbit/s: %.1f pictures/s; per 5 s:", narrowRate);
    for (int count : perFiveSeconds) std::printf(" %d", count);
    std::printf("\n");
    for (int count : perFiveSeconds) EXPECT_GT(count, 0) << "the page froze for five seconds on the narrow link";
    EXPECT_GE(narrowRate, 5.0) << "the narrow link gets no usable picture rate";
    EXPECT_EQ(browser.Eval("pupil", "window.qjJoinPage.phase").toString(), QStringLiteral("playing"));
    ASSERT_TRUE(lab_.SetRate(*browserNode_, 0));
    ASSERT_TRUE(browser.WaitPictures("pupil", browser.Pictures("pupil"), 40, 20000));

    // Fifteen seconds without a link: the page says so in the program's words, and the
    // pictures come back by themselves once it returns, without a new join.
    const int joinsBefore = browser.Eval("pupil", "window.qjJoinPage.joins").toInt();
    ASSERT_TRUE(lab_.SetOutage(*browserNode_, true));
    const auto outageStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return browser.Eval("pupil", "window.qjJoinPage.interrupted").toBool(); }, 8000, 200));
    const QString notice = browser.Eval("pupil", "document.querySelector('#interrupted').textContent").toString();
    EXPECT_TRUE(notice.startsWith(QStringLiteral("网络中断，正在重新连接…"))) << notice.toStdString();
    browser.Screenshot("pupil", QStringLiteral(QJ_BROWSER_ARTIFACTS "/outage-phone.png"));
    while (Seconds(outageStart) < 15) program.Poll(200);
    ASSERT_TRUE(lab_.SetOutage(*browserNode_, false));
    const auto back = std::chrono::steady_clock::now();
    const int beforeBack = browser.Pictures("pupil");
    ASSERT_TRUE(browser.WaitPictures("pupil", beforeBack, 1, 20000)) << "no picture after the link came back";
    std::printf("browser pupil: first picture %.2f s after a 15 s outage\n", Seconds(back));
    EXPECT_LT(Seconds(back), 5.0);
    EXPECT_TRUE(browser.WaitPictures("pupil", beforeBack, 40, 20000));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return !browser.Eval("pupil", "window.qjJoinPage.interrupted").toBool(); }, 5000, 200));
    EXPECT_EQ(browser.Eval("pupil", "window.qjJoinPage.joins").toInt(), joinsBefore) << "it joined anew";
    EXPECT_EQ(host.Count([](const QJsonObject& e) { return e.value("event").toString() == "left"; }), 0)
        << "the host let the pupil go during the outage";
    program.Poll(200);
    EXPECT_EQ(program.Count([](const QJsonObject& e) { return e.value("event").toString() == "interrupted"; }), 0)
        << "the program's pupil beside it was interrupted";
    EXPECT_FALSE(program.Exited()) << "the program's pupil stopped";
}

}  // namespace
