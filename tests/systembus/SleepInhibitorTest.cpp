// logind's sleep lock as the program takes it, against a stand-in logind on a bus of
// the test's own: "sleep" in "delay" mode, held from Hold until Release and not after,
// one lock however often it is asked for, no lock left behind by an answer that came
// after the release or by a program started while it was held, and a bus without
// logind said once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QString>

#include <algorithm>
#include <string>
#include <vector>

#include "LogindSleepInhibitor.h"
#include "PrivateSystemBus.h"
#include "PumpUntil.h"
#include "TempDir.h"
#include "TestProcess.h"

namespace {

QCoreApplication* App()
{
    static int argc = 1;
    static char name[] = "systembus_inhibitor_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// The lines the inhibitor logs.
std::vector<QString> g_logged;

void Catch(QtMsgType, const QMessageLogContext&, const QString& text) { g_logged.push_back(text); }

class SleepInhibitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        App();
        folder_ = new qjtest::TempDir;
        bus_ = new qjtest::PrivateSystemBus;
        ASSERT_TRUE(folder_->Create("qj-inhibitor-test"));
        ASSERT_TRUE(bus_->Start(folder_->path()));
    }
    static void TearDownTestSuite()
    {
        delete bus_;
        delete folder_;
    }

    void SetUp() override
    {
        // A stand-in of each test's own: its locks are counted from 1.
        ASSERT_TRUE(logind_.Start());
        g_logged.clear();
        previous_ = qInstallMessageHandler(Catch);
    }
    void TearDown() override { qInstallMessageHandler(previous_); }

    static QDBusConnection Bus()
    {
        return QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), QStringLiteral("inhibitor-test"));
    }

    // The stand-in's next report starting with prefix, while this thread's events run.
    bool Report(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 10000)
    {
        return qjtest::PumpUntil([&] { return logind_.WaitReport(prefix, line, 10); }, timeoutMs);
    }

    static inline qjtest::TempDir* folder_ = nullptr;
    static inline qjtest::PrivateSystemBus* bus_ = nullptr;
    qjtest::SystemBusStandIn logind_;
    QtMessageHandler previous_ = nullptr;
};

TEST_F(SleepInhibitorTest, ASleepDelayLockIsHeldFromHoldToRelease)
{
    ASSERT_TRUE(logind_.Run("own org.freedesktop.login1"));
    LogindSleepInhibitor inhibitor(Bus());
    EXPECT_FALSE(inhibitor.Held());
    inhibitor.Hold();
    std::string taken;
    ASSERT_TRUE(Report("taken ", &taken));
    EXPECT_EQ(taken, "taken 1 what=sleep mode=delay who=QJScreenShare");
    ASSERT_TRUE(qjtest::PumpUntil([&] { return inhibitor.Held(); }));

    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(Report("released 1"));

    // Going with its owner lets go too.
    {
        LogindSleepInhibitor owned(Bus());
        owned.Hold();
        ASSERT_TRUE(qjtest::PumpUntil([&] { return owned.Held(); }));
    }
    EXPECT_TRUE(Report("released 2"));
    EXPECT_TRUE(g_logged.empty()) << g_logged.front().toStdString();
}

TEST_F(SleepInhibitorTest, OneLockHoweverOftenItIsAskedFor)
{
    ASSERT_TRUE(logind_.Run("own org.freedesktop.login1"));
    LogindSleepInhibitor inhibitor(Bus());
    // Asked again while the answer is on its way, and once it is held.
    inhibitor.Hold();
    inhibitor.Hold();
    ASSERT_TRUE(qjtest::PumpUntil([&] { return inhibitor.Held(); }));
    inhibitor.Hold();
    inhibitor.Release();
    inhibitor.Hold();
    ASSERT_TRUE(qjtest::PumpUntil([&] { return inhibitor.Held(); }));
    // The stand-in notices a closed lock on its own turn, so "released 1" may be said
    // after "taken 2": what counts is that these three come and nothing else does.
    std::vector<std::string> reports;
    std::string line;
    while (reports.size() < 3 && logind_.WaitReport("", &line, 10000))
        reports.push_back(line);
    while (logind_.WaitReport("", &line, 300))
        reports.push_back(line);
    std::sort(reports.begin(), reports.end());
    const std::vector<std::string> expected = {"released 1", "taken 1 what=sleep mode=delay who=QJScreenShare",
                                               "taken 2 what=sleep mode=delay who=QJScreenShare"};
    EXPECT_EQ(reports, expected);
}

TEST_F(SleepInhibitorTest, ALockThatComesAfterTheReleaseIsLetGoAtOnce)
{
    ASSERT_TRUE(logind_.Run("own org.freedesktop.login1"));
    LogindSleepInhibitor inhibitor(Bus());
    inhibitor.Hold();
    ASSERT_TRUE(inhibitor.Asking());
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Asking());
    ASSERT_TRUE(Report("taken 1"));
    EXPECT_TRUE(Report("released 1")) << "the lock answered after the release is still held";
    EXPECT_FALSE(inhibitor.Held());
}

// The lock goes with the release even while a program started under it still runs
// (the whiteboard, a helper): it must not inherit a copy.
TEST_F(SleepInhibitorTest, AProgramStartedWhileItIsHeldDoesNotKeepIt)
{
    ASSERT_TRUE(logind_.Run("own org.freedesktop.login1"));
    LogindSleepInhibitor inhibitor(Bus());
    inhibitor.Hold();
    ASSERT_TRUE(qjtest::PumpUntil([&] { return inhibitor.Held(); }));
    qjtest::TestProcess child;
    ASSERT_TRUE(child.Start({"/bin/sleep", "60"}));
    inhibitor.Release();
    EXPECT_TRUE(Report("released 1", nullptr, 5000)) << "the program started meanwhile holds the lock";
    EXPECT_EQ(child.Wait(0), -1) << "the program ended before the check";
    child.Kill();
}

// Nothing answers for logind (no system bus, or none on it): nothing is held, the
// program goes on, and it is said once, not at every session.
class WithoutLogindTest : public SleepInhibitorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WithoutLogindTest, NothingIsHeldAndItIsSaidOnce)
{
    const bool withBus = GetParam();
    LogindSleepInhibitor inhibitor(withBus ? Bus() : QDBusConnection(QStringLiteral("qj-no-bus")));
    for (int session = 0; session < 2; ++session) {
        inhibitor.Hold();
        ASSERT_TRUE(qjtest::PumpUntil([&] { return !inhibitor.Asking(); }));
        EXPECT_FALSE(inhibitor.Held());
        inhibitor.Release();
    }
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_TRUE(g_logged[0].startsWith(QStringLiteral("sleep is not held back while a share runs:")))
        << g_logged[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Buses, WithoutLogindTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PrivateBusWithoutLogind" : "NoBus";
                         });

}  // namespace
