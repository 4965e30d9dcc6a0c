// The busy window and the three self-hiding notices: keys, sizes at two
// scales, and how long they stay on the screen (in real time).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimerEvent>

#include "DialogTestApp.h"
#include "LoadingDialog.h"
#include "LoadingSpinner.h"
#include "LockIpDialog.h"
#include "NoMemberDialog.h"
#include "NoticeWindow.h"
#include "QssManager.h"
#include "ShowHostInfoDialog.h"

using dialogtest::App;
using dialogtest::ExecWith;

namespace {

class TipDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
    }
    void TearDown() override { g_dpiScale = 1.0; }
};


QString LabelText(QWidget& dialog, const char* name)
{
    return dialog.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// Sizes and header of each window at the design scale and at 1.25.
struct SizeCase {
    const char* label;
    double scale;
    std::function<QDialog*()> make;
    QSize size;
    Qt::WindowFlags flags;
    QVariant headerHeight;  // invalid: no header properties at all
};

class TipSizeTest : public TipDialogsTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TipSizeTest, FixedSizeFlagsAndHeader)
{
    const SizeCase& c = GetParam();
    g_dpiScale = c.scale;
    std::unique_ptr<QDialog> dialog(c.make());
    EXPECT_EQ(dialog->minimumSize(), c.size);
    EXPECT_EQ(dialog->maximumSize(), c.size);
    EXPECT_EQ(dialog->windowFlags(), c.flags);
    EXPECT_FALSE(dialog->styleSheet().isEmpty());
    EXPECT_EQ(dialog->property("header_height"), c.headerHeight);
    if (c.headerHeight.isValid())
        EXPECT_EQ(dialog->property("header_visible"), QVariant(false));
    else
        EXPECT_FALSE(dialog->property("header_visible").isValid());
    // None of these has buttons in a title row; the busy window's drag area leaves out
    // the buttons of a failed start.
    if (!qobject_cast<LoadingDialog*>(dialog.get()))
        EXPECT_FALSE(dialog->property("header_btns").isValid());
}

const Qt::WindowFlags kDialogFlags(0x803);
const Qt::WindowFlags kTipFlags(0x80D);

INSTANTIATE_TEST_SUITE_P(
    Windows, TipSizeTest,
    ::testing::Values(
        SizeCase{"Loading", 1.0, [] { return new LoadingDialog; }, {400, 180}, kDialogFlags, 180},
        SizeCase{"Loading125", 1.25, [] { return new LoadingDialog; }, {500, 225}, kDialogFlags, 225},
        SizeCase{"Lock", 1.0, [] { return new LockIpDialog; }, {212, 85}, kDialogFlags, 85},
        SizeCase{"Lock125", 1.25, [] { return new LockIpDialog; }, {265, 106}, kDialogFlags, 106},
        SizeCase{"NoMember", 1.0, [] { return new NoMemberDialog; }, {200, 85}, kTipFlags, 0},
        SizeCase{"NoMember15", 1.5, [] { return new NoMemberDialog; }, {300, 128}, kTipFlags, 0},
        SizeCase{"HostInfo", 1.0, [] { return new ShowHostInfoDialog; }, {140, 50}, kTipFlags, QVariant()},
        SizeCase{"HostInfo125", 1.25, [] { return new ShowHostInfoDialog; }, {175, 63}, kTipFlags, QVariant()}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

TEST_F(TipDialogsTest, LoadingEndsOnEscOrByItsOwnerButNotOnEnter)
{
    LoadingDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("正在加载"));
    EXPECT_EQ(ExecWith(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), QDialog::Rejected);

    bool stillUpAfterEnter = false;
    const int result = ExecWith(dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Enter);
        QTest::keyClick(&dialog, Qt::Key_Space);
        stillUpAfterEnter = dialog.isVisible();
        dialog.accept();
    });
    EXPECT_TRUE(stillUpAfterEnter);
    EXPECT_EQ(result, QDialog::Accepted);
}

// The busy window looks like the program's other windows: its title strip in
// the theme colour, a spinner that turns, and a line saying what happens.
class LoadingLookTest : public TipDialogsTest, public ::testing::WithParamInterface<double> {};

TEST_P(LoadingLookTest, FrameSpinnerAndText)
{
    g_dpiScale = GetParam();
    LoadingDialog dialog;
    EXPECT_EQ(dialog.Text(), QStringLiteral("正在连接…"));
    dialog.SetText(QStringLiteral("正在创建共享…"));
    EXPECT_EQ(LabelText(dialog, "label_loading_text"), QStringLiteral("正在创建共享…"));
    dialog.SetText(QStringLiteral("正在连接…"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* spinner = dialog.findChild<LoadingSpinner*>(QStringLiteral("widget_loading"));
    ASSERT_TRUE(spinner);
    const int angle = spinner->Angle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->Angle() != angle; }, 5000)) << "the spinner stands still";

    const QImage shot = dialog.grab().toImage();
    const QString folder = QStringLiteral(QJ_TEST_ARTIFACTS "/dialogs");
    if (QDir().mkpath(folder))
        shot.save(folder + QStringLiteral("/loading-dialog-x%1.png").arg(GetParam()));
    const qreal ratio = dialog.devicePixelRatioF();
    auto at = [&](int x, int y) { return QColor(shot.pixel(QPoint(x * ratio, y * ratio))); };
    const int title = static_cast<int>(36 * g_dpiScale);
    EXPECT_EQ(at(dialog.width() - 4, title / 2), QColor(0x22, 0xB5, 0x91)) << "the title strip";
    EXPECT_EQ(at(4, dialog.height() - 4), QColor(Qt::white)) << "the body";
    QWidget* text = dialog.findChild<QWidget*>(QStringLiteral("label_loading_text"));
    EXPECT_TRUE(text->isVisible());
    EXPECT_GT(text->y(), spinner->y() + spinner->height()) << "the text under the spinner";
    EXPECT_LE(text->y() + text->height(), dialog.height());
    dialog.hide();
}

