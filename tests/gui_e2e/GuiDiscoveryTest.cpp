// The shares a pupil finds, on a LAN where any PC may announce shares: a pupil's
// QJScreenShare on a desktop in one network namespace, and in the other an Avahi
// daemon announcing what the test writes as static service files (a teacher's share,
// a rogue PC's share under the same name, class shares) and a flood of 5,000 shares
// sent on the wire by qj-mdns-flood. The
// pupil's program is driven and read by X input and the inspector only:
//   - same-named shares are marked "同名" and tell their addresses and PC names apart,
//     a locked share shows a lock mark (also once it is locked later), and two class
//     names that differ only in the middle read apart, at scale 1.0 and 1.5;
//   - the share-name field says its limit and refuses visibly past it;
//   - 5,000 announcements leave the home page answering clicks, list at most 200
//     shares, and the program's memory comes back once they are withdrawn;
//   - a share announced while the flood filled the list, and one announced right after
//     it, are listed within 10 s of its withdrawal by the program that ran through it;
//   - 900 announcements that live for an hour and are never withdrawn, from a PC that
//     answers nothing on their ports, do not keep a teacher who starts after them off
//     the list for more than 10 s.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "BusyLoops.h"
#include "PupilLan.h"

namespace {

using guie2e::Program;
using guie2e::ResidentKb;
using guie2e::StaticServices;
using guie2e::Threads;
using guie2e::WaitFor;
using guie2e::Widget;

const QString kTeacherShare = QStringLiteral("王老师的数学课");
const QString kClassOne = QStringLiteral("三年级一班 数学");
const QString kClassTwo = QStringLiteral("三年级二班 数学");
const QString kDuringFlood = QStringLiteral("洪水中开始的课");
const QString kAfterFlood = QStringLiteral("洪水后开始的课");
const QString kAfterLongFlood = QStringLiteral("长洪水后开始的课");
const char kRogueHost[] = "rogue-pc.local";
const char kRogueAddress[] = "10.212.0.3";
constexpr int kFakeShares = 5000;
// How long a flooded share lives in a daemon's cache when its withdrawal is lost (the
// flood announces it again every half of that).
constexpr int kFloodTtlSeconds = 30;

std::string Artifact(const std::string& name)
{
    const std::string folder = QJ_GUI_E2E_ARTIFACTS;
    QDir().mkpath(QString::fromStdString(folder));
    return folder + "/" + name + ".png";
}

using Clock = std::chrono::steady_clock;
long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class GuiDiscoveryTest : public guie2e::PupilLanSuite<::testing::Test> {
protected:
    static void SetUpTestSuite()
    {
        if (!StartLan())
            return;
        StaticServices& services = W().services;
        services.AddHost(kRogueHost, kRogueAddress);
        // The teacher's share on the teacher's PC, and a rogue PC's under the same name
        // with the rename suffix that a name clash gives.
        services.Add("teacher", kTeacherShare, 9501);
        services.Add("rogue", kTeacherShare, 9502, false, " (2)", kRogueHost);
        services.Add("class1", kClassOne, 9503, true);
        services.Add("class2", kClassTwo, 9504, false);
        if (!services.Reload())
            Fail("the announcements were not published");
        // Behind each share a host that answers, as on a real LAN: the teacher's PC for
        // the teacher's, the class shares and those started later, and the rogue PC.
        const std::string teacherPc = W().nodes.A().address;
        for (int port : {9501, 9503, 9504, 9505, 9506, 9507})
            if (!services.Serve(teacherPc, port))
                Fail("no host behind the shares on port " + std::to_string(port));
        if (!services.Serve(kRogueAddress, 9502))
            Fail("no rogue PC");
    }

    // The pupil's program at a scale of Qt's, fresh.
    static bool StartPupil(const char* scale)
    {
        return W().StartPupil("meeting.user.name=Bob\ntip.discovery=0\nshare.name=Bob\n", {{"QT_SCALE_FACTOR", scale}});
    }

    // The visible share entries, each with what its name label shows.
    struct Entry {
        Widget button;
        QString label;
        bool sameName = false;
        bool locked = false;
    };
    static std::vector<Entry> Entries()
    {
        std::vector<Entry> entries;
        const std::vector<Widget> labels = W().pupil.Widgets("label_adminName");
        const std::vector<Widget> same = W().pupil.Widgets("label_same_name");
        const std::vector<Widget> locks = W().pupil.Widgets("label_lock");
        auto inside = [](const Widget& mark, const Widget& button) {
            return mark.cx() >= button.x && mark.cx() < button.x + button.w && mark.cy() >= button.y &&
                   mark.cy() < button.y + button.h;
        };
        for (const Widget& button : W().pupil.Widgets("ItemButton")) {
            Entry entry;
            entry.button = button;
            for (const Widget& l : labels)
                if (inside(l, button))
                    entry.label = l.shown;
            for (const Widget& m : same)
                entry.sameName = entry.sameName || inside(m, button);
            for (const Widget& m : locks)
                entry.locked = entry.locked || inside(m, button);
            entries.push_back(entry);
        }
        return entries;
    }
    static const Entry* Find(const std::vector<Entry>& entries, const QString& name, const QString& tipPart = {})
    {
        for (const Entry& e : entries)
            if (QString(e.button.toolTipShown).remove(QChar(0x200B)).section(QLatin1Char('\n'), 0, 0) == name &&
                e.button.toolTipShown.contains(tipPart))
                return &e;
        return nullptr;
    }
    // Distinct pixels between two equally sized parts of a picture.
    static int Differing(const QImage& shot, const Widget& a, const Widget& b)
    {
        const QImage one = shot.copy(a.x, a.y, a.w, a.h), two = shot.copy(b.x, b.y, a.w, a.h);
        int differing = 0;
        for (int y = 0; y < one.height(); ++y)
            for (int x = 0; x < one.width(); ++x)
                differing += one.pixel(x, y) != two.pixel(x, y);
        return differing;
    }
};

// What tells the shares apart, as the pupil sees them at Qt's scale 1.0 and 1.5 on a
// desktop without a compositing manager.
TEST_F(GuiDiscoveryTest, SameNamesLocksAndClassNamesAreToldApart)
{
    for (const char* scale : {"1", "1.5"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        ASSERT_TRUE(StartPupil(scale)) << "the pupil's program did not start";
        std::vector<Entry> entries;
        const Entry *teacher = nullptr, *rogue = nullptr, *one = nullptr, *two = nullptr;
        // All four listed, each entry with its name on its label.
        const bool listed = WaitFor(
            [&] {
                entries = Entries();
                teacher = Find(entries, kTeacherShare, QStringLiteral("地址：10.212.0.1"));
                rogue = Find(entries, kTeacherShare, QStringLiteral("地址：") + kRogueAddress);
                one = Find(entries, kClassOne);
                two = Find(entries, kClassTwo);
                return entries.size() == 4 && teacher && rogue && one && two &&
                       std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.label.isEmpty(); });
            },
            30000);
        ASSERT_TRUE(listed) << "entries listed: " << entries.size();
        ASSERT_NE(teacher, nullptr) << "no entry tells the teacher's address";
        ASSERT_NE(rogue, nullptr) << "no entry tells the rogue's address";
        EXPECT_TRUE(teacher->sameName && rogue->sameName) << "same names are not marked";
        EXPECT_TRUE(rogue->button.toolTipShown.contains(QStringLiteral("电脑：rogue-pc")))
            << rogue->button.toolTipShown.toStdString();
        EXPECT_TRUE(teacher->button.toolTipShown.contains(QStringLiteral("电脑：qjgui-a-")))
            << teacher->button.toolTipShown.toStdString();


        EXPECT_TRUE(one->locked) << "the locked share shows no lock mark";
        EXPECT_FALSE(two->locked || teacher->locked || rogue->locked);
        EXPECT_FALSE(one->sameName || two->sameName);
        // The whole name over two lines, nothing cut.
        EXPECT_EQ(QString(one->label).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                  QString(kClassOne).remove(QLatin1Char(' ')))
            << one->label.toStdString();
        EXPECT_EQ(QString(two->label).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                  QString(kClassTwo).remove(QLatin1Char(' ')))
            << two->label.toStdString();
        // And on the screen the two entries' names differ.
        const QImage shot = W().desktop.Screenshot();
        ASSERT_FALSE(shot.isNull());
        const Widget labelOne = [&] {
            for (const Widget& l : W().pupil.Widgets("label_adminName"))
                if (l.shown == one->label)
                    return l;
            return Widget();
        }();
        const Widget labelTwo = [&] {
            for (const Widget& l : W().pupil.Widgets("label_adminName"))
                if (l.shown == two->label)
                    return l;
            return Widget();
        }();
        ASSERT_GT(labelOne.w, 0);
        EXPECT_GT(Differing(shot, labelOne, labelTwo), 20) << "the two class names look the same on the screen";
        shot.save(QString::fromStdString(Artifact(std::string("discovery-home-x") + scale)));
        const Widget area = [&] {
            Widget join;
            W().pupil.WaitWidget("widget_join_share", &join, 1000);
            return join;
        }();
        if (area.w > 0)
            shot.copy(area.x, area.y, area.w, area.h)
                .save(QString::fromStdString(Artifact(std::string("discovery-list-x") + scale)));
    }

