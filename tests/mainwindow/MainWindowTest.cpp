// The main window: its size and title bar at two screen factors, its page
// states and the lock button, the user display, and closing it.
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

#include "AvatarButton.h"
#include "HttpFixture.h"
#include "LockIpDialog.h"
#include "MainWindowTestEnv.h"
#include "TempDir.h"

namespace {

using namespace mwtest;

// The design size, title bar height and title layout spacing expected at one screen factor.
struct ScaleCase {
    double factor;
    QSize window;
    int titleHeight;
    int titleSpacing;
};

// Each case builds its own MainWindow rather than using the application's, so the guarded factor
// is in place while it is built.
class MainWindowScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(MainWindowScale, WindowTitleBarAndChromeHeaderFollowTheFactor)
{
    const ScaleCase& c = GetParam();
    ScaleGuard scale(c.factor);
    MainWindow window;
    // The 1.5 row is the 1.0 row times 1.5: 910→1365, 510→765, title 60→90, spacing 20→30.
    EXPECT_EQ(window.size(), c.window);
    // It grows and maximises, but never below its design size.
    EXPECT_EQ(window.minimumSize(), c.window);
    // Equal minimum and maximum heights fix the title bar's height.
    EXPECT_EQ(Child(&window, "widget_title")->minimumHeight(), c.titleHeight);
    EXPECT_EQ(Child(&window, "widget_title")->maximumHeight(), c.titleHeight);
    EXPECT_EQ(Child(&window, "widget_title")->layout()->spacing(), c.titleSpacing);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("QJ屏幕共享"));
    // With no system frame, moving the window relies on the header properties checked below.
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    // The chrome drags the window by its title, except on these buttons.
    EXPECT_EQ(window.property("header_height").toInt(), c.titleHeight);
    // header_visible is false.
    EXPECT_EQ(window.property("header_visible"), QVariant(false));
    QStringList buttons;
    for (const QVariant& button : window.property("header_btns").toList())
        buttons << button.value<QObject*>()->objectName();
    // The widgets excluded from dragging, in title-bar order, from the avatars to the close
    // button.
    EXPECT_EQ(buttons, QStringList({"pushButton_default_user_avatar", "pushButton_user_avatar",
                                    "pushButton_user_name", "pushButton_appdownload", "pushButton_setting",
                                    "pushButton_lock", "pushButton_min", "pushButton_max", "pushButton_close"}));
}

INSTANTIATE_TEST_SUITE_P(Factors, MainWindowScale,
                         ::testing::Values(ScaleCase{1.0, {910, 510}, 60, 20}, ScaleCase{1.5, {1365, 765}, 90, 30}),
                         [](const auto& info) { return info.param.factor == 1.0 ? "Scale100" : "Scale150"; });

// Uses the application's shared window; TearDown brings it home and waits up to five seconds for
// any lock notice to close, so every test starts on the home page with no popup.
class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Main().ShowHomeView();
        PumpUntil([] { return !FindVisible<LockIpDialog>(); }, 5000);
    }
    // The button is looked up afresh on each call.
    QPushButton* Lock() { return Child<QPushButton>(&Main(), "pushButton_lock"); }
};

TEST_F(MainWindowTest, PagesSwitchWithTheLockButtonOnlyOnTheHostPage)
{
    ASSERT_TRUE(Main().isVisible());
    // The home page is current because the previous TearDown returned there.
    EXPECT_EQ(CurrentPage(), Main().Home());
    EXPECT_TRUE(Lock()->isHidden());

    Main().ShowHostView();
    // Host and viewer share one session page and differ only in its mode.
    EXPECT_EQ(CurrentPage(), Main().SessionPage());
    EXPECT_FALSE(Lock()->isHidden());
    EXPECT_EQ(Main().SessionPage()->Mode(), ViewWidget::kHostMode);

    Main().ShowViewerView();
    EXPECT_EQ(CurrentPage(), Main().SessionPage());
    EXPECT_TRUE(Lock()->isHidden());
    EXPECT_EQ(Main().SessionPage()->Mode(), ViewWidget::kViewerMode);

    Main().ShowHomeView();
    EXPECT_EQ(CurrentPage(), Main().Home());
    EXPECT_TRUE(Lock()->isHidden());
}

