// Text from other machines: bounded where it enters, and a tool-tip that shows its
// characters whatever markup they spell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextDocument>

#include "PeerText.h"

namespace {

QApplication& App()
{
    // Offscreen: a text document lays out with fonts, and needs no display for it.
    static int argc = 1;
    static char name[] = "qjbase_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

const QString kHugeImage = QStringLiteral("<img src=x width=20000 height=20000>");

struct BoundCase {
    const char* label;
    QString text;
    int maxChars;
    QString expected;
};

class PeerTextBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PeerTextBound, CleansAndCuts)
{
    EXPECT_EQ(PeerText::Bounded(GetParam().text, GetParam().maxChars), GetParam().expected) << GetParam().label;
}

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units

INSTANTIATE_TEST_SUITE_P(
    Texts, PeerTextBound,
    ::testing::Values(BoundCase{"markup is kept as characters", kHugeImage, 64, kHugeImage},
                      BoundCase{"100 kB cut to the bound", QString(100 * 1024, QLatin1Char('x')), 64,
                                QString(64, QLatin1Char('x'))},
                      BoundCase{"Chinese counts characters", QString(300, QChar(0x8BFE)), 64, QString(64, QChar(0x8BFE))},
                      BoundCase{"a pair is never split", QStringLiteral("ab") + kEmoji + kEmoji, 3,
                                QStringLiteral("ab") + kEmoji},
                      BoundCase{"lone surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), 64,
                                QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b")},
                      BoundCase{"breaks become blanks", QStringLiteral("三年级\n数学\t课"), 64,
                                QStringLiteral("三年级 数学 课")},
                      BoundCase{"CR LF parts once", QStringLiteral("Tom\r\n\r\nLi"), 64, QStringLiteral("Tom Li")},
                      BoundCase{"controls and direction changes go", QStringLiteral("a\x1b\x7f") + QChar(0x202E) +
                                                                         QChar(0x2066) + QChar(0xFEFF) +
                                                                         QStringLiteral("b"),
                                64, QStringLiteral("ab")},
                      BoundCase{"ends trimmed, also after the cut", QStringLiteral("  name   tail"), 7,
                                QStringLiteral("name")},
                      BoundCase{"only blanks", QStringLiteral(" \u3000 \n"), 64, QString()}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return "case" + std::to_string(info.index); });

class PeerToolTip : public ::testing::TestWithParam<QString> {};

// What a tool-tip shows is the rich text's rendering: exactly the characters (the
// zero-width breaks aside), nothing laid out beyond lines of text.
TEST_P(PeerToolTip, ShowsTheCharacters)
{
    App();
    const QString text = GetParam();
    const QString tip = PeerText::ToolTip(text);
    // QToolTip takes it as rich text, so its own guess never decides.
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument rendered;
    rendered.setHtml(tip);
    EXPECT_EQ(rendered.toPlainText().remove(QChar(0x200B)), text);
    // Wrapped to a tool-tip's width, even a name without blanks, and no taller than its lines.
    rendered.setTextWidth(400);
    EXPECT_LE(rendered.idealWidth(), 400);
    EXPECT_LT(rendered.size().height(), 20 * 40) << "laid out as more than text";
}

INSTANTIATE_TEST_SUITE_P(Texts, PeerToolTip,
                         ::testing::Values(kHugeImage, QStringLiteral("<a href=\"http://x/\">点我</a>"),
                                           QStringLiteral("<b>粗</b> &amp; &lt;"),
                                           QStringLiteral("line one\nline two"),
                                           QString(255, QLatin1Char('w')), QStringLiteral("三年级一班 数学")));

TEST(PeerToolTip, EmptyTextHasNoTip)
{
    EXPECT_TRUE(PeerText::ToolTip(QString()).isEmpty());
}

TEST(PeerLabel, MarkupStaysCharacters)
{
    App();
    QLabel label;
    label.setText(QStringLiteral("<b>x</b>"));  // a label guesses rich text by default
    PeerText::SetLabel(&label, kHugeImage);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    label.adjustSize();
    EXPECT_LT(label.height(), 100);
    EXPECT_LT(label.width(), 1000);
}

}  // namespace
