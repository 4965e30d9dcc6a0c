// The discovery check tells a daemon that is not installed (name its package)
// from one that is installed but not running (start its service): the daemon
// is installed when its program is there, whether anything answers or not.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>

#include "AvahiServiceCheck.h"

namespace {

QCoreApplication* App()
{
    static int argc = 1;
    static char name[] = "systembus_check_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}
const auto* const kApp = App();

// A bus connection that never connected: nothing answers on it.
QDBusConnection NoBus() { return QDBusConnection(QStringLiteral("qj-no-bus")); }

TEST(AvahiServiceCheckTest, InstalledButNotRunningNamesNoPackage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("avahi-daemon"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    AvahiServiceCheck check(NoBus(), {program});
    EXPECT_FALSE(check.DaemonAnswers());
    EXPECT_TRUE(check.DaemonInstalled());
    EXPECT_TRUE(check.DaemonStopped());
    EXPECT_FALSE(check.Ready());
    EXPECT_FALSE(check.MissingPackages().contains(QLatin1String(DiscoveryServiceCheck::kDaemonPackage)));
}

TEST(AvahiServiceCheckTest, NotInstalledNamesThePackage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file that is not a program does not count either.
    const QString notAProgram = dir.filePath(QStringLiteral("avahi-daemon"));
    QFile file(notAProgram);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    AvahiServiceCheck check(NoBus(), {dir.filePath(QStringLiteral("missing")), notAProgram});
    EXPECT_FALSE(check.DaemonInstalled());
    EXPECT_FALSE(check.DaemonStopped());
    EXPECT_EQ(check.MissingPackages().value(0), QLatin1String(DiscoveryServiceCheck::kDaemonPackage));
}

}  // namespace
