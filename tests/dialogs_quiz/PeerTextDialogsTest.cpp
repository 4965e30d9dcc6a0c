// Dialogs that show what another machine chose (a file's name, a member's name in a
// message, the host's own address): each text of the table spells markup or runs long,
// and each dialog shows its characters at its own size, never what they would mark up.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTextDocument>

#include "MessageBoxDialog.h"
#include "QssManager.h"
#include "QuizTestApp.h"
#include "ReceiveFileProgressDialog.h"
#include "ShowHostInfoDialog.h"

using quiztest::App;

namespace {

// The characters a label puts on the screen.
QString Shown(const QLabel* label)
{
    if (label->textFormat() == Qt::PlainText ||
        (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

QString ToolTipShown(const QWidget* widget)
{
    QTextDocument document;
    document.setHtml(widget->toolTip());
    return document.toPlainText().remove(QChar(0x200B));
}

class PeerTextDialogs : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
    }
};

TEST_P(PeerTextDialogs, ReceiveDialogShowsTheFilesName)
{
    const QString name = GetParam();
    ReceiveFileProgressDialog dialog;
    dialog.SetFile(name, QStringLiteral("/home/pupil"));
    dialog.show();
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_text"));
    const QString whole = QStringLiteral("接收文件：") + name;
    const QString shown = Shown(label);
    if (shown != whole) {
        // Cut in the middle, both ends the name's own.
        ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(whole.startsWith(shown.section(QChar(0x2026), 0, 0)));
        EXPECT_TRUE(whole.endsWith(shown.section(QChar(0x2026), 1)));
        EXPECT_EQ(ToolTipShown(label), whole);
    }
    EXPECT_LE(label->sizeHint().height(), 3 * label->fontMetrics().height());
    EXPECT_EQ(dialog.size(), QSize(280, 156));
}

TEST_P(PeerTextDialogs, MessageBoxShowsTheMessage)
{
    const QString message = QStringLiteral("确定将 %1 移出共享？").arg(GetParam());
    MessageBoxDialog box;
    box.SetMessage(message);
    const auto* label = box.findChild<QLabel*>(QStringLiteral("label_msg"));
    EXPECT_EQ(Shown(label), message);
    EXPECT_EQ(box.height(), 176);
}

INSTANTIATE_TEST_SUITE_P(Texts, PeerTextDialogs,
                         ::testing::Values(QStringLiteral("<img src=x width=20000 height=20000>.png"),
                                           QStringLiteral("<a href=\"x\">点我</a>.doc"), QStringLiteral("<b>粗</b>.txt"),
                                           QStringLiteral("a &amp; b.txt"), QString(64, QChar(0x8BFE))));

// The teacher's tip tells every address the share is announced at and the PC's name,
// one a line, and grows to hold them.
TEST(HostInfoTip, ShowsEachAddressAndThePcName)
{
    App();
    g_dpiScale = 1.0;
    ShowHostInfoDialog tip;
    const QSize single = tip.size();
    tip.SetHostInfo({QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")}, QStringLiteral("teacher-pc"));
    EXPECT_EQ(tip.findChild<QLabel*>(QStringLiteral("label_ip"))->text(), QStringLiteral("192.168.1.20\n10.0.0.7"));
    const auto* pc = tip.findChild<QLabel*>(QStringLiteral("label_pc_name"));
    EXPECT_EQ(pc->text(), QStringLiteral("teacher-pc"));
    EXPECT_FALSE(pc->isHidden());
    EXPECT_GT(tip.height(), single.height());
    tip.show();
    for (const char* name : {"label_ip", "label_pc_name"}) {
        const auto* label = tip.findChild<QLabel*>(QString::fromLatin1(name));
        const QRect inTip(label->mapTo(&tip, QPoint(0, 0)), label->sizeHint());
        EXPECT_TRUE(tip.rect().contains(inTip)) << name << " does not fit the tip";
    }
    const QString folder = QStringLiteral(QJ_TEST_ARTIFACTS "/dialogs");
    if (QDir().mkpath(folder))
        tip.grab().save(folder + QStringLiteral("/host-info-tip.png"));

    tip.SetHostIP(QStringLiteral("192.168.1.20"));
    EXPECT_EQ(tip.size(), single);
    EXPECT_TRUE(tip.findChild<QLabel*>(QStringLiteral("label_pc_name"))->isHidden());
}

}  // namespace
