// The about page: the registered version, the three links (only ever to
// pages of the configured http(s) site) and the hidden way to the settings
// file behind five logo clicks.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "AboutUsWidget.h"
#include "RecordingSettingHost.h"
#include "SettingsWindowTestEnv.h"

namespace {

// Catches every address handed to the desktop services instead of letting
// a browser start.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher()
    {
        for (const QString& scheme : Schemes())
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlCatcher() override
    {
        for (const QString& scheme : Schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened << url; }

private:
    static QStringList Schemes()
    {
        return {"http", "https", "file", "ftp", "javascript", "mailto", "data"};
    }
};

class AboutUsWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { settingstest::Start(); }

    void Press(AboutUsWidget& page, const char* label)
    {
        QTest::mousePress(page.findChild<QLabel*>(QString::fromLatin1(label)), Qt::LeftButton);
        QTest::mouseRelease(page.findChild<QLabel*>(QString::fromLatin1(label)), Qt::LeftButton);
    }

    RecordingSettingHost host_;
    UrlCatcher catcher_;
};

TEST_F(AboutUsWidgetTest, ShowsTheRegisteredVersion)
{
    AboutUsWidget page(&host_);
    QLabel* version = page.findChild<QLabel*>(QStringLiteral("label_version"));
    EXPECT_EQ(version->text(), QStringLiteral("V2.1.10"));
    EXPECT_TRUE(version->alignment() & Qt::AlignHCenter);
}

struct LinkCase {
    const char* label;
    const char* site;
    const char* link;
    const char* expected;  // null: nothing may be opened
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class AboutUsLinkTest : public AboutUsWidgetTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(AboutUsLinkTest, OpensOnlyPagesOfTheConfiguredSite)
{
    const LinkCase& c = GetParam();
    host_.website = QString::fromUtf8(c.site);
    AboutUsWidget page(&host_);
    page.show();
    Press(page, c.link);
    if (c.expected) {
        ASSERT_EQ(catcher_.opened.size(), 1);
        EXPECT_EQ(catcher_.opened[0], QUrl(QString::fromUtf8(c.expected)));
    } else {
        EXPECT_TRUE(catcher_.opened.isEmpty()) << catcher_.opened.value(0).toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, AboutUsLinkTest,
    ::testing::Values(
        LinkCase{"Root", "https://www.example.com", "label_url", "https://www.example.com/"},
        LinkCase{"Privacy", "https://www.example.com", "label_privacy", "https://www.example.com/privacy_policy.html"},
        LinkCase{"Agreement", "http://www.example.com:8080", "label_agreement",
                 "http://www.example.com:8080/user_agreement.html"},
        // Whatever path, query or fragment the address carries, the pages sit below the site's root.
        LinkCase{"SiteWithPath", "https://www.example.com/cn/index.html?a=1#top", "label_privacy",
                 "https://www.example.com/privacy_policy.html"},
        LinkCase{"FileAddress", "file:///etc", "label_url", nullptr},
        LinkCase{"Script", "javascript:alert(1)", "label_agreement", nullptr},
        LinkCase{"OtherScheme", "ftp://www.example.com", "label_privacy", nullptr},
        LinkCase{"NoHost", "https://", "label_url", nullptr},
        LinkCase{"Relative", "www.example.com", "label_url", nullptr},
        LinkCase{"WithCredentials", "https://user:secret@www.example.com", "label_url", nullptr},
        LinkCase{"Unset", "", "label_agreement", nullptr}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

TEST_F(AboutUsWidgetTest, OtherLabelsOpenNothing)
{
    AboutUsWidget page(&host_);
    page.show();
    for (const char* label : {"label_version", "label_instruction", "label_statement", "label_tavro", "label_3"})
        Press(page, label);
    EXPECT_TRUE(catcher_.opened.isEmpty());
}

TEST_F(AboutUsWidgetTest, EveryFifthLogoClickShowsTheSettingsFile)
{
    AboutUsWidget first(&host_);
    AboutUsWidget second(&host_);
    QPushButton* logo = first.findChild<QPushButton*>(QStringLiteral("pushButton_image"));
    QPushButton* otherLogo = second.findChild<QPushButton*>(QStringLiteral("pushButton_image"));

    // The count is shared by the whole process; line up on its next reset.
    for (int click = 0; click < 5 && host_.shownInFolder.isEmpty(); ++click)
        logo->click();
    ASSERT_EQ(host_.shownInFolder.size(), 1);
    EXPECT_EQ(host_.shownInFolder[0], host_.settingsFile);

    for (int click = 0; click < 4; ++click)
        logo->click();
    EXPECT_EQ(host_.shownInFolder.size(), 1);
    logo->click();
    EXPECT_EQ(host_.shownInFolder.size(), 2);

    // Clicks on another page count towards the same five.
    for (int click = 0; click < 3; ++click)
        logo->click();
    otherLogo->click();
    EXPECT_EQ(host_.shownInFolder.size(), 2);
    otherLogo->click();
    EXPECT_EQ(host_.shownInFolder.size(), 3);
}

}  // namespace

#include "AboutUsWidgetTest.moc"
