// Texts another PC chooses, shown by a pupil's real QJScreenShare: a share's name as
// announced on the LAN, the share's title, a member's name and a file's name from the
// host, and a question's id. Each text of the table spells markup (a 20000x20000
// picture, a link, bold) or runs to 100 kB. The pupil's program runs on a desktop in
// one network namespace; in the other, Avahi announces the share and a scripted host
// (qj-scripted-host) serves it. The test drives the program by X input and reads the
// widgets through the inspector and the screen through screenshots:
//   - every place shows the text's characters, bounded, never what they would mark up
//     (also on the screen: the ink of a label is as wide as its characters' text);
//   - a tool-tip (hovered with the pointer) shows them the same way;
//   - the program's memory stays within 50 MB of what it held before the text came.
#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "PupilLan.h"
#include "ScriptedHost.h"

namespace {

using guie2e::Program;
using guie2e::ResidentKb;
using guie2e::TestProcess;
using guie2e::WaitFor;
using guie2e::Widget;

// The bounds the program keeps to (names and titles; a question id).
constexpr int kNameChars = 64;
constexpr int kQuestionIdBytes = 64;
constexpr long kMemoryBoundKb = 50 * 1024;

struct PeerCase {
    const char* label;
    QString text;
};

const QString kHugeImage = QStringLiteral("<img src=x width=20000 height=20000>");

std::vector<PeerCase> Cases()
{
    QString long100k;
    while (long100k.size() < 100 * 1024)
        long100k += kHugeImage + QStringLiteral("<b>课</b>");
    return {{"image", kHugeImage},
            {"link", QStringLiteral("<a href=\"http://example.invalid/\">点我</a>")},
            {"bold", QStringLiteral("<b>粗体</b>课")},
            {"100kB", long100k}};
}

// What the program shows of a text it bounds: the first kNameChars characters.
QString Bounded(const QString& text) { return text.left(kNameChars); }

// The horizontal extent, in pixels, of what stands out from the background (its most
// common colour) in a widget's part of a screenshot.
int InkWidth(const QImage& shot, const Widget& w)
{
    const QImage part = shot.copy(w.x, w.y, w.w, w.h);
    QHash<QRgb, int> counts;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            ++counts[part.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    int left = part.width(), right = -1;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) {
            const QRgb p = part.pixel(x, y);
            const int distance = std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                                 std::abs(qBlue(p) - qBlue(background));
            if (distance > 120) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    return right < 0 ? 0 : right - left + 1;
}

class GuiPeerTextTest : public guie2e::PupilLanSuite<::testing::TestWithParam<PeerCase>> {
protected:
    static void SetUpTestSuite()
    {
        if (StartLan() && !W().StartPupil("meeting.user.name=Bob\ntip.discovery=0\nQJScreen.save.path=" +
                                          W().nodes.B().folder + "\n"))
            Fail("the pupil's program did not start");
    }

    // The tool-tip that hovering widget shows, as its characters (breaks allowed in long
    // runs taken out); the highest memory seen while it shows goes to *peakKb.
    static QString HoverTip(const Widget& widget, long* peakKb)
    {
        Widget tip;
        bool shown = false;
        // Qt shows a tip only in the active window, and the main window is at times left
        // inactive when the name dialog over it closes on joining: a user then clicks the
        // window (its title bar, where a click does nothing else).
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            if (attempt > 0) {
                std::printf("no tool-tip over %s; windows: %s\n", widget.name.toStdString().c_str(),
                            QJsonDocument(Pupil().Inspector().Ask("windows")).toJson(QJsonDocument::Compact).constData());
                for (const Widget& window : Pupil().Windows())
                    if (window.window == widget.window)
                        W().desktop.Click(window.x + 12, window.y + 12);
            }
            // Away first, so that the tip is shown anew for this widget.
            W().desktop.Move(5, 5);
            WaitFor([] { return !Pupil().Visible("qtooltip_label"); }, 5000);
            W().desktop.Move(widget.cx(), widget.cy());
            shown = Pupil().WaitWidget("qtooltip_label", &tip, 5000);
        }
        *peakKb = std::max(*peakKb, ResidentKb(Pupil().Pid()));
        // Hovered a while, as a user reads it.
        qjtest::Pacer sampling(std::chrono::milliseconds(100));
        for (int i = 0; i < 10; ++i) {
            sampling.Next();
            *peakKb = std::max(*peakKb, ResidentKb(Pupil().Pid()));
        }
        return shown ? tip.shown.remove(QChar(0x200B)) : QStringLiteral("(no tool-tip)");
    }

    // On the screen, a label's text is as wide as its characters (not as what markup in
    // them would lay out).
    static void ExpectInkOfCharacters(const Widget& label, const char* what)
    {
        const QImage shot = W().desktop.Screenshot();
        ASSERT_FALSE(shot.isNull());
        const int expected = std::min(label.advance, label.w);
        const int ink = InkWidth(shot, label);
        EXPECT_NEAR(ink, expected, std::max(8, expected / 8))
            << what << ": " << ink << " px of ink for \"" << label.shown.toStdString() << "\"";
    }

    static std::string WriteMessage(const std::string& name, int type, const QJsonObject& payload)
    {
        const std::string path = W().nodes.A().folder + "/" + name + ".json";
        std::ofstream(path) << viewertest::ScriptedHost::Message(type, payload).toStdString();
        return path;
    }
};

TEST_P(GuiPeerTextTest, ShowsTheCharactersEverywhere)
{
    const PeerCase& c = GetParam();
    guie2e::PupilLan& w = W();
    Program& pupil = Pupil();
    static int round = 0;
    const int port = 9511 + round++;
    const std::string tag = std::string(c.label);
    // The share of the case before has left the list, so that this case's entry does not
    // move from under the pointer.
    ASSERT_TRUE(WaitFor([&] { return pupil.Widgets("ItemButton").empty(); }, 30000)) << "a share is still listed";

    // The share as announced: its name is as much of the text as a DNS-SD name holds.
    QByteArray nameBytes = c.text.toUtf8().left(45);
    while (!nameBytes.isEmpty() && QString::fromUtf8(nameBytes).toUtf8() != nameBytes)
        nameBytes.chop(1);
    const QString shareName = QString::fromUtf8(nameBytes);
    const std::string titleFile = w.nodes.A().folder + "/title-" + tag;
    std::ofstream(titleFile) << c.text.toStdString();
    TestProcess host;
    ASSERT_TRUE(host.Start(w.nodes.A().Enter({std::string(QJ_TESTS_BIN_DIR) + "/qj-scripted-host",
                                              w.nodes.A().address, std::to_string(port), titleFile})));
    std::string line;
    ASSERT_TRUE(host.ReadLine(line, 10000) && line == "listening") << line;
    w.services.Add("share-" + tag, shareName, port);
    ASSERT_TRUE(w.services.Reload());

    // The list entry: its label and tool-tip show the characters.
    Widget entry;
    ASSERT_TRUE(pupil.Inspector().WaitSettled("ItemButton", &entry, 30000, [&](const Widget& b) {
        return QString(b.toolTipShown).remove(QChar(0x200B)).section(QLatin1Char('\n'), 0, 0) == shareName;
    })) << "the share is not listed under its name";
    Widget entryLabel;
    ASSERT_TRUE(pupil.WaitWidget("label_adminName", &entryLabel, 5000, [&](const Widget& l) {
        return l.cx() >= entry.x && l.cx() < entry.x + entry.w && l.cy() >= entry.y && l.cy() < entry.y + entry.h;
    }));
    // Over two lines (blanks at the break left out), cut with an ellipsis at most.
    QString listed = QString(entryLabel.shown).remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
    if (listed.endsWith(QChar(0x2026)))
        listed.chop(1);
    EXPECT_TRUE(!listed.isEmpty() && QString(shareName).remove(QLatin1Char(' ')).startsWith(listed))
        << "listed as \"" << entryLabel.shown.toStdString() << "\"";
    const long listedKb = ResidentKb(pupil.Pid());
    long peakListedKb = listedKb;
    EXPECT_EQ(HoverTip(entry, &peakListedKb).section(QLatin1Char('\n'), 0, 0), shareName);

    // Joined: the title strip's tool-tip.
    ASSERT_TRUE(w.desktop.Click(entry.cx(), entry.cy()));
    Widget ok;
    ASSERT_TRUE(pupil.Inspector().WaitSettled("pushButton_ok", &ok, 10000,
                                              [](const Widget& b) { return b.windowClass == "InputNameDialog"; }));
    ASSERT_TRUE(w.desktop.Click(ok.cx(), ok.cy()));
    ASSERT_TRUE(host.WaitForPrefix("joined ", line, 20000)) << "the pupil did not join";
    Widget strip;
    ASSERT_TRUE(pupil.Inspector().WaitSettled("widget_meeting_name", &strip, 20000,
                                              [](const Widget& s) { return !s.toolTip.isEmpty(); }))
        << "no title on the session page";
    EXPECT_EQ(QString(strip.toolTipShown).remove(QChar(0x200B)), Bounded(c.text));
    // What the session itself costs is not the texts'.
    const long joinedKb = ResidentKb(pupil.Pid());
    long peakKb = joinedKb;
    EXPECT_EQ(HoverTip(strip, &peakKb), Bounded(c.text));

    // A member named by the text.
    const std::string users = WriteMessage(
        "users-" + tag, 2, QJsonObject{{"list", QJsonArray{c.text, QStringLiteral("Ann")}}, {"mobile", QJsonArray{false, false}}});
    ASSERT_TRUE(host.WriteLine("send " + users));
    QString member;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const Widget& row : pupil.Rows("listView"))
                if (row.text != QStringLiteral("主持人") && row.text != QStringLiteral("我") &&
                    row.text != QLatin1String("Ann"))
                    member = row.text;
            return !member.isEmpty();
        },
        10000));
    EXPECT_EQ(member, Bounded(c.text));
    peakKb = std::max(peakKb, ResidentKb(pupil.Pid()));

    // A file of that name: nothing serves it, so it fails, and its name stays shown.
    const std::string file = WriteMessage(
        "file-" + tag, 3,
        // The share's key is pinned, so the offer names its file's digest.
        QJsonObject{{"port", port + 100},
                    {"id", QStringLiteral("f1")},
                    {"name", c.text},
                    {"sha256", QString(64, QLatin1Char('a'))}});
    ASSERT_TRUE(host.WriteLine("send " + file));
    Widget fileLabel;
    ASSERT_TRUE(pupil.Inspector().WaitSettled("label_text", &fileLabel, 15000, [](const Widget& l) {
        return l.windowClass == "ReceiveFileProgressDialog";
    })) << "no receive window";
    // The name as it is saved (the last part of a path, at most 255 characters), shown
    // whole or with an ellipsis: in any case pieces of the text's own characters.
    const QString prefix = QStringLiteral("接收文件：");
    auto ofTheText = [&](const QString& shown) {
        if (!shown.startsWith(prefix))
            return false;
        for (const QString& piece : shown.mid(prefix.size()).split(QChar(0x2026)))
            if (!c.text.left(255).contains(piece))
                return false;
        return true;
    };
    EXPECT_TRUE(ofTheText(fileLabel.shown)) << "shown as \"" << fileLabel.shown.toStdString() << "\"";
    ExpectInkOfCharacters(fileLabel, "the file's name");
    if (!fileLabel.toolTip.isEmpty()) {
        const QString tip = HoverTip(fileLabel, &peakKb);
        EXPECT_TRUE(ofTheText(tip) && !tip.contains(QChar(0x2026))) << "tool-tip \"" << tip.toStdString() << "\"";
    }
    w.desktop.Screenshot(fileLabel.window)
        .save(QString::fromStdString(std::string(QJ_GUI_E2E_ARTIFACTS) + "/peer-text-file-" + tag + ".png"));
    Widget close;
    ASSERT_TRUE(pupil.Inspector().WaitSettled("pushButton_recv_close", &close, 5000));
    ASSERT_TRUE(w.desktop.Click(close.cx(), close.cy()));
    ASSERT_TRUE(WaitFor([&] { return !pupil.Visible("ReceiveFileProgressDialog"); }, 10000));

    // A question whose id is the text: an id of the host's size is asked, a longer one is
    // not taken; either way nothing of it is shown.
    const std::string question = WriteMessage(
        "question-" + tag, 4, QJsonObject{{"id", c.text}, {"answer", QString()}, {"type", 2}});
    ASSERT_TRUE(host.WriteLine("send " + question));
    if (c.text.toUtf8().size() <= kQuestionIdBytes) {
        Widget answerClose;
        EXPECT_TRUE(pupil.Inspector().WaitSettled("pushButton_answer_close", &answerClose, 10000))
            << "the question was not asked";
        if (answerClose.w > 0)
            w.desktop.Click(answerClose.cx(), answerClose.cy());
    }
    peakKb = std::max(peakKb, ResidentKb(pupil.Pid()));

    std::printf("%s: memory %ld kB listed, %ld kB at most with the entry's tool-tip; %ld kB joined, "
                "%ld kB at most while the texts were shown\n",
                c.label, listedKb, peakListedKb, joinedKb, peakKb);
    if (qjtest::kResidentSizeTellsLeaks) {
        EXPECT_LT(peakListedKb - listedKb, kMemoryBoundKb) << "the share's name cost more than 50 MB";
        EXPECT_LT(peakKb - joinedKb, kMemoryBoundKb) << "the texts cost the program more than 50 MB";
    }

    // Leave, and take the share away.
    ASSERT_TRUE(pupil.Inspector().WaitSettled("pushButton_exit_meeting", &close, 10000));
    ASSERT_TRUE(w.desktop.Click(close.cx(), close.cy()));
    ASSERT_TRUE(pupil.Inspector().WaitSettled("pushButton_ok", &ok, 10000,
                                              [](const Widget& b) { return b.windowClass == "MessageBoxDialog"; }));
    ASSERT_TRUE(w.desktop.Click(ok.cx(), ok.cy()));
    EXPECT_TRUE(WaitFor([&] { return pupil.Visible("pushButton_create_share"); }, 10000));
    host.WriteLine("quit");
    host.Wait(5000);
    w.services.Remove("share-" + tag);
    w.services.Reload();
}

INSTANTIATE_TEST_SUITE_P(Texts, GuiPeerTextTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.label); });

}  // namespace
