/*
 * Tests the bridge logger by sending it to a file in the test's config folder with stderr off and
 * then reading the file back. The tests cover line format, level filtering, cutting of huge
 * messages without interleaving, file mode, the base-name offset helper and, in TracerTest,
 * finished spans. Lines() calls SetFile with an empty path before reading, so each test calls it
 * only after all its writes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "BridgeTestEnv.h"

namespace {

class LoggerTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // The log sits in the per-test config folder, so TearDown removes it along with the
        // folder.
        logPath_ = configDir_.path() + "/bridge.log";
        CD->logger->SetStderr(false);
        ASSERT_TRUE(CD->logger->SetFile(logPath_));
    }

    std::vector<std::string> Lines() {
        CD->logger->SetFile("");
        std::ifstream in(logPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string logPath_;
};

// MMDD-HH:MM:SS[L][tag] base-name line padded to four : "message"
const std::regex kBridgeLogLine(R"re(^(\d{4})-(\d{2}):(\d{2}):(\d{2})\[([EWID])\]\[(\w+)\] (\S+) (\d+) *: "(.*)"$)re");

TEST_F(LoggerTest, LinesFollowTheBridgeLogPattern) {
    // __LINE__ + 1 is the line of the next call, so the logged number can be compared with where
    // that call sits.
    const int errorLine = __LINE__ + 1;
    CD->logger->Write(2, "bg", "value %d and %s", 42, "text");
    const int infoLine = __LINE__ + 1;
    BridgeLog(4, "information");
    const int debugLine = __LINE__ + 1;
    BridgeLog(bg::Logger::Debug, "debug %s", "line");

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    struct Expect {
        char level;
        int line;
        const char* message;
    } expected[] = {{'E', errorLine, "value 42 and text"}, {'I', infoLine, "information"},
                    {'D', debugLine, "debug line"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kBridgeLogLine)) << lines[i];
        EXPECT_EQ(m[5].str()[0], expected[i].level);
        EXPECT_EQ(m[6].str(), "bg");
        // Only the base name of __FILE__ is logged, whatever path the build passed.
        EXPECT_EQ(m[7].str(), "LoggerTest.cpp");
        EXPECT_EQ(std::stoi(m[8].str()), expected[i].line);
        EXPECT_EQ(m[9].str(), expected[i].message);
        // The first two digits are the month and the last two the day; only their ranges are
        // checked, since the value comes from the clock.
        int month = std::stoi(m[1].str().substr(0, 2)), day = std::stoi(m[1].str().substr(2));
        EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << lines[i];
    }
    // The line number is left-aligned in four columns: "12  :" / "123 :".
    char padded[16];
    // For a line such as 57, this gives " 57  : ".
    snprintf(padded, sizeof padded, " %-4d: ", errorLine);
    EXPECT_NE(lines[0].find(padded), std::string::npos) << lines[0];
}

TEST_F(LoggerTest, MaxLevelDropsFinerLines) {
    CD->logger->SetMaxLevel(bg::Logger::Info);
    BridgeLog(bg::Logger::Debug, "dropped");
    BridgeLog(bg::Logger::Error, "kept");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST_F(LoggerTest, HugeMessagesAreCutAndLinesNeverInterleave) {
    // Four threads each log a 1 MiB message 50 times, which makes 200 lines that must each come
    // out whole.
    const std::string huge(1 << 20, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                BridgeLog(2, "%s", huge.c_str());
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 200u);
    // std::regex recurses per character, so only the head is matched as a pattern.
    const std::regex head(R"re(^\d{4}-\d{2}:\d{2}:\d{2}\[E\]\[bg\] LoggerTest\.cpp \d+ *: "x+$)re");
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line.substr(0, 80), head)) << line.substr(0, 80);
        ASSERT_EQ(line.back(), '"');
        ASSERT_EQ(line.find('"'), line.find(": \"") + 2);  // one message per line
        // Staying under 20000 characters shows the 1 MiB text was cut.
        ASSERT_LT(line.size(), 20000u);
    }
}

TEST_F(LoggerTest, LogFileIsPrivate) {
    BridgeLog(2, "x");
    struct stat st;
    ASSERT_EQ(stat(logPath_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFileNameOffsetTest, FindsTheBaseName) {
    struct Case {
        const char* path;
        int from;
        int offset;
    } cases[] = {
        {"a/b/c.cpp", 0, 4},     {"c.cpp", 0, 0},       {"C:\\src\\x.cpp", 0, 7},
        {"/abs/dir\\mixed/f.h", 0, 15}, {"dir/", 0, 4},  {"a/b/c.cpp", 3, 4},
        {"a/bc.cpp", 2, 0},      {"", 0, 0},
    };
    // Each offset is the index just past the last '/' or '\\' found from the start index on. A
    // path ending in a separator gives its length, and when no separator lies at or after the
    // start index, the result is 0.
    for (const Case& c : cases)
        EXPECT_EQ(LogFileNameOffset(c.path, c.from, -1), c.offset) << c.path;
    EXPECT_EQ(LogFileNameOffset(nullptr, 0, -1), 0);
}

}  // namespace

namespace {

class TracerTest : public LoggerTest {
protected:
    void SetUp() override {
        // Set only around the base SetUp and removed right after it, so other tests start their
        // bridge without tracing.
        setenv("QJ_BRIDGE_TRACE", "1", 1);  // read when the bridge starts
        LoggerTest::SetUp();
        unsetenv("QJ_BRIDGE_TRACE");
    }
};

TEST_F(TracerTest, FinishedSpansAreLoggedOnceWithTheirLength) {
    {
        // The scope ends at the closing brace, so its span is finished before Lines() reads the
        // file.
        bg::TraceScope scope(CD->tracer, "~UserInfoDialog", "ui/userinfodialog.cpp", 33, 0);
    }
    // A span that is begun but never ended must add no line, and neither must a scope without a
    // tracer.
    int64_t orphan = CD->tracer->Begin("never ended", "x.cpp", 1, 0);
    (void)orphan;
    CD->tracer->End(5, 987654321);  // unknown token: ignored
    bg::TraceScope none(nullptr, "no tracer", "y.cpp", 2, 0);

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kBridgeLogLine)) << lines[0];
    // The span is logged at Debug with the file base name and line handed to the scope, not those
    // of the test.
    EXPECT_EQ(m[5].str(), "D");
    EXPECT_EQ(m[7].str(), "userinfodialog.cpp");
    EXPECT_EQ(m[8].str(), "33");
    EXPECT_TRUE(std::regex_match(m[9].str(), std::regex("~UserInfoDialog took \\d+ us"))) << m[9].str();
}

}  // namespace
