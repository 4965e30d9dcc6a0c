// The host's member list: the order members are listed in, who is marked cut off and on
// what word, who keeps a place after leaving and who may take it, as a table of what
// happens to a class and the list the teacher then sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemberRoster.h"

namespace {

// One thing that happens. Members are named by letter; a member's connection id is its
// position in the case's joins, from 1.
struct Step {
    enum Kind {
        kJoin,       // name, client id (empty: none), address
        kLive,       // the relay reports its media up
        kQuiet,      // the relay hears nothing from its media
        kBack,       // the relay hears it again
        kGone,       // the relay let its media go
        kNewPlay,    // it offers a new play connection
        kSilent,     // its socket proves nothing past the limit
        kHeard,      // its socket speaks again
        kLeave,      // its connection closed
        kRemove,     // the host removed it
        kLetGo,      // the host let it go (there, but it did not play)
        kWait,       // ms pass
    };
    Kind kind;
    uint32_t id = 0;
    const char* name = "";
    const char* client = "";
    const char* address = "10.0.0.1";
    int64_t ms = 0;
};

Step Join(const char* name, const char* client = "", const char* address = "10.0.0.1") {
    return Step{Step::kJoin, 0, name, client, address};
}
Step On(Step::Kind kind, uint32_t id) { return Step{kind, id}; }
Step Wait(int64_t ms) { return Step{Step::kWait, 0, "", "", "", ms}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
    // The list afterwards: names in order, "!" after a member marked cut off, "~" after
    // one that left and is kept in its place (marked too).
    const char* listed;
    size_t leftLimit = 64;
};

std::string Listed(const MemberRoster& roster) {
    std::string text;
    for (const MeetingUser& user : roster.Users()) {
        text += (text.empty() ? "" : " ") + user.name;
        if (user.id == 0) {
            text += user.cutOff ? "~" : "~?";
        } else if (user.cutOff) {
            text += "!";
        }
    }
    return text;
}

// Three pupils that joined and play, each with its program's id.
std::vector<Step> ThreePlaying() {
    return {Join("A", "id-aaaaaaaa"), Join("B", "id-bbbbbbbb"), Join("C", "id-cccccccc"),
            On(Step::kLive, 1),       On(Step::kLive, 2),       On(Step::kLive, 3)};
}

std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

class MemberRosterTable : public ::testing::TestWithParam<Case> {};

TEST_P(MemberRosterTable, ListsWhatTheTeacherShouldSee) {
    const Case& c = GetParam();
    MemberRoster roster;
    roster.SetLeftLimit(c.leftLimit);
    uint32_t nextId = 0;
    int64_t now = 1000000;
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::kJoin: {
            MeetingUser user;
            user.name = step.name;
            user.id = ++nextId;
            roster.Join(user, step.client, step.address);
            break;
        }
        case Step::kLive: roster.MediaLive(step.id); break;
        case Step::kQuiet: roster.MediaQuiet(step.id, true); break;
        case Step::kBack: roster.MediaQuiet(step.id, false); break;
        case Step::kGone: roster.MediaGone(step.id); break;
        case Step::kNewPlay: roster.NewPlay(step.id); break;
        case Step::kSilent: roster.SocketSilent(step.id, true); break;
        case Step::kHeard: roster.SocketSilent(step.id, false); break;
        case Step::kLeave: roster.Leave(step.id, now); break;
        case Step::kRemove: roster.Remove(step.id); break;
        case Step::kLetGo: roster.LetGo(step.id); break;
        case Step::kWait:
            now += step.ms;
            roster.Expire(now);
            break;
        }
    }
    EXPECT_EQ(Listed(roster), c.listed);
}

