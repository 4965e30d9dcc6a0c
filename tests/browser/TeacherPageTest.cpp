// The teacher's side of the join page, with the real QJScreenShare on a desktop of the
// test's own driven by X input, at scale 1.0 and 1.5: the QR button beside the address on
// the session page shows the page's address and its QR code, the code decodes (zbarimg)
// to the address, the address opened in Chromium joins the share, and the member list
// marks the browser pupil. Screens are kept in build/test-artifacts/browser.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <memory>
#include <string>

#include "BrowserDriver.h"
#include "ProgramOnDesktop.h"
#include "SanitizerRuntime.h"

namespace {

using Widget = qjtest::InspectedWidget;

class TeacherPageTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string missing = browsertest::MissingBrowser();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    void TearDown() override {
        if (HasFailure()) Keep("teacher-failed");
        browser_.reset();
        program_.Stop(HasFailure());
    }
    std::string Scale() const { return GetParam()[2] == '0' ? "1.0" : "1.5"; }
    std::string Keep(const std::string& name) {
        const std::string path = std::string(QJ_ARTIFACT_DIR) + "/" + name + "-" + Scale() + ".png";
        program_.Screenshot(path);
        return path;
    }
    qjtest::InspectorClient& inspector() { return program_.inspector(); }

    qjtest::ProgramOnDesktop program_;
    std::unique_ptr<browsertest::BrowserDriver> browser_;
};

TEST_P(TeacherPageTest, TheSessionPageShowsTheJoinAddressWithACodeThatLeadsThere) {
    qjtest::ProgramOnDesktop::Options options;
    options.prefix = "qj-browser-teacher";
    options.scale = GetParam();
    ASSERT_EQ(program_.Start(options), "");
    ASSERT_EQ(program_.ShareDesktop(QStringLiteral("Lesson")), "");
    ASSERT_TRUE(program_.ClickOn("pushButton_web"));
    Widget url;
    ASSERT_TRUE(inspector().WaitSettled("label_web_url", &url, 10000));
    ASSERT_TRUE(url.text.startsWith(QStringLiteral("http://127.0.0.1:"))) << url.text.toStdString();
    ASSERT_TRUE(url.text.endsWith(QLatin1Char('/')));
    const std::string shot = Keep("teacher-join-address");

    // What a pupil's phone reads from the code is the address shown beside it.
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                                           QString::fromStdString(shot)});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), url.text);

    // The address joins the share from a browser, and the teacher's list marks that pupil.
    browser_ = std::make_unique<browsertest::BrowserDriver>();
    ASSERT_TRUE(browser_->Start());
    ASSERT_TRUE(browser_->Open("pupil", url.text, browsertest::kPhone));
    ASSERT_TRUE(browser_->Join("pupil", QStringLiteral("浏览器同学"), true));
    EXPECT_TRUE(browser_->WaitPictures("pupil", 0, 20, 30000 * qjtest::kSanitizerTimeScale));
    qjtest::XDo({"key", "Escape"});
    EXPECT_TRUE(qjtest::WaitUntil([&] { return !inspector().Visible("label_web_url"); }, 5000, 100))
        << "the pop-up did not close";
    // The row of a browser pupil carries its mark (a globe where the program's pupils
    // have a screen) and says so in its tip, under the address it joined from.
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            for (const Widget& row : inspector().Rows("listView"))
                if (row.text == QStringLiteral("浏览器同学") && row.toolTip.contains(QStringLiteral("通过浏览器加入")) &&
                    row.toolTip.startsWith(QStringLiteral("地址：")))
                    return true;
            return false;
        },
        20000, 200));
    inspector().Sync();
    Keep("teacher-browser-member");
}

INSTANTIATE_TEST_SUITE_P(Scales, TeacherPageTest, ::testing::Values("1.0", "1.5"),
                         [](const auto& info) { return std::string(info.param[2] == '0' ? "Scale100" : "Scale150"); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
