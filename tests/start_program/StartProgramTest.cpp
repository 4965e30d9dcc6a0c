// A teacher starts a share with the real program, driven by X input alone on a desktop of
// the test's own (no compositing manager), at scale 1.0 and 1.5, with every core busy.
// A start whose helpers are held back (past the 5 s a start once had in all) shows each
// step in its busy window as it comes and succeeds; a start held before its first step
// fails once it made no progress for its limit, names that step, and its 重试 starts the
// share.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BusyLoops.h"
#include "ProgramOnDesktop.h"
#include "PumpUntil.h"
#include "SanitizerRuntime.h"
#include "TempDir.h"

namespace {

using qjtest::PumpUntil;
using Widget = qjtest::InspectedWidget;

class StartProgramTest : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override {
        if (HasFailure()) Keep("test-failed");
        program_.Stop(HasFailure());
    }

    std::string Start(const std::vector<std::string>& env) {
        qjtest::ProgramOnDesktop::Options options;
        options.prefix = "qj-start-teacher";
        options.scale = GetParam();
        options.env = env;
        return program_.Start(options);
    }

    std::string Scale() const { return GetParam()[2] == '0' ? "1.0" : "1.5"; }
    void Keep(const std::string& name) {
        program_.Screenshot(std::string(QJ_ARTIFACT_DIR) + "/" + name + "-" + Scale() + ".png");
    }
    qjtest::InspectorClient& inspector() { return program_.inspector(); }

    // From the home page to the source chooser's 共享 button.
    void ChooseWholeDesktop() {
        ASSERT_TRUE(program_.ClickOn("lineEdit_create_share"));
        ASSERT_TRUE(qjtest::XDo({"key", "ctrl+a"}) && qjtest::XDo({"type", "--delay", "20", "Lesson"}));
        ASSERT_TRUE(program_.ClickOn("pushButton_create_share"));
        ASSERT_TRUE(program_.ClickOn("pushButton_share"));
    }

    // The busy window's line, or empty while none shows.
    QString BusyLine() {
        for (const Widget& w : inspector().Widgets("label_loading_text"))
            if (w.windowClass == "LoadingDialog") return w.text;
        return QString();
    }
    bool OnSessionPage() { return inspector().Visible("pushButton_exit_meeting"); }

    qjtest::ProgramOnDesktop program_;
};

TEST_P(StartProgramTest, ASlowStartShowsItsStepsAndSucceeds) {
    // Each of the two helpers held back 3 s: the first step comes after 6 s.
    const std::string failure = Start({"QJ_TEST_HOLD_HELPERS_MS=3000"});
    ASSERT_TRUE(failure.empty()) << failure;
    qjtest::BusyLoops busy(16);
    ASSERT_NO_FATAL_FAILURE(ChooseWholeDesktop());
    QElapsedTimer clock;
    clock.start();
    std::vector<QString> lines;
    bool kept = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const QString line = BusyLine();
            if (!line.isEmpty() && (lines.empty() || lines.back() != line)) lines.push_back(line);
            if (!kept && !line.isEmpty()) {
                Keep("start-step-1");
                kept = true;
            }
            return OnSessionPage();
        },
        90000 * qjtest::kSanitizerTimeScale))
        << "the share did not start";
    const qint64 took = clock.elapsed();
    std::printf("the start took %lld ms; lines shown:\n", static_cast<long long>(took));
    for (const QString& line : lines) std::printf("  %s\n", line.toUtf8().constData());
    EXPECT_GT(took, 6000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), QStringLiteral("正在启动辅助程序…（1/4）"));
    // Later steps are shown as they come, in their order (the quick ones may pass
    // between two looks on a busy machine).
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("/4）"))) << lines[i].toStdString();
        const auto step = [](const QString& line) { return line.at(line.size() - 4).digitValue(); };
        if (i > 0) EXPECT_GT(step(lines[i]), step(lines[i - 1])) << "steps out of order";
    }
    EXPECT_FALSE(inspector().Visible("LoadingDialog"));
    Keep("start-slow-hosting");
}

TEST_P(StartProgramTest, AStalledStartNamesItsStepAndRetryStartsIt) {
    qjtest::TempDir hold;
    ASSERT_TRUE(hold.Create("qj-start-hold"));
    const std::string holdFile = hold.path() + "/hold";
    std::ofstream(holdFile) << "held\n";
    // No progress for 15 s fails a start here (30 s in use): long enough for each step of
    // the start that follows on this busy machine, where answering the push alone took
    // over 4 s.
    const std::string failure = Start({"QJ_TEST_HOLD_START_WHILE=" + holdFile, "QJ_TEST_START_STALL_MS=15000"});
    ASSERT_TRUE(failure.empty()) << failure;
    qjtest::BusyLoops busy(16);
    ASSERT_NO_FATAL_FAILURE(ChooseWholeDesktop());
    Widget retry;
    ASSERT_TRUE(inspector().WaitWidget("pushButton_loading_retry", &retry, 30000 * qjtest::kSanitizerTimeScale));
    EXPECT_EQ(BusyLine(), QStringLiteral("开启共享失败\n辅助程序没有启动"));
    EXPECT_FALSE(OnSessionPage());
    EXPECT_FALSE(inspector().Visible("MessageBoxDialog")) << "the failure is told twice";
    Keep("start-stalled");

    // The machine lets the start through now; 重试 starts the same share.
    ASSERT_EQ(::unlink(holdFile.c_str()), 0);
    ASSERT_TRUE(program_.ClickOn("pushButton_loading_retry"));
    ASSERT_TRUE(PumpUntil([&] { return OnSessionPage(); }, 90000 * qjtest::kSanitizerTimeScale))
        << "重试 did not start the share";
    EXPECT_FALSE(inspector().Visible("LoadingDialog"));
}

INSTANTIATE_TEST_SUITE_P(Scales, StartProgramTest, ::testing::Values("1.0", "1.5"),
                         [](const auto& info) { return std::string(info.param[2] == '0' ? "Scale100" : "Scale150"); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
