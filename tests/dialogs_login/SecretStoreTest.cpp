// Where the auto-login digest is kept: a file only its user can read, or the
// desktop's secret service (a real gnome-keyring on a private session bus).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "SecretStore.h"
#include "TempDir.h"
#include "TestProcess.h"
#include "WaitUntil.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileSecretStoreTest, KeepsOneSecretForItsAccountAndOnlyForItsUser)
{
    qjtest::TempDir dir;
    ASSERT_TRUE(dir.Create("qj-secret-file"));
    const std::string path = dir.path() + "/cfg/autologin.key";
    auto store = CreateFileSecretStore(path);
    EXPECT_EQ(store->Kind(), "file");
    EXPECT_EQ(store->Lookup("alice"), "");

    ASSERT_TRUE(store->Store("alice", "digest-1"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path() + "/cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "the folder it makes is the user's alone";
    EXPECT_EQ(store->Lookup("alice"), "digest-1");
    EXPECT_EQ(store->Lookup("bob"), "") << "a secret belongs to its account";

    ASSERT_TRUE(store->Store("bob", "digest-2"));
    EXPECT_EQ(store->Lookup("alice"), "") << "one account at a time";
    EXPECT_EQ(store->Lookup("bob"), "digest-2");
    EXPECT_FALSE(store->Store("eve\nbob", "x"));
    EXPECT_FALSE(store->Store("eve", "x\ny"));
    EXPECT_EQ(store->Lookup("bob"), "digest-2");

    // A file others may read is not trusted, nor a link put in its place.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(store->Lookup("bob"), "");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const std::string other = dir.path() + "/other";
    std::ofstream(other) << "bob\nplanted\n";
    ::chmod(other.c_str(), 0600);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(store->Lookup("bob"), "");
    // Storing replaces the link and leaves its target alone.
    ASSERT_TRUE(store->Store("bob", "digest-3"));
    EXPECT_EQ(ReadAll(other), "bob\nplanted\n");
    EXPECT_EQ(store->Lookup("bob"), "digest-3");

    EXPECT_TRUE(store->Clear());
    EXPECT_EQ(store->Lookup("bob"), "");
    EXPECT_TRUE(store->Clear()) << "clearing nothing is no failure";
}

// A session bus of the test's own with gnome-keyring unlocked by a throwaway
// password in the test's own folders: nothing of the user's keyrings is seen.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.Create("qj-secret-service"));
        for (const char* sub : {"/data", "/run", "/home"}) ASSERT_EQ(::mkdir((dir_.path() + sub).c_str(), 0700), 0);
        ASSERT_TRUE(bus_.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}));
        ASSERT_TRUE(bus_.ReadLine(address_, 5000)) << "dbus-daemon gave no address";
        // This process and the keyring daemon share the private bus and folders.
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_.path() + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_.path() + "/run").c_str(), 1);
        setenv("HOME", (dir_.path() + "/home").c_str(), 1);
        ASSERT_TRUE(keyring_.Start({"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"}));
        keyring_.WriteLine("throwaway-password");
        keyring_.CloseStdin();
        qjtest::WaitUntil([] { return SecretServiceAnswers(); }, 5000, 50);
    }
    void TearDown() override
    {
        keyring_.Stop();
        bus_.Stop();
    }

    qjtest::TempDir dir_;
    qjtest::TestProcess bus_, keyring_;
    std::string address_;
};

TEST_F(SecretServiceTest, SecretGoesToTheServiceWhenOneAnswers)
{
    ASSERT_TRUE(SecretServiceAnswers()) << "gnome-keyring did not take its name on the private bus";
    const std::string file = dir_.path() + "/autologin.key";
    auto store = CreateSecretStore("QJScreenShare-test", file);
    ASSERT_EQ(store->Kind(), "secret service");
    ASSERT_TRUE(store->Store("alice", "digest-1"));
    EXPECT_EQ(store->Lookup("alice"), "digest-1");
    EXPECT_EQ(store->Lookup("bob"), "");
    EXPECT_EQ(::access(file.c_str(), F_OK), -1) << "no file when the service keeps it";

    // A second store of the same program sees it; the keyring on disk holds
    // no clear text of it.
    EXPECT_EQ(CreateSecretStore("QJScreenShare-test", file)->Lookup("alice"), "digest-1");
    ASSERT_TRUE(store->Store("bob", "digest-2"));
    EXPECT_EQ(store->Lookup("alice"), "") << "one account at a time";
    EXPECT_TRUE(store->Clear());
    EXPECT_EQ(store->Lookup("bob"), "");
}

}  // namespace
