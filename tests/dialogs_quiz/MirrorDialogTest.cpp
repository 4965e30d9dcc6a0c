// The host's phone-mirroring question: the line naming the member, the width
// it takes, and which ways out agree or refuse.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "QssManager.h"
#include "QuizTestApp.h"
#include "RequestMirrorDialog.h"

using quiztest::App;
using quiztest::ExecWith;

namespace {

class MirrorDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
    }
    void TearDown() override { g_dpiScale = 1.0; }
};

int ReferenceWidth(const QString& text)
{
    return QFontMetrics(QFont(QStringLiteral("Microsoft YaHei"), 10)).horizontalAdvance(text);
}

// A name whose request line measures between 330 and 420 pixels.
QString MediumName()
{
    QString name = QStringLiteral("Member");
    while (ReferenceWidth(name + QStringLiteral("发来投屏申请")) < 330)
        name += QLatin1Char('x');
    return name;
}

QString Label(RequestMirrorDialog& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("label_text"))->text();
}

TEST_F(MirrorDialogTest, ShortNameGivesTheMinimumWidth)
{
    g_dpiScale = 1.25;
    RequestMirrorDialog dialog(QStringLiteral("小明"));
    EXPECT_EQ(Label(dialog), QStringLiteral("小明发来投屏申请"));
    EXPECT_EQ(dialog.minimumSize(), QSize(350, 200));
    EXPECT_EQ(dialog.maximumSize(), QSize(350, 200));
    EXPECT_EQ(dialog.windowFlags(), Qt::WindowFlags(0x803));
    EXPECT_EQ(dialog.property("header_height"), QVariant(45));
    EXPECT_EQ(dialog.findChild<QWidget*>(QStringLiteral("widget_req_mirror_title"))->height(), 45);
    EXPECT_FALSE(dialog.styleSheet().isEmpty());
}

TEST_F(MirrorDialogTest, LongerNameWidensTheWindowOnOneLine)
{
    const QString name = MediumName();
    const int width = ReferenceWidth(name + QStringLiteral("发来投屏申请"));
    ASSERT_GT(width, 280);
    for (double scale : {1.0, 1.5}) {
        g_dpiScale = scale;
        RequestMirrorDialog dialog(name);
        EXPECT_EQ(Label(dialog), name + QStringLiteral("发来投屏申请"));
        EXPECT_EQ(dialog.size(), QSize(width, 160) * scale) << scale;
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("label_text"))->wordWrap());
    }
}

TEST_F(MirrorDialogTest, OverlongNameIsBoundedByTheScreen)
{
    const QString name = QString(5000, QLatin1Char('W'));
    RequestMirrorDialog dialog(name);
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    EXPECT_LE(dialog.width(), screenWidth);
    EXPECT_GE(dialog.width(), 280);
    EXPECT_TRUE(Label(dialog).endsWith(QStringLiteral("发来投屏申请")));
    EXPECT_LE(ReferenceWidth(Label(dialog)), dialog.width());

    // The bound itself: text and width never pass it, and a name that fits
    // is left whole.
    int width = 0;
    const QString text = RequestMirrorDialog::RequestText(name, 500, &width);
    EXPECT_LE(width, 500);
    EXPECT_LE(ReferenceWidth(text), 500);
    EXPECT_EQ(RequestMirrorDialog::RequestText(QStringLiteral("Bo"), 500, &width), QStringLiteral("Bo发来投屏申请"));
    EXPECT_EQ(width, 280);
}

TEST_F(MirrorDialogTest, MarkupInTheNameShowsAsTyped)
{
    // Rendered as rich text, the tags would vanish, the picture load and the line
    // read "Bob发来投屏申请".
    const QString name = QStringLiteral("<b>Bob</b><img src=\"/nonexistent.png\">");
    RequestMirrorDialog dialog(name);
    dialog.show();
    QLabel* label = dialog.findChild<QLabel*>(QStringLiteral("label_text"));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), name + QStringLiteral("发来投屏申请"));
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(label->text()));
}

struct ExitCase {
    const char* label;
    std::function<void(QDialog&)> act;
    int result;
};

class MirrorExitTest : public MirrorDialogTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(MirrorExitTest, OnlyAgreeAccepts)
{
    RequestMirrorDialog dialog(QStringLiteral("小明"));
    EXPECT_EQ(ExecWith(dialog, [&] { GetParam().act(dialog); }), GetParam().result);
}

void ClickButton(QDialog& dialog, const char* name)
{
    QTest::mouseClick(dialog.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, MirrorExitTest,
    ::testing::Values(ExitCase{"Agree", [](QDialog& d) { ClickButton(d, "pushButton_ok"); }, 1},
                      ExitCase{"Refuse", [](QDialog& d) { ClickButton(d, "pushButton_cancel"); }, 0},
                      ExitCase{"Close", [](QDialog& d) { ClickButton(d, "pushButton_req_mirror_close"); }, 0},
                      ExitCase{"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.label); });

}  // namespace
