/*
 * Exercises the settings store behind CD->settings against its real file in the fixture's config
 * folder. Most tests write with SetText and then call Restart, so that later reads come from what
 * was loaded off disk. Others change the file or folder while the bridge is stopped, to see how
 * loading treats damaged lines or a store that is not a file. The last test runs settings_probe in
 * separate processes.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "BridgeTestEnv.h"
#include "WaitUntil.h"
#include "TestProcess.h"

namespace {

class SettingsStoreTest : public BridgeTest {
protected:
    bg::Settings* settings() { return CD->settings; }

    // UninitBridge writes pending changes, and StartBridge under the same program name loads the
    // same file again, so every value checked after this has made a round trip through disk.
    void Restart() {
        bg::UninitBridge();
        StartBridge(programName_);
    }

    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Skips every name that starts with a dot, so '.' and '..' never appear in the list.
    std::vector<std::string> FolderEntries() {
        std::vector<std::string> names;
        if (DIR* dir = opendir(configDir_.path().c_str())) {
            while (dirent* e = readdir(dir))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(dir);
        }
        return names;
    }
};

// Keys and values of any bytes come back unchanged after a restart.
TEST_F(SettingsStoreTest, AnyBytesSurviveARestart) {
    // Each entry holds something a line-based key=value file must escape or keep: non-ASCII text,
    // line breaks, backslashes, '=' inside a key, a key that starts with '#', and an empty value.
    // The binary value is given an explicit length of 5 because it starts with a NUL byte.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"plain", "value"},
        {"empty", ""},
        {"QJScreen.save.path", "/home/u/录屏 文件夹"},
        {"multi", "line one\nline two\r\n\tend"},
        {"escapes", "back\\slash \\n not a newline = equals"},
        {"key=with=equals", "v"},
        {"key\nwith newline", "v2"},
        {"binary", std::string("\0\x01\x7f\xff\xfe", 5)},
        {"# not a comment", "x"},
    };
    for (const auto& e : entries)
        ASSERT_TRUE(settings()->SetText(e.first, e.second)) << e.first;
    ASSERT_TRUE(settings()->Save());
    Restart();
    for (const auto& e : entries) {
        bool found = false;
        EXPECT_EQ(settings()->GetText(e.first.c_str(), &found), e.second) << e.first;
        EXPECT_TRUE(found) << e.first;
    }
    // Starts true so the test sees GetText clear it for a key that was never set.
    bool found = true;
    EXPECT_EQ(settings()->GetText("never.set", &found), "");
    EXPECT_FALSE(found);
}

TEST_F(SettingsStoreTest, RejectsEmptyKeysAndStoresNullTextAsEmpty) {
    EXPECT_FALSE(settings()->SetText(nullptr, "x"));
    EXPECT_FALSE(settings()->SetText("", "x"));
    EXPECT_TRUE(settings()->SetText("nulltext", nullptr));
    bool found = false;
    EXPECT_EQ(settings()->GetText("nulltext", &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(settings()->GetText(nullptr, &found), "");
    EXPECT_FALSE(found);

    // KeepText must return text that outlives its argument: the source is then overwritten with
    // 100 characters, and the returned pointer must still read the original.
    std::string temporary = "kept text";
    const char* kept = settings()->KeepText(temporary.c_str());
    temporary.assign(100, 'x');
    EXPECT_STREQ(kept, "kept text");
    EXPECT_STREQ(settings()->KeepText(nullptr), "");
}

TEST_F(SettingsStoreTest, FileIsPrivateNamedAfterTheProgramAndLeavesNoTemporaries) {
    settings()->SetText("a", "1");
    ASSERT_TRUE(settings()->Save());
    const std::string path = settings()->GetStorePath();
    EXPECT_EQ(path, configDir_.path() + "/" + programName_ + ".conf");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0600 is read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int i = 0; i < 20; ++i)
        settings()->SetText("k" + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(settings()->Save());
    // After a second save of 21 keys, the folder must hold exactly the store file, so nothing a
    // save writes along the way may remain once Save returns.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{programName_ + ".conf"});
}

TEST_F(SettingsStoreTest, ChangesReachTheFileWithoutAnExplicitSave) {
    settings()->SetText("late", "written by the background writer");
    const std::string path = settings()->GetStorePath();
    // No Save is called, so only the store's own background writing can put the text into the file
    // before the wait runs out.
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return ReadFile(path).find("written by the background writer") != std::string::npos; }, 5000));
}

// Eight threads each write 300 distinct keys, 2400 in all, and each also overwrites one shared
// key. At i = 0, 50 and so on up to 250 a thread also saves, so saves run while other threads are
// still changing the store.
TEST_F(SettingsStoreTest, EightThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kKeys; ++i) {
                std::string key = "t" + std::to_string(t) + ".k" + std::to_string(i);
                settings()->SetText(key, "value " + std::to_string(t * 1000 + i));
                settings()->SetText("shared.last", key);
                if (i % 50 == 0)
                    settings()->Save();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    Restart();
    int missing = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kKeys; ++i) {
            bool found = false;
            std::string v = settings()->GetText(("t" + std::to_string(t) + ".k" + std::to_string(i)).c_str(), &found);
            if (!found || v != "value " + std::to_string(t * 1000 + i))
                ++missing;
        }
    EXPECT_EQ(missing, 0);
    bool found = false;
    // Which thread wrote shared.last last is not fixed, so only the leading 't' that every value
    // of it has is checked.
    EXPECT_EQ(settings()->GetText("shared.last", &found).substr(0, 1), "t");
}

TEST_F(SettingsStoreTest, DamagedLinesAreSkippedAndTheRestKept) {
    const std::string path = settings()->GetStorePath();
    // The file is written while the bridge is stopped, so StartBridge has to parse it as given.
    bg::UninitBridge();
    {
        std::ofstream out(path, std::ios::binary);
        // The comment, the line with no '=', the empty key and the two lines whose escapes the
        // reader refuses should each be dropped whole. The lines around them must still load, and
        // the backslash-n escape in also.good must become a real newline.
        out << "# comment\ngood=1\nno separator line\n=empty key\nbad=\\q escape\ntrail=\\x4\nalso.good=two\\nlines\n";
    }
    StartBridge(programName_);
    bool found = false;
    EXPECT_EQ(settings()->GetText("good", &found), "1");
    EXPECT_EQ(settings()->GetText("also.good", &found), "two\nlines");
    settings()->GetText("bad", &found);
    EXPECT_FALSE(found);
    settings()->GetText("trail", &found);
    EXPECT_FALSE(found);
}

TEST_F(SettingsStoreTest, UnreadableStoreIsNeverOverwritten) {
    // A folder in the store's place cannot be read as a file, even by root.
    const std::string path = settings()->GetStorePath();
    bg::UninitBridge();
    // With a folder at the store path, changes live only in memory: Save must fail and leave the
    // folder in place.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a store that cannot be read as a file
    StartBridge(programName_);
    EXPECT_TRUE(settings()->SetText("k", "v"));  // kept in memory
    bool found = false;
    EXPECT_EQ(settings()->GetText("k", &found), "v");
    EXPECT_FALSE(settings()->Save());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The folder is removed and the bridge is started again, so the test ends with a running
    // bridge, as it began.
    bg::UninitBridge();
    rmdir(path.c_str());
    StartBridge(programName_);
}

// Each settings_probe run is its own process, and stopping the bridge writes its store. The second
// run adds 200 keys to the same store, so the later read shows the first key survived another
// process rewriting the file. Base64 output keeps the newline and non-ASCII bytes on one line.
TEST_F(SettingsStoreTest, OneProcessWritesTheNextReads) {
    const std::string probe = std::string(QJ_TESTS_BIN_DIR) + "/settings_probe";
    const std::string value = "survives\na restart \xe4\xb8\xad";
    {
        qjtest::TestProcess writer;
        ASSERT_TRUE(writer.Start({probe, "ProbeProgram", "set", "cross.process", value}));
        EXPECT_EQ(writer.Wait(20000), 0);
    }
    {
        qjtest::TestProcess writer;
        ASSERT_TRUE(writer.Start({probe, "ProbeProgram", "setmany", "many.", "200"}));
        EXPECT_EQ(writer.Wait(20000), 0);
    }
    qjtest::TestProcess reader;
    ASSERT_TRUE(reader.Start({probe, "ProbeProgram", "get", "cross.process"}));
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line, 20000));
    EXPECT_EQ(line, "found=1 value=" + CD->codec->Base64Encode(value));
    EXPECT_EQ(reader.Wait(20000), 0);

    qjtest::TestProcess reader2;
    ASSERT_TRUE(reader2.Start({probe, "ProbeProgram", "get", "many.199"}));
    ASSERT_TRUE(reader2.ReadLine(line, 20000));
    EXPECT_EQ(line, "found=1 value=" + CD->codec->Base64Encode("199"));
    EXPECT_EQ(reader2.Wait(20000), 0);

    // Another program name is another store.
    qjtest::TestProcess other;
    // A different program name opens a different store, where the key written above is absent.
    ASSERT_TRUE(other.Start({probe, "OtherProgram", "get", "cross.process"}));
    ASSERT_TRUE(other.ReadLine(line, 20000));
    EXPECT_EQ(line, "found=0 value=");
    EXPECT_EQ(other.Wait(20000), 0);
}

}  // namespace