    // Locked later: the mark follows the host's announcement without a new search.
    W().services.Add("class2", kClassTwo, 9504, true);
    ASSERT_TRUE(W().services.Reload());
    std::vector<Entry> entries;
    EXPECT_TRUE(WaitFor(
        [&] {
            entries = Entries();
            const Entry* two = Find(entries, kClassTwo);
            return two && two->locked;
        },
        15000))
        << "the lock mark did not follow the share's lock";
    W().services.Add("class2", kClassTwo, 9504, false);
    ASSERT_TRUE(W().services.Reload());
}

TEST_F(GuiDiscoveryTest, TheShareNameFieldSaysItsLimitAndRefusesPastIt)
{
    if (!W().pupil.Running()) {
        ASSERT_TRUE(StartPupil("1.5"));
    }
    Program& pupil = W().pupil;
    Widget edit, count;
    ASSERT_TRUE(pupil.Inspector().WaitSettled("lineEdit_create_share", &edit, 10000));
    ASSERT_TRUE(pupil.WaitWidget("label_name_count", &count, 5000));
    EXPECT_EQ(count.shown, QStringLiteral("3/15"));
    ASSERT_TRUE(W().desktop.Click(edit.cx(), edit.cy()) && W().desktop.Key("ctrl+a") &&
                W().desktop.Key("BackSpace"));
    Widget cleared;
    ASSERT_TRUE(pupil.WaitWidget("lineEdit_create_share", &cleared, 5000,
                                 [](const Widget& e) { return e.text.isEmpty(); }));
    // Empty, the field itself names the limit.
    W().desktop.Screenshot(cleared.window).save(QString::fromStdString(Artifact("share-name-empty")));

    ASSERT_TRUE(W().desktop.Type("abcdefghijklmnopqrst"));
    Widget typed, tip;
    ASSERT_TRUE(pupil.WaitWidget("lineEdit_create_share", &typed, 5000,
                                 [](const Widget& e) { return e.text.size() == 15; }));
    EXPECT_EQ(typed.text, QStringLiteral("abcdefghijklmno"));
    EXPECT_TRUE(pupil.WaitWidget("label_name_count", &count, 2000,
                                 [](const Widget& c) { return c.shown == QLatin1String("15/15"); }));
    EXPECT_TRUE(pupil.WaitWidget("qtooltip_label", &tip, 3000,
                                 [](const Widget& t) { return t.shown == QStringLiteral("共享名最多15个字"); }))
        << "the refusal is not said";
    W().desktop.Screenshot().save(QString::fromStdString(Artifact("share-name-refused")));
    ASSERT_TRUE(W().desktop.Key("ctrl+a") && W().desktop.Type("Bob"));
}

