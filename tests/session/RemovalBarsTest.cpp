// Who the teacher's removals keep out, as a table of what a lesson goes through: one
// member removed, one PC's members removed at once while a class shares its router, the
// bar lifted, everyone let back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RemovalBars.h"

namespace {

using Verdict = RemovalBars::Verdict;

// The router's address a class and one PC share, another pupil's, an IPv6 /64.
const std::string kRouter = "10.79.3.1";
const std::string kOther = "10.79.2.7";
const std::string kPrefix = "2001:db8:1:2::/64";

struct Step {
    enum Kind { kAdmit, kRemove, kBar, kLift, kClear, kCheck } kind;
    std::string clientId;
    std::string name;
    std::string network;
    Verdict expected = Verdict::kAdmit;
    std::vector<std::string> swept;
};

Step Admit(const std::string& client, const std::string& network) {
    return {Step::kAdmit, client, "", network, Verdict::kAdmit, {}};
}
Step Remove(const std::string& client, const std::string& name) {
    return {Step::kRemove, client, name, "", Verdict::kAdmit, {}};
}
Step Bar(const std::string& network, const std::vector<std::string>& swept) {
    return {Step::kBar, "", "", network, Verdict::kAdmit, swept};
}
Step Lift(const std::string& network) { return {Step::kLift, "", "", network, Verdict::kAdmit, {}}; }
Step Clear() { return {Step::kClear, "", "", "", Verdict::kAdmit, {}}; }
Step Check(const std::string& client, const std::string& name, const std::string& network, Verdict expected) {
    return {Step::kCheck, client, name, network, expected, {}};
}

struct Case {
    const char* what;
    std::vector<Step> steps;
};

class RemovalBarsTest : public ::testing::TestWithParam<Case> {};

TEST_P(RemovalBarsTest, KeepsOutWhomTheTeacherRemoved) {
    SCOPED_TRACE(GetParam().what);
    RemovalBars bars;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        ++index;
        switch (step.kind) {
        case Step::kAdmit: bars.Admitted(step.clientId, step.network); break;
        case Step::kRemove: bars.Remove(step.clientId, step.name); break;
        case Step::kBar: bars.BarNetwork(step.network, step.swept); break;
        case Step::kLift: bars.LiftNetwork(step.network); break;
        case Step::kClear: bars.Clear(); break;
        case Step::kCheck:
            EXPECT_EQ(int(bars.Check(step.clientId, step.name, step.network)), int(step.expected))
                << "step " << index << ": " << (step.clientId.empty() ? "no id" : step.clientId) << " / "
                << step.name << " from " << step.network;
            break;
        }
    }
}

const std::string kClassmate = "aaaaaaaaaaaaaaaa";
const std::string kPcId = "bbbbbbbbbbbbbbbb";
const std::string kOtherPupil = "cccccccccccccccc";

INSTANTIATE_TEST_SUITE_P(
    Lessons, RemovalBarsTest,
    ::testing::Values(
        Case{"one member removed is known by its id, or by its name without one; never by its address",
             {Admit(kClassmate, kRouter), Admit(kPcId, kRouter),
              Remove(kPcId, "小明"),
              Remove("", "play1"),
              Check(kPcId, "新名字", kOther, Verdict::kRemoved),
              Check(kClassmate, "小明", kRouter, Verdict::kAdmit),  // another 小明, its own id
              Check("", "play1", kOther, Verdict::kRemoved),
              Check("", "play2", kRouter, Verdict::kAdmit)}},
        Case{"a network removed at once: its newcomers stay out, its earlier members with their id come back",
             {Admit(kClassmate, kRouter), Admit(kPcId, kRouter), Admit(kOtherPupil, kOther),
              Bar(kRouter, {kPcId, "", ""}),
              // Whatever that PC makes up afresh: a new name without an id, a new id.
              Check("", "play31", kRouter, Verdict::kNetworkBarred),
              Check("dddddddddddddddd", "play32", kRouter, Verdict::kNetworkBarred),
              // One swept out with it, under any name, from anywhere.
              Check(kPcId, "play1", kRouter, Verdict::kRemoved),
              Check(kPcId, "play1", kOther, Verdict::kRemoved),
              // The classmate admitted from that router before, not there at the sweep.
              Check(kClassmate, "学生1", kRouter, Verdict::kAdmit),
              // An id admitted from elsewhere is no pass into the barred network.
              Check(kOtherPupil, "王伟", kRouter, Verdict::kNetworkBarred),
              // Other networks are untouched, and the names swept out are no bar there.
              Check("", "play31", kOther, Verdict::kAdmit),
              Check(kOtherPupil, "王伟", kOther, Verdict::kAdmit)}},
        Case{"lifting the bar lets the newcomers and the swept members back, and nothing else",
             {Admit(kPcId, kRouter), Remove(kOtherPupil, "王伟"),
              Bar(kRouter, {kPcId}),
              Lift(kRouter),
              Check("", "play31", kRouter, Verdict::kAdmit),
              Check(kPcId, "play1", kRouter, Verdict::kAdmit),
              Check(kOtherPupil, "王伟", kOther, Verdict::kRemoved)}},
        Case{"letting everyone back lifts every bar",
             {Remove(kOtherPupil, "王伟"),
              Bar(kRouter, {kPcId}),
              Bar(kPrefix, {}),
              Clear(),
              Check("", "x", kRouter, Verdict::kAdmit),
              Check("", "x", kPrefix, Verdict::kAdmit),
              Check(kPcId, "x", kRouter, Verdict::kAdmit),
              Check(kOtherPupil, "王伟", kOther, Verdict::kAdmit)}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

TEST(RemovalBars, CountsAndListsWhatIsKeptOut) {
    RemovalBars bars;
    bars.Remove(kOtherPupil, "王伟");
    bars.BarNetwork(kRouter, {kPcId, "", ""});
    bars.BarNetwork(kPrefix, {});
    EXPECT_EQ(bars.RemovedCount(), 4);
    EXPECT_EQ(bars.BarredNetworks(), (std::vector<std::string>{kRouter, kPrefix}));
    bars.LiftNetwork(kRouter);
    bars.LiftNetwork(kRouter);  // twice: nothing more
    EXPECT_EQ(bars.RemovedCount(), 1);
    EXPECT_EQ(bars.BarredNetworks(), (std::vector<std::string>{kPrefix}));
}

TEST(RemovalBars, RemembersAdmissionsWithinItsBoundOldestForgottenFirst) {
    // Admissions are anyone's to make: what is remembered of them stays bounded, and the
    // class admitted last is the one that still gets back.
    RemovalBars bars;
    const auto id = [](size_t i) { return "id" + std::to_string(100000 + i); };
    for (size_t i = 0; i < RemovalBars::kKnownLimit + 10; ++i) bars.Admitted(id(i), kRouter);
    bars.BarNetwork(kRouter, {});
    EXPECT_EQ(bars.Check(id(0), "a", kRouter), Verdict::kNetworkBarred);
    EXPECT_EQ(bars.Check(id(9), "a", kRouter), Verdict::kNetworkBarred);
    EXPECT_EQ(bars.Check(id(10), "a", kRouter), Verdict::kAdmit);
    EXPECT_EQ(bars.Check(id(RemovalBars::kKnownLimit + 9), "a", kRouter), Verdict::kAdmit);
}

}  // namespace