TEST_F(MainWindowTest, LockButtonLocksAndUnlocksButGoingHomeUnlocksNothing)
{
    Main().ShowHostView();
    // Gives the text of the visible lock notice, or an empty string when there is no notice or
    // label, so a missing popup fails the comparison rather than crashing.
    auto lockText = [] {
        auto* popup = FindVisible<LockIpDialog>();
        auto* label = popup ? popup->findChild<QLabel*>(QStringLiteral("label_lock_text")) : nullptr;
        return label ? label->text() : QString();
    };
    EXPECT_EQ(Lock()->text(), QStringLiteral("未锁定"));
    // The button is checkable, so each click toggles the lock.
    Lock()->click();
    EXPECT_TRUE(Lock()->isChecked());
    EXPECT_EQ(lockText(), QStringLiteral("本次共享已锁定"));
    EXPECT_EQ(Lock()->text(), QStringLiteral("已锁定")) << "the button says the state as the notice does";

    Lock()->click();
    EXPECT_FALSE(Lock()->isChecked());
    EXPECT_EQ(lockText(), QStringLiteral("本次共享已解锁"));
    EXPECT_EQ(Lock()->text(), QStringLiteral("未锁定"));
    // The first notice must close on its own before the next click, so the final check cannot see
    // a stale notice.
    ASSERT_TRUE(PumpUntil([] { return !FindVisible<LockIpDialog>(); }, 5000));

    // Lock again, so that the trip home starts from a locked share.
    Lock()->click();
    ASSERT_TRUE(PumpUntil([] { return !FindVisible<LockIpDialog>(); }, 5000));
    Main().ShowHomeView();
    // Going home shows the button unlocked again, yet no unlock notice may appear.
    EXPECT_FALSE(Lock()->isChecked());
    EXPECT_EQ(Lock()->text(), QStringLiteral("未锁定"));
    // A notice would open by a call queued on the way home.
    QCoreApplication::processEvents();
    EXPECT_EQ(FindVisible<LockIpDialog>(), nullptr) << "returning home must not unlock (and report) the share";
}

class UserDisplayTest : public MainWindowTest {
protected:
    static void SetUser(int id, const std::string& name, const std::string& avatar)
    {
        // Builds the JSON the application takes for a login state; the name and avatar are
        // inserted as they are.
        App().OnUserStateChanged("{\"user_id\": " + std::to_string(id) + ", \"name\": \"" + name +
                                 "\", \"avatar\": \"" + avatar + "\", \"token\": \"t\"}");
    }
    void TearDown() override
    {
        // Signs out before the base TearDown brings the window home.
        App().OnUserStateChanged("{\"user_id\": 0}");
        MainWindowTest::TearDown();
    }
    QPushButton* Name() { return Child<QPushButton>(&Main(), "pushButton_user_name"); }
    AvatarButton* Avatar() { return Child<AvatarButton>(&Main(), "pushButton_user_avatar"); }
    AvatarButton* DefaultAvatar() { return Child<AvatarButton>(&Main(), "pushButton_default_user_avatar"); }
};

TEST_F(UserDisplayTest, SignedOutShowsLoginAndNoPicture)
{
    // A user id of 0 is the signed-out state: the name button offers to log in and both avatars
    // are hidden.
    SetUser(0, "", "");
    EXPECT_EQ(Name()->text(), QStringLiteral("登录"));
    EXPECT_TRUE(Avatar()->isHidden());
    EXPECT_TRUE(DefaultAvatar()->isHidden());
}