// A flood of announcements from one PC: the pupil's home page keeps answering, the list
// stays bounded, and what the flood cost goes once it is withdrawn.
TEST_F(GuiDiscoveryTest, FiveThousandAnnouncementsLeaveThePageResponsive)
{
    if (!W().pupil.Running()) {
        ASSERT_TRUE(StartPupil("1"));
    }
    Program& pupil = W().pupil;
    std::vector<Entry> entries;
    ASSERT_TRUE(WaitFor([&] { return (entries = Entries()).size() == 4; }, 30000));

    // A click the page answers with a window: "手动输入" opens the address dialog.
    auto clickAnswer = [&]() -> long {
        Widget button;
        if (!pupil.Inspector().WaitSettled("pushButton_manual_input", &button, 10000))
            return -1;
        if (!W().desktop.Click(button.cx(), button.cy()))
            return -1;
        const auto clicked = Clock::now();
        Widget dialog;
        const bool shown = pupil.WaitWidget("InputIPDialog", &dialog, 20000);
        const long ms = MsSince(clicked);
        W().desktop.Key("Escape");
        WaitFor([&] { return !pupil.Visible("InputIPDialog"); }, 10000);
        return shown ? ms : -1;
    };
    std::vector<long> calm;
    for (int i = 0; i < 3; ++i)
        calm.push_back(clickAnswer());
    std::sort(calm.begin(), calm.end());
    ASSERT_GE(calm.front(), 0) << "the address dialog did not open";

    // What the program holds with its four shares listed, once it no longer changes.
    long startKb = ResidentKb(pupil.Pid());
    int steady = 0;
    WaitFor(
        [&] {
            const long now = ResidentKb(pupil.Pid());
            steady = std::abs(now - startKb) < 256 ? steady + 1 : 0;
            startKb = now;
            return steady >= 30;
        },
        20000);
    const int startThreads = Threads(pupil.Pid());
    ASSERT_GT(startKb, 0);

    // The flood: a PC announces 5,000 shares at once, on the wire.
    guie2e::TestProcess flood;
    ASSERT_TRUE(flood.Start(W().nodes.A().Enter({std::string(QJ_TESTS_BIN_DIR) + "/qj-mdns-flood",
                                                 W().nodes.A().address, std::to_string(kFakeShares),
                                                 std::to_string(kFloodTtlSeconds)})));
    const auto floodStart = Clock::now();
    std::string said;
    ASSERT_TRUE(flood.ReadLine(said, 60000) && said == "announced") << said;

    // While the announcements pour in: the page answers, its threads stay few.
    std::vector<long> flooded;
    qjtest::Pacer sampling(std::chrono::milliseconds(100));
    long worstPing = 0;
    int mostThreads = startThreads;
    size_t mostRows = 0;
    while (MsSince(floodStart) < 40000 || flooded.size() < 5) {
        const auto asked = Clock::now();
        const size_t rows = pupil.Rows("listWidget").size();
        worstPing = std::max(worstPing, MsSince(asked));
        mostRows = std::max(mostRows, rows);
        mostThreads = std::max(mostThreads, Threads(pupil.Pid()));
        if (MsSince(floodStart) > 5000 * long(flooded.size() + 1))
            flooded.push_back(clickAnswer());
        if (MsSince(floodStart) > 120000)
            break;
        sampling.Next();
    }
    std::sort(flooded.begin(), flooded.end());
    const long calmMedian = calm[calm.size() / 2];
    const long floodedMedian = flooded[flooded.size() / 2];
    const long peakKb = ResidentKb(pupil.Pid());
    std::printf("clicks answered: calm %ld ms (median), flooded %ld ms (median), %ld ms (worst); "
                "worst inspector answer %ld ms; rows %zu; threads %d -> %d; memory %ld -> %ld kB\n",
                calmMedian, floodedMedian, flooded.back(), worstPing, mostRows, startThreads, mostThreads, startKb,
                peakKb);
    EXPECT_GE(flooded.front(), 0) << "a click went unanswered";
    // 200 ms as a user feels it; a machine whose every core is busy may take longer for
    // the dialog even without announcements, so the calm answer sets the bound there.
    const long bound = std::max<long>(200, 2 * calmMedian) * qjtest::kSanitizerTimeScale;
    EXPECT_LE(floodedMedian, bound) << "the page answers clicks slowly under the announcements";
    EXPECT_LE(mostRows, 50u) << "more than 200 shares listed";
    EXPECT_LE(mostThreads, startThreads + 50) << "a thread per announcement";

    // Withdrawn (and whatever a lost packet left behind outlives its time to live by
    // no more than that): the list is back to the four, and so is the memory.
    ASSERT_TRUE(flood.WriteLine("withdraw") && flood.ReadLine(said, 60000) && said == "withdrawn") << said;
    EXPECT_TRUE(WaitFor([&] { return (entries = Entries()).size() == 4 && pupil.Rows("listWidget").size() == 1; },
                        (kFloodTtlSeconds + 30) * 1000))
        << "entries left: " << entries.size();
    long endKb = 0;
    // Freed memory reaches the system as the allocator gives it back: give it a little while.
    WaitFor([&] { return (endKb = ResidentKb(pupil.Pid())) <= startKb * 11 / 10; }, 30000);
    std::printf("memory after withdrawal: %ld kB (start %ld kB); threads %d\n", endKb, startKb,
                Threads(pupil.Pid()));

    if (qjtest::kResidentSizeTellsLeaks) {
        EXPECT_LE(endKb, startKb * 11 / 10) << "memory did not come back after the announcements stopped";
    }
    // Lookups of shares the daemon still knew of end with them.
    EXPECT_TRUE(WaitFor([&] { return Threads(pupil.Pid()) <= startThreads + 2; }, (kFloodTtlSeconds + 30) * 1000))
        << "threads left: " << Threads(pupil.Pid()) << " (" << startThreads << " before)";
}