INSTANTIATE_TEST_SUITE_P(Scales, LoadingLookTest, ::testing::Values(1.0, 1.5));

TEST_F(TipDialogsTest, LockShowsEachState)
{
    LockIpDialog dialog;
    dialog.SetLocked(true);
    dialog.show();
    auto* image = dialog.findChild<QLabel*>(QStringLiteral("label_lock_img"));
    EXPECT_EQ(LabelText(dialog, "label_lock_text"), QStringLiteral("本次共享已锁定"));
    EXPECT_EQ(image->styleSheet(), QStringLiteral("image:url(:/image/lockresult/lock.png)"));
    EXPECT_TRUE(image->isVisible());

    dialog.SetLocked(false);
    EXPECT_EQ(LabelText(dialog, "label_lock_text"), QStringLiteral("本次共享已解锁"));
    EXPECT_EQ(image->styleSheet(), QStringLiteral("image:url(:/image/lockresult/unlock.png)"));

    EXPECT_FALSE(QPixmap(QStringLiteral(":/image/lockresult/lock.png")).isNull());
    EXPECT_FALSE(QPixmap(QStringLiteral(":/image/lockresult/unlock.png")).isNull());
}

// Each notice stays on the screen its whole time from when it appeared, and
// goes by itself afterwards; asked again while it shows (a second toggle of
// the lock, a second click) it gets its whole time again from then.
struct NoticeCase {
    const char* label;
    std::function<QDialog*()> make;
    std::function<void(QDialog&)> popup;
    int shownMs;
};

class NoticeTimeTest : public TipDialogsTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeTimeTest, StaysItsTimeFromWhenItAppearedAndAgainWhenAskedAgain)
{
    const NoticeCase& c = GetParam();
    std::unique_ptr<QDialog> dialog(c.make());
    NoticeWindow* notice = dialog->findChild<NoticeWindow*>();
    ASSERT_TRUE(notice);
    QElapsedTimer sinceAppeared;
    QObject::connect(notice, &NoticeWindow::appeared, [&] { sinceAppeared.start(); });
    c.popup(*dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QTRY_VERIFY_WITH_TIMEOUT(sinceAppeared.isValid(), 5000);

    // Asked again halfway: the time starts over. Halfway is the case's input, not a
    // wait for the window.
    QTest::qWait(c.shownMs / 2);
    ASSERT_TRUE(dialog->isVisible()) << "gone after " << sinceAppeared.elapsed() << " ms";
    QElapsedTimer sinceAskedAgain;
    sinceAskedAgain.start();
    c.popup(*dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), c.shownMs + 10000);
    EXPECT_GE(sinceAskedAgain.elapsed(), c.shownMs);

    // Shown again once it has gone, it stays its whole time again.
    sinceAppeared.invalidate();
    c.popup(*dialog);
    QTRY_VERIFY_WITH_TIMEOUT(sinceAppeared.isValid(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), c.shownMs + 10000);
    EXPECT_GE(sinceAppeared.elapsed(), c.shownMs);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeTimeTest,
    ::testing::Values(
        NoticeCase{"Lock", [] { return new LockIpDialog; },
                   [](QDialog& d) {
                       static bool locked = false;
                       static_cast<LockIpDialog&>(d).SetLocked(locked = !locked);
                       d.show();
                   },
                   2000},
        NoticeCase{"NoMember", [] { return new NoMemberDialog; },
                   [](QDialog& d) { static_cast<NoMemberDialog&>(d).Popup(); }, 2000},
        NoticeCase{"HostInfo", [] { return new ShowHostInfoDialog; },
                   [](QDialog& d) { static_cast<ShowHostInfoDialog&>(d).Popup(); }, 5000}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.label); });

TEST_F(TipDialogsTest, LockClosesOnClickAndEscSwallowsOtherKeys)
{
    LockIpDialog dialog;
    dialog.SetLocked(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(&dialog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(dialog.isVisible());

    dialog.SetLocked(false);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_A);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(TipDialogsTest, NoMemberTipSaysWhy)
{
    NoMemberDialog tip;
    EXPECT_TRUE(tip.testAttribute(Qt::WA_StyledBackground));
    EXPECT_TRUE(LabelText(tip, "label_nomember").startsWith(QStringLiteral("当前共享没有成员加入")));
}

TEST_F(TipDialogsTest, HostInfoShowsPlaceholderUntilAddressSet)
{
    ShowHostInfoDialog tip;
    EXPECT_EQ(tip.objectName(), QStringLiteral("ShowIPandHostnameDialog"));
    EXPECT_EQ(LabelText(tip, "label_text_ip"), QStringLiteral("IP:"));
    EXPECT_EQ(LabelText(tip, "label_ip"), QStringLiteral("xxx.xxx.xxx.xxx"));
    tip.SetHostIP(QStringLiteral("192.168.1.20"));
    EXPECT_EQ(LabelText(tip, "label_ip"), QStringLiteral("192.168.1.20"));
}

}  // namespace
