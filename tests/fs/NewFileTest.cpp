// New files in a folder other accounts can write to: whatever stands under the wanted
// name (a link to a file elsewhere, a dangling link, a file, a folder) is neither
// followed nor truncated, and the next free name is taken instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NewFile.h"
#include "TempDir.h"

namespace {

// Reads the whole file as bytes. A missing file gives an empty string, not a failure.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or truncates the file, following any link under path.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// lstat looks at the entry itself, so a link is seen as a link rather than as its target.
bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Because lstat does not follow links, a dangling link still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class NewFileTest : public ::testing::Test {
protected:
    // The victim file lies outside the shared folder, so any write or truncation that follows a
    // planted link shows up in it.
    void SetUp() override {
        ASSERT_TRUE(shared_.Create("qj-newfile-shared"));
        ASSERT_TRUE(outside_.Create("qj-newfile-outside"));
        // As a shared save folder is: everybody writes, only owners remove.
        ASSERT_EQ(0, ::chmod(shared_.path().c_str(), 01777));
        victim_ = outside_.path() + "/.bashrc";
        WriteFile(victim_, "the victim's own");
    }

    // Builds a path inside the shared folder from a bare name.
    std::string Shared(const std::string& name) const { return shared_.path() + "/" + name; }

    qjtest::TempDir shared_;
    qjtest::TempDir outside_;
    std::string victim_;
};

// Each kind occupies the wanted name differently. kHardLink is a regular file sharing the victim's
// inode, so writing into it would change the victim.
enum class Planted { kLinkToFile, kDanglingLink, kLinkToFolder, kFile, kFolder, kHardLink };

struct PlantCase {
    const char* what;
    Planted kind;
};

class NewFilePlanted : public NewFileTest, public ::testing::WithParamInterface<PlantCase> {
protected:
    // Plants the case's thing under name.
    void Plant(const std::string& name) {
        // ASSERT inside this void helper only ends Plant. The test goes on unless it checks for a
        // fatal failure.
        const std::string path = Shared(name);
        switch (GetParam().kind) {
            case Planted::kLinkToFile: ASSERT_EQ(0, ::symlink(victim_.c_str(), path.c_str())); break;
            case Planted::kDanglingLink:
                // The link's target does not exist yet, so opening through it with creation would
                // make a file in the outside folder.
                ASSERT_EQ(0, ::symlink((outside_.path() + "/not-yet").c_str(), path.c_str()));
                break;
            case Planted::kLinkToFolder: ASSERT_EQ(0, ::symlink(outside_.path().c_str(), path.c_str())); break;
            case Planted::kFile: WriteFile(path, "an earlier recording"); break;
            case Planted::kFolder: ASSERT_EQ(0, ::mkdir(path.c_str(), 0755)); break;
            case Planted::kHardLink: ASSERT_EQ(0, ::link(victim_.c_str(), path.c_str())); break;
        }
    }
};

TEST_P(NewFilePlanted, WhatStandsUnderTheNameIsLeftAsItWas) {
    const std::string name = "2026_12_15_200034.mp4";
    Plant(name);
    // Both the wanted name and its "(1)" form are taken, so Create has to step past two names to
    // reach "(2)".
    Plant("2026_12_15_200034(1).mp4");

    NewFile file = NewFile::Create(shared_.path(), name);
    ASSERT_TRUE(file.IsOpen()) << strerror(file.Error());
    // Path is the folder joined with Name, and Name carries the number chosen.
    EXPECT_EQ(Shared("2026_12_15_200034(2).mp4"), file.Path());
    EXPECT_EQ("2026_12_15_200034(2).mp4", file.Name());
    ASSERT_EQ(5, ::write(file.Fd(), "movie", 5));
    ASSERT_TRUE(file.Close());

    EXPECT_EQ("movie", ReadFile(Shared("2026_12_15_200034(2).mp4")));
    // The new entry must be a regular file that Create made itself, not a link it followed.
    EXPECT_FALSE(IsLink(Shared("2026_12_15_200034(2).mp4")));
    EXPECT_EQ("the victim's own", ReadFile(victim_));
    // Nothing may appear at the dangling link's target or inside the linked folder, even though
    // the write went through.
    EXPECT_FALSE(Exists(outside_.path() + "/not-yet"));
    EXPECT_FALSE(Exists(outside_.path() + "/2026_12_15_200034.mp4"));
    // Only the plain-file case holds contents of its own to check. For the links, the victim check
    // above already covers it.
    if (GetParam().kind == Planted::kFile) {
        EXPECT_EQ("an earlier recording", ReadFile(Shared(name)));
    }
}

INSTANTIATE_TEST_SUITE_P(Things, NewFilePlanted,
                         ::testing::Values(PlantCase{"LinkToFile", Planted::kLinkToFile},
                                           PlantCase{"DanglingLink", Planted::kDanglingLink},
                                           PlantCase{"LinkToFolder", Planted::kLinkToFolder},
                                           PlantCase{"File", Planted::kFile}, PlantCase{"Folder", Planted::kFolder},
                                           PlantCase{"HardLink", Planted::kHardLink}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(NewFileTest, ModeIsTheUsersForANewFile) {
    // The umask is set only around Create so that other tests are unaffected. 0666 & ~027 gives
    // the expected 0640.
    const mode_t old = ::umask(027);
    NewFile file = NewFile::Create(shared_.path(), "shot.png");
    ::umask(old);
    ASSERT_TRUE(file.IsOpen());
    struct stat st {};
    ASSERT_EQ(0, ::fstat(file.Fd(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // A new file starts empty, with nothing kept from whatever held the name before.
    EXPECT_EQ(0, st.st_size);
}

TEST_F(NewFileTest, LongNamesAreFittedBeforeTheyAreTried) {
    std::string name;
    // 90 three-byte characters plus ".txt" make 274 bytes, which is over the limit, so Create must
    // fit the name before its first open.
    for (int i = 0; i < 90; ++i) name += "\xE6\x96\x87";
    name += ".txt";
    NewFile first = NewFile::Create(shared_.path(), name);
    NewFile second = NewFile::Create(shared_.path(), name);
    ASSERT_TRUE(first.IsOpen()) << strerror(first.Error());
    ASSERT_TRUE(second.IsOpen()) << strerror(second.Error());
    EXPECT_LE(first.Name().size(), 255u);
    EXPECT_LE(second.Name().size(), 255u);
    EXPECT_EQ(".txt", first.Name().substr(first.Name().size() - 4));
    // The second call finds the fitted name taken and gets the numbered form, with the "(1)"
    // placed before the extension.
    EXPECT_EQ("(1).txt", second.Name().substr(second.Name().size() - 7));
}

TEST_F(NewFileTest, FailuresSayWhyAndCreateNothing) {
    struct Case {
        std::string folder, name;
        int error;
    };
    // A missing folder gives ENOENT and a file used as a folder gives ENOTDIR. An empty name,
    // "..", and a name holding a separator give EINVAL.
    const Case cases[] = {{shared_.path() + "/missing", "a.mp4", ENOENT},
                          {victim_, "a.mp4", ENOTDIR},
                          {shared_.path(), "", EINVAL},
                          {shared_.path(), "..", EINVAL},
                          {shared_.path(), "../escape.mp4", EINVAL}};
    for (const Case& c : cases) {
        NewFile file = NewFile::Create(c.folder, c.name);
        EXPECT_FALSE(file.IsOpen()) << c.folder << " " << c.name;
        EXPECT_EQ(c.error, file.Error()) << c.folder << " " << c.name;
    }
    // The rejected "../escape.mp4" must not have been created either in the outside folder or in
    // the parent of the shared one.
    EXPECT_FALSE(Exists(outside_.path() + "/escape.mp4"));
    EXPECT_FALSE(Exists(shared_.path() + "/../escape.mp4"));
}

// Threads that want one name at the same moment each get a file of their own.
TEST_F(NewFileTest, RacingCreatorsNeverShareAFile) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::vector<std::string>> paths(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own slot of paths, so the vectors need no lock, and join
        // ends all access before they are read.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                NewFile file = NewFile::Create(shared_.path(), "same.txt");
                if (file.IsOpen()) paths[t].push_back(file.Path());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : paths) all.insert(list.begin(), list.end());
    // 8 threads times 25 calls should give 200 distinct paths. Either a failed Create (nothing
    // recorded) or two threads getting one path would make the set smaller.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
}

// A failed write takes its file away, but never a file that has taken its name since.
TEST_F(NewFileTest, DiscardRemovesOnlyItsOwnFile) {
    NewFile mine = NewFile::Create(shared_.path(), "half.png");
    ASSERT_TRUE(mine.IsOpen());
    // Discard removes the file the object created under its name.
    mine.Discard();
    EXPECT_FALSE(Exists(Shared("half.png")));

    NewFile replaced = NewFile::Create(shared_.path(), "half.png");
    ASSERT_TRUE(replaced.IsOpen());
    // The name now belongs to a different file. Discard must tell it apart from the one it created
    // and leave it in place.
    ASSERT_EQ(0, ::unlink(Shared("half.png").c_str()));
    WriteFile(Shared("half.png"), "someone else's");
    replaced.Discard();
    EXPECT_EQ("someone else's", ReadFile(Shared("half.png")));
}

TEST_F(NewFileTest, MovesNeverReplaceAndTakeTheNextFreeName) {
    // A link sits at the wanted name and a regular file at the "(1)" name, so the move must land
    // on "(2)" without replacing either one.
    ASSERT_EQ(0, ::symlink(victim_.c_str(), Shared("report.v2.pdf").c_str()));
    WriteFile(Shared("report.v2(1).pdf"), "older");
    const std::string temp = Shared("incoming.part");
    WriteFile(temp, "received");

    int error = -1;
    // On success MoveToFreeName returns the final path and the temporary name is gone.
    const std::string path = NewFile::MoveToFreeName(temp, shared_.path(), "report.v2.pdf", &error);
    EXPECT_EQ(Shared("report.v2(2).pdf"), path);
    EXPECT_EQ("received", ReadFile(path));
    EXPECT_FALSE(Exists(temp));
    EXPECT_TRUE(IsLink(Shared("report.v2.pdf")));
    EXPECT_EQ("older", ReadFile(Shared("report.v2(1).pdf")));
    EXPECT_EQ("the victim's own", ReadFile(victim_));

    // A folder that is gone: the file stays where it was, and the caller learns why.
    WriteFile(temp, "again");
    // On failure it returns an empty string, sets *error, and leaves the source file in place.
    EXPECT_EQ("", NewFile::MoveToFreeName(temp, shared_.path() + "/gone", "x.pdf", &error));
    EXPECT_EQ(ENOENT, error);
    EXPECT_EQ("again", ReadFile(temp));
}

}  // namespace