// A teacher who starts while a flood fills the pupil's list, and one who starts as it is
// withdrawn: the program that ran through the flood lists both within 10 s of the
// withdrawal, with no restart - also while the daemon still reports hundreds of the
// flood's names that nothing answers for.
TEST_F(GuiDiscoveryTest, SharesAnnouncedDuringAndAfterAFloodAreListedOnceItIsWithdrawn)
{
    if (!W().pupil.Running()) {
        ASSERT_TRUE(StartPupil("1"));
    }
    std::vector<Entry> entries;
    ASSERT_TRUE(WaitFor([&] { return (entries = Entries()).size() == 4; }, (kFloodTtlSeconds + 30) * 1000))
        << "entries before the flood: " << entries.size();

    guie2e::TestProcess flood;
    ASSERT_TRUE(flood.Start(W().nodes.A().Enter({std::string(QJ_TESTS_BIN_DIR) + "/qj-mdns-flood",
                                                 W().nodes.A().address, std::to_string(kFakeShares),
                                                 std::to_string(kFloodTtlSeconds)})));
    std::string said;
    ASSERT_TRUE(flood.ReadLine(said, 60000) && said == "announced") << said;
    // Announced while the list is full: its announcement goes out, and is turned away.
    W().services.Add("during", kDuringFlood, 9505);
    ASSERT_TRUE(W().services.Reload());
    ASSERT_TRUE(W().services.WaitEstablished("during", 20000)) << "the share was not announced during the flood";

    ASSERT_TRUE(flood.WriteLine("withdraw") && flood.ReadLine(said, 60000) && said == "withdrawn") << said;
    const auto withdrawn = Clock::now();
    W().services.Add("after", kAfterFlood, 9506);
    ASSERT_TRUE(W().services.Reload());
    long duringMs = -1, afterMs = -1;
    WaitFor(
        [&] {
            entries = Entries();
            if (duringMs < 0 && Find(entries, kDuringFlood))
                duringMs = MsSince(withdrawn);
            if (afterMs < 0 && Find(entries, kAfterFlood))
                afterMs = MsSince(withdrawn);
            return duringMs >= 0 && afterMs >= 0;
        },
        (kFloodTtlSeconds + 30) * 1000);
    std::printf("listed after the withdrawal: the share announced during the flood %ld ms, the one announced "
                "after it %ld ms\n",
                duringMs, afterMs);
    const long bound = 10000L * qjtest::kSanitizerTimeScale;
    EXPECT_GE(duringMs, 0) << "the share announced during the flood was never listed";
    EXPECT_LE(duringMs, bound);
    EXPECT_GE(afterMs, 0) << "the share announced after the flood was never listed";
    EXPECT_LE(afterMs, bound);
    W().desktop.Screenshot().save(QString::fromStdString(Artifact("discovery-after-flood")));

    W().services.Remove("during");
    W().services.Remove("after");
    ASSERT_TRUE(W().services.Reload());
    EXPECT_TRUE(WaitFor([&] { return (entries = Entries()).size() == 4; }, (kFloodTtlSeconds + 30) * 1000));
}

