// Style-sheet DPI scaling and the reading side of the liveness block.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStringList>
#include <QString>

#include "AppStyle.h"
#include "LaunchMarker.h"
#include "MarkerBlock.h"
#include "TestProcess.h"

#include <csignal>
#include <string>

static void InitBoardResources() {
    Q_INIT_RESOURCE(whiteboard);
}

namespace {

struct ScaleCase {
    const char* input;
    double factor;
    const char* expected;
};

class ScaleStyleSheet : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleStyleSheet, ScalesOnlyPxFollowedBySemicolonAboveFactorOne) {
    const ScaleCase& c = GetParam();
    EXPECT_EQ(scaleStyleSheetPx(QString::fromUtf8(c.input), c.factor).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScaleStyleSheet,
    ::testing::Values(
        // 96 DPI or less: untouched.
        ScaleCase{"max-width: 32px;", 1.0, "max-width: 32px;"},
        ScaleCase{"max-width: 32px;", 0.9, "max-width: 32px;"},
        // 120 DPI.
        ScaleCase{"max-width: 32px;", 1.25, "max-width: 40px;"},
        ScaleCase{"width: 1px;", 1.25, "width: 1.25px;"},
        ScaleCase{"border: 1px solid #009FFF;", 1.25, "border: 1px solid #009FFF;"},
        ScaleCase{"a{width: 3px}", 1.25, "a{width: 3px}"},
        ScaleCase{"font-size: 12pt; spacing: 7;", 1.25, "font-size: 12pt; spacing: 7;"},
        // Back to back: each length exactly once.
        ScaleCase{"10px;20px;", 1.25, "12.5px;25px;"},
        ScaleCase{"width: 15px; height: 15px;", 1.5, "width: 22.5px; height: 22.5px;"},
        // A replaced value that itself ends in digits must not be matched again.
        ScaleCase{"w: 8px;", 2.0, "w: 16px;"}));

TEST(AppStyleSheet, ResourceLoadsAndNamesTheToolBar) {
    InitBoardResources();
    QFile file(QStringLiteral(":/qss/qss.css"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QLatin1String("CtrlForm")));
    EXPECT_TRUE(text.contains(QLatin1String("#toolButton_pen")));
    EXPECT_TRUE(text.contains(QLatin1String("max-width: 660px;")));
}

// Every picture a style sheet or the code of the whiteboard names is in the
// resource bundle, and is a real picture.
TEST(AppStyleSheet, EveryPictureNamedIsInTheResources) {
    InitBoardResources();
    QStringList named;
    QRegularExpression picture(QStringLiteral(":/image/[^\")\\s]+"));
    QDirIterator sources(QStringLiteral(QJ_SOURCE_DIR "/whiteboard"), {QStringLiteral("*.cpp"), QStringLiteral("*.css")},
                         QDir::Files, QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        QFile file(sources.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        auto matches = picture.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext())
            named << matches.next().captured(0);
    }
    named.removeDuplicates();
    EXPECT_GT(named.size(), 50) << "the search for names found too little to mean anything";
    for (const QString& name : named) {
        const QImage image(name);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_GE(image.width(), 20) << name.toStdString() << ": drawn at twice its size";
    }
}

// Each case writes the block as the sharing program would and reads it back.
TEST(LaunchMarkerTest, ReadsTextUpToNulAndOnlyExactTextCounts) {
    EXPECT_TRUE(readLaunchMarker().isEmpty()) << "no block: empty text";
    EXPECT_FALSE(launchMarkerValid());

    MarkerBlock block;
    ASSERT_TRUE(block.Create(kLaunchMarkerText));
    EXPECT_EQ(readLaunchMarker(), QLatin1String(kLaunchMarkerText));
    EXPECT_TRUE(launchMarkerValid());

    block.Write(std::string(kLaunchMarkerText) + "X");
    EXPECT_FALSE(launchMarkerValid()) << "longer text is another text";
    block.Write("");
    EXPECT_FALSE(launchMarkerValid());
    block.Write("ABCD");
    EXPECT_EQ(readLaunchMarker(), QLatin1String("ABCD"));
    EXPECT_FALSE(launchMarkerValid());

    // A block with no NUL at all is read to its end, never beyond it.
    block.Write(kLaunchMarkerText, false);
    EXPECT_EQ(readLaunchMarker().size(), kLaunchMarkerSize);
    EXPECT_FALSE(launchMarkerValid());

    block.Write(kLaunchMarkerText);
    EXPECT_TRUE(launchMarkerValid()) << "reading must not have removed a live block";
    block.Remove();
    EXPECT_TRUE(readLaunchMarker().isEmpty()) << "the block goes with its writer";
}

// The screen-sharing program killed outright keeps no attachment, but its
// block and marker stay behind: the very first read must already count it as
// gone, or the board would live on for another tick.
TEST(LaunchMarkerTest, BlockOfAKilledWriterCountsAsGoneAtTheFirstRead) {
    qjtest::TestProcess writer;
    ASSERT_TRUE(writer.Start({std::string(QJ_TESTS_BIN_DIR) + "/qj-wb-session-stub"}));
    std::string line;
    ASSERT_TRUE(writer.ReadLine(line, 10000) && line == "ready");
    EXPECT_TRUE(launchMarkerValid()) << "a live writer's marker counts";
    writer.Kill(SIGKILL);
    writer.Wait(5000);
    EXPECT_TRUE(readLaunchMarker().isEmpty());
    MarkerBlock fresh;
    EXPECT_TRUE(fresh.Create(kLaunchMarkerText)) << "the orphan is gone, a new session can make the block";
    fresh.Remove();
}

}  // namespace