const Case kCases[] = {
    {"JoinOrder", ThreePlaying(), "A B C"},

    // Marks: on what word a member is marked, and unmarked.
    {"MediaQuietMarks", Then(ThreePlaying(), {On(Step::kQuiet, 2)}), "A B! C"},
    {"MediaHeardAgainUnmarks", Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kBack, 2)}), "A B C"},
    // While its media lives, its socket's silence alone marks nobody: after an outage a
    // socket waits for TCP's retransmission long after the pictures are back.
    {"LiveMediaOutweighsASilentSocket", Then(ThreePlaying(), {On(Step::kSilent, 2)}), "A B C"},
    {"QuietMediaAndASilentSocketMarkUntilTheMediaIsHeard",
     Then(ThreePlaying(), {On(Step::kSilent, 2), On(Step::kQuiet, 2), On(Step::kBack, 2)}), "A B C"},
    {"ASilentSocketMarksAMemberWithoutLiveMedia", {Join("A"), Join("B"), On(Step::kSilent, 2)}, "A B!"},
    {"ASocketHeardAgainUnmarks", {Join("A"), On(Step::kSilent, 1), On(Step::kHeard, 1)}, "A"},
    // A report about a connection that is not live (since replaced) marks nobody.
    {"QuietWithoutLiveMediaIsStale", {Join("A"), On(Step::kQuiet, 1)}, "A"},
    {"MediaGoneMarksUntilANewPlay", Then(ThreePlaying(), {On(Step::kGone, 2)}), "A B! C"},
    {"ANewPlayUnmarks", Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kGone, 2), On(Step::kNewPlay, 2)}),
     "A B C"},
    {"ANewPlayOverASilentSocketStaysMarked",
     Then(ThreePlaying(), {On(Step::kSilent, 2), On(Step::kGone, 2), On(Step::kNewPlay, 2)}), "A B! C"},

    // Leaving, and coming back.
    {"LeavingWhileCutOffKeepsThePlace", Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2)}), "A B~ C"},
    {"TheSameProgramTakesItsPlaceBack",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "id-bbbbbbbb", "10.0.0.9")}),
     "A B C"},
    // Its program joins again before the host found the old connection dead: the new
    // connection shows in the place, and the old one goes without a trace.
    {"ARejoinBeforeTheOldConnectionIsFoundDead",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), Join("B", "id-bbbbbbbb"), On(Step::kLeave, 2)}), "A B C"},
    {"ANewConnectionCutOffAgainShowsTheOldOneOnlyWhileItLasts",
     Then(ThreePlaying(), {Join("B", "id-bbbbbbbb"), On(Step::kLive, 4), On(Step::kQuiet, 4), On(Step::kLeave, 4)}),
     "A B C"},
    // A rejoin that fails before it plays (a busy PC, the link gone again) leaves the
    // place as it found it, for the next try; once one plays, the place is its own.
    {"ARejoinThatNeverPlayedLeavesThePlaceKept",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "id-bbbbbbbb"), On(Step::kLeave, 4),
                           Join("B", "id-bbbbbbbb")}),
     "A B C"},
    {"ARejoinThatNeverPlayedShowsTheKeptRowAgain",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "id-bbbbbbbb"), On(Step::kSilent, 4),
                           On(Step::kLeave, 4)}),
     "A B~ C"},
    {"ARejoinThatPlayedAndLeftCleanlyTakesThePlaceAlong",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "id-bbbbbbbb"), On(Step::kLive, 4),
                           On(Step::kLeave, 4), Join("B", "id-bbbbbbbb")}),
     "A C B"},
    {"ARejoinThatPlayedAndWasCutOffAgainIsKeptOnce",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "id-bbbbbbbb"), On(Step::kLive, 4),
                           On(Step::kQuiet, 4), On(Step::kLeave, 4)}),
     "A B~ C"},
    {"ARejoinLetGoForNotPlayingLeavesThePlaceKept",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "id-bbbbbbbb"), On(Step::kLetGo, 4)}),
     "A B~ C"},
    {"ARemovedRejoinTakesTheKeptRowAlong",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "id-bbbbbbbb"), On(Step::kRemove, 4)}),
     "A C"},
    {"LeavingWhilePlayingDropsTheRowAndARejoinGoesLast",
     Then(ThreePlaying(), {On(Step::kLeave, 2), Join("B", "id-bbbbbbbb")}), "A C B"},
    // One that never played holds nothing, not even a row, however silent it was.
    {"NeverPlayedLeavesNoRow", {Join("A"), Join("B"), On(Step::kSilent, 2), On(Step::kLeave, 2)}, "A"},
    {"RemovedLeavesNoRowThoughCutOff", Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kRemove, 2)}), "A C"},
    {"AMemberCutOffTwiceIsLetGoAndKept",
     Then(ThreePlaying(), {On(Step::kGone, 2), On(Step::kNewPlay, 2), On(Step::kLive, 2), On(Step::kGone, 2),
                           On(Step::kLeave, 2)}),
     "A B~ C"},

    // Strangers who claim a name.
    {"AStrangerWithAnotherIdClaimingTheNameOfOneCutOffJoinsLast",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), Join("B", "id-strangerx")}), "A B! C B"},
    {"AStrangerWithoutAnIdClaimingTheNameOfOneCutOffJoinsLast",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), Join("B")}), "A B! C B"},
    {"AStrangerClaimingTheNameOfOneThatLeftJoinsLast",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B"), Join("B", "id-strangerx")}),
     "A B~ C B B"},
    // A viewer without an id is known by its name alone: the same name from the same
    // address takes the position left behind, and only that.
    {"WithoutAnIdTheSameNameFromTheSameAddressTakesThePosition",
     {Join("A"), Join("B"), On(Step::kLive, 1), On(Step::kLive, 2), On(Step::kQuiet, 1), On(Step::kLeave, 1),
      Join("A")},
     "A B"},
    {"WithoutAnIdTheSameNameFromAnotherAddressJoinsLast",
     {Join("A"), Join("B"), On(Step::kLive, 1), On(Step::kQuiet, 1), On(Step::kLeave, 1), Join("A", "", "10.0.0.7")},
     "A~ B A"},
    {"WithoutAnIdNobodyTakesTheRowOfAMemberStillConnected",
     {Join("A"), Join("B"), On(Step::kLive, 1), On(Step::kQuiet, 1), Join("A")}, "A! B A"},
    {"WithoutAnIdNobodyTakesAPlaceKeptForAnId",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Join("B", "", "10.0.0.1")}), "A B~ C B"},

    // Bounds on those kept after leaving.
    {"ThoseThatLeftAreForgottenAfterAWhile",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Wait(MemberRoster::kKeepLeftMs - 1)}),
     "A B~ C"},
    {"ThoseThatLeftAreForgottenAfterTheirTime",
     Then(ThreePlaying(), {On(Step::kQuiet, 2), On(Step::kLeave, 2), Wait(MemberRoster::kKeepLeftMs)}), "A C"},
    {"ThoseThatLeftLongestAgoGoFirstBeyondTheLimit",
     Then(ThreePlaying(), {On(Step::kQuiet, 1), On(Step::kLeave, 1), Wait(10), On(Step::kQuiet, 2),
                           On(Step::kLeave, 2), Wait(10), On(Step::kQuiet, 3), On(Step::kLeave, 3)}),
     "B~ C~", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, MemberRosterTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The rows the user and the viewers see: a member that left has no id (nothing to send
// it or remove); one that joined again has its new connection's id; a viewer's own row
// is left out of its list; the list changes only when something shown does.
TEST(MemberRosterTest, RowsCarryTheCurrentConnectionsIdAndLeaveTheAskerOut) {
    MemberRoster roster;
    MeetingUser a{"A", 1, false}, b{"B", 2, true};
    roster.Join(a, "id-aaaaaaaa", "10.0.0.1");
    roster.Join(b, "id-bbbbbbbb", "10.0.0.1");
    EXPECT_TRUE(roster.TakeChanged());
    roster.MediaLive(2);
    roster.SocketSilent(2, true);
    EXPECT_FALSE(roster.TakeChanged()) << "nothing shown changed";
    roster.MediaQuiet(2, true);
    EXPECT_TRUE(roster.TakeChanged());
    EXPECT_TRUE(roster.IsCutOff(2));
    roster.Leave(2, 5000);
    std::list<MeetingUser> users = roster.Users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users.back().id, 0u);
    EXPECT_TRUE(users.back().mobile);
    EXPECT_EQ(roster.NextExpiryMs(), 5000 + MemberRoster::kKeepLeftMs);

    MeetingUser again{"B", 7, true};
    roster.Join(again, "id-bbbbbbbb", "10.0.0.2");
    // The row left behind is kept until the new connection plays.
    EXPECT_EQ(roster.NextExpiryMs(), 5000 + MemberRoster::kKeepLeftMs);
    roster.MediaLive(7);
    EXPECT_EQ(roster.NextExpiryMs(), -1);
    users = roster.Users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users.back().id, 7u);
    EXPECT_FALSE(users.back().cutOff);
    users = roster.Users(7);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users.front().name, "A");
}

}  // namespace