// 900 shares announced to live for an hour, never withdrawn, whose host answers nothing
// (a PC that announced them and went): the list fills with them, and a teacher who starts
// after them is listed within 10 s all the same by the program that ran through it, with
// every core busy from the flood on.
TEST_F(GuiDiscoveryTest, ATeacherWhoStartsAfterALongLivedFloodIsListed)
{
    if (!W().pupil.Running()) {
        ASSERT_TRUE(StartPupil("1"));
    }
    Program& pupil = W().pupil;
    std::vector<Entry> entries;
    ASSERT_TRUE(WaitFor([&] { return (entries = Entries()).size() == 4; }, (kFloodTtlSeconds + 30) * 1000))
        << "entries before the flood: " << entries.size();

    // Every core wanted twice over (the daemons, the programs and these) from the flood
    // until the teacher is listed.
    auto busy = std::make_unique<qjtest::BusyLoops>(qjtest::BusyLoops::Cores());
    guie2e::TestProcess flood;
    ASSERT_TRUE(flood.Start(W().nodes.A().Enter({std::string(QJ_TESTS_BIN_DIR) + "/qj-mdns-flood",
                                                 W().nodes.A().address, "900", "3600"})));
    std::string said;
    ASSERT_TRUE(flood.ReadLine(said, 60000) && said == "announced") << said;
    // The flood reaches the list (four shares a row).
    ASSERT_TRUE(WaitFor([&] { return pupil.Rows("listWidget").size() >= 25; }, 30000))
        << pupil.Rows("listWidget").size() << " rows";

    W().services.Add("late", kAfterLongFlood, 9507);
    ASSERT_TRUE(W().services.Reload());
    const auto announced = Clock::now();
    long listedMs = -1;
    WaitFor(
        [&] {
            if (Find(Entries(), kAfterLongFlood))
                listedMs = MsSince(announced);
            return listedMs >= 0;
        },
        60000);
    busy.reset();
    std::printf("the teacher who started after 900 long-lived announcements was listed after %ld ms (%zu rows)\n",
                listedMs, pupil.Rows("listWidget").size());
    EXPECT_GE(listedMs, 0) << "never listed";
    EXPECT_LE(listedMs, 10000L * qjtest::kSanitizerTimeScale);
    W().desktop.Screenshot().save(QString::fromStdString(Artifact("discovery-after-long-flood")));

    ASSERT_TRUE(flood.WriteLine("withdraw") && flood.ReadLine(said, 60000) && said == "withdrawn") << said;
    W().services.Remove("late");
    ASSERT_TRUE(W().services.Reload());
    EXPECT_TRUE(WaitFor([&] { return (entries = Entries()).size() == 4; }, (kFloodTtlSeconds + 30) * 1000))
        << "entries left: " << entries.size();
}

}  // namespace
