// How many of a host's questions a viewer shows: a handful at once, then one every
// two seconds; the rest are dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuestionRateLimit.h"

namespace {

struct PaceCase {
    const char* label;
    std::vector<int64_t> arrivalsMs;
    std::string shown;  // one letter per arrival: y shown, n dropped
};

class QuestionRateLimitTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(QuestionRateLimitTest, ShowsABurstThenOneEveryTwoSeconds)
{
    QuestionRateLimit limit;
    std::string shown;
    for (int64_t at : GetParam().arrivalsMs)
        shown += limit.Admit(at) ? 'y' : 'n';
    EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Paces, QuestionRateLimitTest,
    ::testing::Values(
        // A class's pace: every question shows.
        PaceCase{"TeacherPace", {1000, 9000, 30000, 31000, 90000}, "yyyyy"},
        // Asked again at once a few times: still shown.
        PaceCase{"QuickRepeats", {0, 100, 200, 300, 400}, "yyyyy"},
        // A flood: five, then nothing until two seconds have passed since the start.
        PaceCase{"Flood", {0, 1, 2, 3, 4, 5, 6, 1999, 2000, 2001, 3999, 4000}, "yyyyynnnynny"},
        // A pause refills the bucket, but never beyond five.
        PaceCase{"RefillIsBounded", {0, 0, 0, 0, 0, 60000, 60000, 60000, 60000, 60000, 60000}, "yyyyyyyyyyn"},
        // Time before a refill is not lost: 1.5 s + 0.5 s make one question.
        PaceCase{"PartialRefillCarries", {0, 0, 0, 0, 0, 1500, 2000}, "yyyyyny"}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.label); });

TEST(QuestionRateLimitCountTest, CountsTheDropsInARow)
{
    QuestionRateLimit limit;
    for (int i = 0; i < QuestionRateLimit::kBurst; ++i)
        ASSERT_TRUE(limit.Admit(0));
    EXPECT_FALSE(limit.Admit(0));
    EXPECT_FALSE(limit.Admit(10));
    EXPECT_EQ(limit.DroppedInARow(), 2);
    EXPECT_TRUE(limit.Admit(QuestionRateLimit::kRefillMs));
    EXPECT_EQ(limit.DroppedInARow(), 0);
}

}  // namespace