TEST_F(UserDisplayTest, SignedInWithoutNameOrPictureShowsTheDefaultAvatar)
{
    // Signed in with an empty name and avatar: a fallback name is shown with the default picture.
    SetUser(41, "", "");
    EXPECT_EQ(Name()->text(), QStringLiteral("tavro用户"));
    EXPECT_FALSE(DefaultAvatar()->isHidden());
    EXPECT_TRUE(Avatar()->isHidden());
    const QString sheet = DefaultAvatar()->styleSheet();
    // The default avatar is fixed at 28 pixels, square-cornered, and uses a bundled image.
    EXPECT_TRUE(sheet.contains(QStringLiteral("min-width: 28px;max-width: 28px;"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("border-image:url(:/image/main-title-widget/user_image.png)")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("border-radius: 0px;")));
}

TEST_F(UserDisplayTest, NameFromTheAccountIsShownAsPlainText)
{
    // The markup remains in the button text exactly as given.
    SetUser(42, "<b>王</b>", "");
    EXPECT_EQ(Name()->text(), QStringLiteral("<b>王</b>"));
}

TEST_F(UserDisplayTest, PictureIsFetchedIntoThePrivateCacheAndShownRound)
{
    qjtest::TempDir files;
    ASSERT_TRUE(files.Create("qj-avatar"));
    QImage picture(64, 64, QImage::Format_RGB32);
    // A strongly red picture keeps the centre checks (red over 150, green under 100) clear of JPEG
    // compression error.
    picture.fill(QColor(200, 40, 40));
    const std::string file = files.path() + "/face.jpg";
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "JPG"));
    qjtest::HttpFixture server;
    // Only /face.jpg is configured on the server; /missing.jpg is not among its routes.
    ASSERT_TRUE(server.Start("{\"/face.jpg\": {\"status\": 200, \"file\": \"" + file +
                             "\", \"content_type\": \"image/jpeg\"}}"));

    // A failed download leaves the title bar as it was: no picture, no default.
    SetUser(43, "李四", server.Url("/missing.jpg"));
    // The name shows at once, without waiting for the download.
    EXPECT_EQ(Name()->text(), QStringLiteral("李四"));
    // The download has run its course (the server answered it, the fetch ended).
    ASSERT_TRUE(PumpUntil([&] { return server.Requests().size() == 1; }, 10000));
    ASSERT_TRUE(qjtest::PumpUntilPoolIdle());
    EXPECT_TRUE(Avatar()->isHidden());
    EXPECT_TRUE(DefaultAvatar()->isHidden());

    // A different id, 44, so the picture's cache path differs from the one user 43 used.
    SetUser(44, "李四", server.Url("/face.jpg"));
    ASSERT_TRUE(PumpUntil([this] { return !Avatar()->isHidden(); }, 10000));
    EXPECT_TRUE(DefaultAvatar()->isHidden());
    EXPECT_FALSE(Avatar()->Picture().isNull());

    // The cached file's path is derived from the user id.
    const QString stored = MainWindow::AvatarPath(44);
    EXPECT_TRUE(QFile::exists(stored));
    EXPECT_FALSE(stored.startsWith(QDir::tempPath())) << "no fixed names in the shared temporary folder";
    // Nobody else may plant a file or a link there.
    EXPECT_EQ(QFile(QFileInfo(stored).path()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                   QFileDevice::WriteOther | QFileDevice::ExeOther),
              0);

    // The picture shows through the mask's round hole; the corners are the title colour.
    Avatar()->repaint();
    // Grabbed after an explicit repaint so the image shows the current picture and mask.
    const QImage shown = Avatar()->grab().toImage();
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    const QColor corner = shown.pixelColor(1, 1);
    EXPECT_GT(middle.red(), 150);
    EXPECT_LT(middle.green(), 100);
    // The corner must be exactly 0x22B591, the title colour covered by the mask.
    EXPECT_EQ(corner, QColor(0x22, 0xB5, 0x91));
}

TEST(AvatarButtonTest, PictureFormatFollowsTheEndingAndAFailedLoadPaintsPlain)
{
    qjtest::TempDir files;
    ASSERT_TRUE(files.Create("qj-avatar"));
    QImage png(8, 8, QImage::Format_ARGB32);
    png.fill(Qt::blue);
    const QString dir = QString::fromStdString(files.path());
    ASSERT_TRUE(png.save(dir + "/a.PNG", "PNG"));
    ASSERT_TRUE(png.save(dir + "/b.jpeg", "JPG"));
    // The content is PNG but the name ends in .jpg; the expected failure shows the loader picks
    // the format from the ending.
    ASSERT_TRUE(png.save(dir + "/c.jpg", "PNG"));  // a PNG under a JPEG name

    struct Case {
        const char* file;
        bool loads;
    } cases[] = {{"a.PNG", true}, {"b.jpeg", true}, {"c.jpg", false}, {"none.png", false}};
    for (const Case& c : cases) {
        // A fresh button per case, so no earlier picture carries over.
        AvatarButton button;
        button.SetImage(dir + "/" + c.file);
        EXPECT_EQ(!button.Picture().isNull(), c.loads) << c.file;
    }
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheEventLoopWithZero)
{
    // The program's own loop: it also clears the "quit now" state that
    // exit() leaves for every later loop of the thread.
    QTimer::singleShot(0, [] { Child<QPushButton>(&Main(), "pushButton_close")->click(); });
    QTimer giveUp;  // ends with the test: a late exit() would end every later loop at once
    giveUp.setSingleShot(true);
    // If the window never ends the loop, exit(99) makes exec() return 99 and the test fails
    // instead of hanging.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    giveUp.start(5000);
    // Clicking close must end the event loop with 0.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(Main().isVisible());
    // Shows the window again and waits up to three seconds, because later tests expect it visible.
    Main().show();
    ASSERT_TRUE(PumpUntil([] { return Main().isVisible(); }, 3000));
}

}  // namespace
