// Pupils in Debian's Chromium against the real host (qj-host-probe with its relay and
// file server, on loopback): the join page its port serves, joined by name on a phone-
// sized page (390x844, touch) and a PC-sized one; pictures counted in the page; the
// host's removal, lock and end shown in the program's words; a question answered on
// the page; a file offered and downloaded whole under the program's name rules; a
// browser without H.264 told so; a class behind one address joining at once, the member
// limit and a recording with browser pupils. One browser serves the whole program. Screens are
// kept in build/test-artifacts/browser.
#include <gtest/gtest.h>

#include <signal.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrowserDriver.h"
#include "FileDownloader.h"
#include "ShareIdentity.h"
#include "ProbeProcess.h"
#include "ScreenContent.h"

namespace {

using browsertest::BrowserDriver;
using browsertest::kPc;
using browsertest::kPhone;
using e2e::ProbeProcess;

std::string Program(const char* name) { return std::string(QJ_PROGRAM_DIR) + "/" + name; }

// Makes the folder on every call (an existing one is left as it is) and adds the .png extension,
// so callers pass only the bare name.
QString Artifact(const QString& name) {
    QDir().mkpath(QStringLiteral(QJ_BROWSER_ARTIFACTS));
    return QStringLiteral(QJ_BROWSER_ARTIFACTS "/") + name + ".png";
}

// One request on a connection of its own to the host's port; everything the server sent
// until it closed the connection (or timeoutMs passed).
std::string RawRequest(int port, const std::string& request, int timeoutMs = 10000) {
    // Returns an empty string when no socket can be made, which StatusOf reads as 0.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string();
    // Milliseconds become seconds and microseconds: 10000 gives {10, 0} and 1500 gives {1,
    // 500000}. The limit holds for each send and recv on its own, so the whole call can last
    // longer while the server keeps sending.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // Always loopback, so the port must be the host's on 127.0.0.1.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // When connect fails, nothing is sent or read and the reply stays empty.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        size_t sent = 0;
        // Loops because send may take only part of a large request. MSG_NOSIGNAL keeps a peer's
        // close from raising SIGPIPE in the test process. When sending stops early, whatever the
        // server already answered is still read.
        while (sent < request.size()) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        // Reads until the server closes (0) or until an error or the receive timeout (-1).
        char buffer[16384];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, size_t(n));
    }
    close(fd);
    return reply;
}

// Only an "HTTP/1.1 " reply counts: "HTTP/1.1 404 Not Found" gives atoi("404 Not Found") = 404,
// while an empty reply or another version gives 0.
int StatusOf(const std::string& reply) {
    return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

std::string Lower(std::string text) {
    // The expected header text is lower case, so the reply is lowered before searching. The cast
    // to unsigned char keeps tolower defined for UTF-8 bytes of 0x80 and above.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A steady picture rate is what the pupil sees; a few seconds of it at the host's 20/s.
constexpr int kPicturesToPlay = 40;
// 40 pictures at 20 per second is two seconds of play; the rest of the 30 s is left for joining
// and setting up the connection.
constexpr int kPlayWithinMs = 30000;

// One BrowserDriver serves every test in the suite through a static pointer. Each test starts its
// own host in host_, opens its pages under names listed in pages_, and TearDown closes those pages
// so the next test begins without them.
class JoinPageTest : public ::testing::Test {
protected:
    // Runs once for the suite. A missing browser is kept as a reason so that every test skips. A
    // driver that fails to start leaves browser_ null, and SetUp's assertion then fails each test
    // instead of skipping it.
    static void SetUpTestSuite() {
        const std::string missing = browsertest::MissingBrowser();
        if (!missing.empty()) {
            skipReason_ = new std::string(missing);
            return;
        }
        browser_ = new BrowserDriver();
        if (!browser_->Start()) {
            delete browser_;
            browser_ = nullptr;
        }
    }
    // Deleting the driver sends it "quit" when its process is still running.
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
        delete skipReason_;
        skipReason_ = nullptr;
    }

    void SetUp() override {
        if (skipReason_) GTEST_SKIP() << *skipReason_;
        // Every listed program must be an executable in QJ_PROGRAM_DIR, or the test skips before
        // it asserts anything.
        for (const char* program : {"qj-host-probe", "relaycast_win", "filehost_win"})
            if (!QFileInfo(QString::fromStdString(Program(program))).isExecutable())
                GTEST_SKIP() << program << " is not built in " << QJ_PROGRAM_DIR;
        ASSERT_NE(browser_, nullptr) << "the browser did not start";
        ASSERT_TRUE(work_.isValid());
        // Moving content, so that the share sends its full picture rate.
        content_ = std::make_unique<e2e::ScreenContent>(1280, 720, 640, 360, e2e::ScreenContent::Motion::kBusy);
        ASSERT_TRUE(content_->Start()) << "no test display";
    }

    // Only pages are closed here; the host process goes with host_ when the fixture is destroyed.
    void TearDown() override {
        if (!browser_) return;
        for (const QString& page : pages_) browser_->Close(page);
    }

    // Starts the host; its join page's address (its "started" event's web_url).
    QString StartHost(std::vector<std::string> extra = {}) {
        // The title holds markup, so that pages can be checked to show it as text and not as
        // elements.
        std::vector<std::string> argv = {Program("qj-host-probe"), "--name", "浏览器课堂 <b>七年级</b>", "--source",
                                         "rect:1280,720,640,360", "--bitrate", "800000", "--audio", "2"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!host_.Start(argv)) return QString();
        std::string port;
        // The port is kept even when no "started" event follows, since RawRequest and the rogue
        // programs use it directly.
        if (!host_.WaitLinePrefix("port=", &port, 30000)) return QString();
        port_ = std::atoi(port.c_str());
        // Empty when no "started" event comes within 5 s or when the event has no web_url.
        return host_.WaitEvent("started", 5000).value("web_url").toString();
    }

    // The page is listed before it is opened, so TearDown closes it even when the open fails; url_
    // must already be set.
    bool OpenPage(const QString& page, browsertest::PageSize size, const QString& initScript = QString()) {
        pages_.push_back(page);
        return browser_->Open(page, url_, size, initScript);
    }

    // Matches by name, so each name must be unique within a test; -1 when no matching "joined"
    // event comes in time, as toInt(-1) gives for a missing id.
    int JoinedId(const QString& name, int timeoutMs = 30000) {
        return host_
            .WaitEvent(
                [&](const QJsonObject& e) {
                    return e.value("event").toString() == "joined" && e.value("name").toString() == name;
                },
                timeoutMs)
            .value("id")
            .toInt(-1);
    }

    // The event count taken before sending lets only events after this command match, so an
    // earlier reply to the same cmd, such as a second "users", is not taken. Empty when the
    // command cannot be sent or no reply comes within 10 s.
    QJsonObject HostReply(const QJsonObject& command) {
        const size_t from = host_.Events().size();
        if (!host_.Command(command)) return {};
        const QString cmd = command.value("cmd").toString();
        return host_.WaitEvent(
            [&](const QJsonObject& e) { return e.value("event").toString() == "command" && e.value("cmd") == cmd; },
            10000, from);
    }

    // Joins a page by name and waits until the host has it and the page plays.
    int JoinAndPlay(const QString& page, const QString& name, bool tap = false) {
        // -1 on every failure. Pictures are counted from 0 because the page has just joined.
        if (!browser_->Join(page, name, tap)) return -1;
        const int id = JoinedId(name);
        if (id <= 0 || !browser_->WaitPictures(page, 0, kPicturesToPlay, kPlayWithinMs)) return -1;
        return id;
    }

    // The page's bar shows while the pupil touches or moves over the picture.
    void WakeBar(const QString& page) {
        // A pointerdown on the picture's view brings up the bar before a screenshot; the eval's
        // result is not checked.
        browser_->Eval(page, "document.querySelector('#watch-view').dispatchEvent(new PointerEvent('pointerdown'))");
    }

    static BrowserDriver* browser_;
    static std::string* skipReason_;
    QTemporaryDir work_;
    std::unique_ptr<e2e::ScreenContent> content_;
    ProbeProcess host_;
    int port_ = 0;
    QString url_;
    std::vector<QString> pages_;
};

BrowserDriver* JoinPageTest::browser_ = nullptr;
std::string* JoinPageTest::skipReason_ = nullptr;

TEST_F(JoinPageTest, PhoneAndPcJoinByNameAndPlayFillingTheirScreens) {
    url_ = StartHost();
    // With no address given, the host's join page must be on loopback at the very port it printed.
    ASSERT_EQ(url_, QStringLiteral("http://127.0.0.1:%1/").arg(port_));

    struct Pupil {
        QString page;
        browsertest::PageSize size;
        QString name;
    };
    // The PC pupil's name holds markup, to check that names stay text as well.
    const Pupil pupils[] = {{"phone", kPhone, QStringLiteral("小明")}, {"pc", kPc, QStringLiteral("李华 <i>")}};
    for (const Pupil& pupil : pupils) {
        ASSERT_TRUE(OpenPage(pupil.page, pupil.size));
        browser_->Screenshot(pupil.page, Artifact("join-" + pupil.page));
        EXPECT_EQ(browser_->Eval(pupil.page, "document.querySelector('#join').textContent").toString(),
                  QStringLiteral("加入"));
    }
    for (const Pupil& pupil : pupils) {
        // Phone pages press the join button with a tap, as kPhone enables touch.
        const int id = JoinAndPlay(pupil.page, pupil.name, pupil.size.phone);
        ASSERT_GT(id, 0) << pupil.page.toStdString() << " did not join and play";
    }
    // The host lists both with their kind; the share's title and the names stay text.
    const QJsonArray users = HostReply({{"cmd", "users"}}).value("users").toArray();
    // Exactly two users, so no other member remains from the pages' joins.
    ASSERT_EQ(users.size(), 2);
    for (const QJsonValue& user : users) EXPECT_TRUE(user.toObject().value("web").toBool());
    for (const Pupil& pupil : pupils) {
        EXPECT_EQ(browser_->Eval(pupil.page, "document.querySelector('#title').textContent").toString(),
                  QStringLiteral("浏览器课堂 <b>七年级</b>"));
        // No <b> element may appear in the bar, so the title's markup was not parsed.
        EXPECT_EQ(browser_->Eval(pupil.page, "document.querySelectorAll('#bar b').length").toInt(-1), 0);
        // The picture fills the page and keeps its aspect; sound came with it.
        const QJsonObject box =
            browser_
                ->Eval(pupil.page,
                       "(() => { const v = document.querySelector('#picture'); const r = v.getBoundingClientRect();"
                       " return {w: r.width, h: r.height, fit: getComputedStyle(v).objectFit, vw: v.videoWidth,"
                       " vh: v.videoHeight, audio: v.srcObject ? v.srcObject.getAudioTracks().length : 0}; })()")
                .toObject();
        // The picture's box equals the viewport (390×844 on the phone, 1280×800 on the PC). With
        // object-fit "contain", the 640×360 picture keeps its 16:9 inside that box.
        EXPECT_EQ(box.value("w").toInt(), pupil.size.width);
        EXPECT_EQ(box.value("h").toInt(), pupil.size.height);
        EXPECT_EQ(box.value("fit").toString(), QStringLiteral("contain"));
        EXPECT_EQ(box.value("vw").toInt(), 640);
        EXPECT_EQ(box.value("vh").toInt(), 360);
        // One audio track on the picture's stream, from the host started with --audio.
        EXPECT_EQ(box.value("audio").toInt(), 1);
        WakeBar(pupil.page);
        browser_->Screenshot(pupil.page, Artifact("watch-" + pupil.page));
    }
    // The phone turned sideways: the picture fills the new shape, still in its aspect.
    ASSERT_TRUE(browser_->Ok(
        {{"cmd", "resize"}, {"page", "phone"}, {"viewport", QJsonObject{{"width", 844}, {"height", 390}}}}));
    // After the resize to 844×390, the picture's box must take the new width of 844.
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            return browser_->Eval("phone", "document.querySelector('#picture').getBoundingClientRect().width")
                       .toInt() == 844;
        },
        5000, 100));
    WakeBar("phone");
    browser_->Screenshot("phone", Artifact("watch-phone-sideways"));
    // Full screen from its button, and back.
    ASSERT_TRUE(browser_->Click("pc", "#fullscreen"));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return browser_->Eval("pc", "Boolean(document.fullscreenElement)").toBool(); }, 5000, 100));
    // While in full screen, the same button offers the way back in the program's words.
    EXPECT_EQ(browser_->Eval("pc", "document.querySelector('#fullscreen').textContent").toString(),
              QStringLiteral("退出全屏"));
    ASSERT_TRUE(browser_->Click("pc", "#fullscreen"));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return !browser_->Eval("pc", "Boolean(document.fullscreenElement)").toBool(); }, 5000, 100));
    // The teacher switches to another area while the relay is held, so that its pictures
    // cannot come: the pages say so over the last picture until the new area plays.
    const pid_t relay = static_cast<pid_t>(host_.WaitEvent("started", 0).value("relay_pid").toInt());
    ASSERT_GT(relay, 0);
    // The stopped relay cannot pass on the new area's pictures, so the pages must keep the notice
    // showing over the last picture.
    ASSERT_EQ(kill(relay, SIGSTOP), 0);
    // The host itself answers change_source while the relay is stopped.
    const bool switched =
        HostReply({{"cmd", "change_source"}, {"source", "rect:0,0,320,240"}}).value("ok").toBool();
    const auto switching = [&](const QString& page) {
        return !browser_->Eval(page, "document.querySelector('#switching').hidden").toBool();
    };
    bool told = switched;
    // told stays true only when the switch was accepted and every page showed the notice within 5
    // s; && skips waiting on later pages once one has failed.
    for (const Pupil& pupil : pupils) told = told && qjtest::WaitUntil([&] { return switching(pupil.page); }, 5000, 50);
    if (told) browser_->Screenshot("pc", Artifact("watch-pc-switching"));
    // The relay is resumed before any assertion, so a failing ASSERT cannot leave it stopped for
    // the rest of the test.
    kill(relay, SIGCONT);
    ASSERT_TRUE(switched);
    EXPECT_TRUE(told) << "a page was not told of the switch";
    EXPECT_EQ(browser_->Eval("pc", "document.querySelector('#switching').textContent").toString(),
              QStringLiteral("正在切换共享内容…"));
    for (const Pupil& pupil : pupils)
        EXPECT_TRUE(qjtest::WaitUntil(
            [&] {
                // The new area is rect:0,0,320,240, so a picture width of 320 shows that it plays,
                // and the notice must be gone by then.
                return !switching(pupil.page) &&
                       browser_->Eval(pupil.page, "document.querySelector('#picture').videoWidth").toInt() == 320;
            },
            15000, 100))
            << pupil.page.toStdString() << " does not play the new area without the notice";
    // The name is remembered for the next visit.
    ASSERT_TRUE(browser_->Ok({{"cmd", "eval"}, {"page", "phone"}, {"expression", "location.reload()"}}));
    // After the reload, the name field must be filled again with the name the phone page joined
    // with.
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] { return browser_->Eval("phone", "document.querySelector('#name').value").toString() == "小明"; }, 10000,
        200));
}

TEST_F(JoinPageTest, RemovalLockAndTheEndReachThePageInTheProgramsWords) {
    url_ = StartHost();
    ASSERT_FALSE(url_.isEmpty());
    ASSERT_TRUE(OpenPage("removed", kPhone));
    ASSERT_TRUE(OpenPage("stays", kPc));
    const int removed = JoinAndPlay("removed", QStringLiteral("王伟"), true);
    ASSERT_GT(removed, 0);
    ASSERT_GT(JoinAndPlay("stays", QStringLiteral("张敏")), 0);

    // The removed pupil is named by the id the host gave it on joining.
    ASSERT_TRUE(HostReply({{"cmd", "kick"}, {"user_id", removed}}).value("ok").toBool());
    ASSERT_TRUE(browser_->WaitEndText("removed", QStringLiteral("你已被移出共享"), 10000));
    // endText in the page's state and the text shown on its end screen must agree.
    EXPECT_EQ(browser_->Eval("removed", "document.querySelector('#end-text').textContent").toString(),
              QStringLiteral("你已被移出共享"));
    browser_->Screenshot("removed", Artifact("removed-phone"));
    // Kept out: the same browser joining again is refused in the same words.
    ASSERT_TRUE(browser_->Click("removed", "#again"));
    ASSERT_TRUE(browser_->Join("removed", QStringLiteral("王伟"), true));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            return browser_->Eval("removed", "document.querySelector('#join-status').textContent").toString() ==
                   QStringLiteral("你已被移出共享");
        },
        10000, 200));

    // Once locked, a new page's join is refused in the lock's words.
    ASSERT_TRUE(HostReply({{"cmd", "lock"}}).value("ok").toBool());
    ASSERT_TRUE(OpenPage("late", kPhone));
    ASSERT_TRUE(browser_->Join("late", QStringLiteral("迟到的同学"), true));
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            return browser_->Eval("late", "document.querySelector('#join-status').textContent").toString() ==
                   QStringLiteral("共享已锁定");
        },
        10000, 200));
    browser_->Screenshot("late", Artifact("locked-phone"));

    // The pupil who stayed plays on through all of it, until the teacher ends the share.
    const int before = browser_->Pictures("stays");
    // The remaining pupil shows 20 more pictures within 10 s, after the removal and the lock.
    ASSERT_TRUE(browser_->WaitPictures("stays", before, 20, 10000));
    // SIGTERM to the host ends the share, and the page must show the end words.
    host_.Signal(SIGTERM);
    ASSERT_TRUE(browser_->WaitEndText("stays", QStringLiteral("共享已结束"), 10000));
    browser_->Screenshot("stays", Artifact("ended-pc"));
}

TEST_F(JoinPageTest, AQuestionIsAnsweredAndAFileIsDownloadedWholeUnderTheShownName) {
    url_ = StartHost();
    ASSERT_FALSE(url_.isEmpty());
    ASSERT_TRUE(OpenPage("pupil", kPhone));
    const int id = JoinAndPlay("pupil", QStringLiteral("陈静"), true);
    ASSERT_GT(id, 0);

    // Type 3 is answered in the text field and the other types by clicking a choice; answer is
    // what the host must receive.
    struct Question {
        int type;
        const char* answerSelector;  // a button among the choices, or the text field
        QString answer;
        QString title;  // the question's text; none from a host that sends none
    };
    const Question questions[] = {
        {2, "#question-choices button:nth-child(2)", QStringLiteral("B"), QStringLiteral("<b>1+1</b> 等于几？")},
        {1, "#question-choices button:nth-child(1)", QStringLiteral("正确"), QString()},
        {3, "#question-text", QStringLiteral("光合作用"), QStringLiteral("植物用光做什么？")},
    };
    // The questions take ids 41, 42 and 43, and each answer is matched by its own id, so a late
    // answer to an earlier question cannot count for a later one.
    int questionId = 40;
    for (const Question& question : questions) {
        ++questionId;
        ASSERT_TRUE(HostReply({{"cmd", "question"},
                               {"type", question.type},
                               {"user_ids", QJsonArray{id}},
                               {"question_id", questionId},
                               {"title", question.title}})
                        .value("ok")
                        .toBool());
        ASSERT_TRUE(qjtest::WaitUntil(
            [&] { return !browser_->Eval("pupil", "document.querySelector('#question').hidden").toBool(); }, 10000,
            100));
        // The teacher's words stand above the choices, as text and never as markup.
        EXPECT_EQ(browser_->Eval("pupil", "document.querySelector('#question-asked').textContent").toString(),
                  question.title);
        // The title line is hidden exactly when the question comes without a title.
        EXPECT_EQ(browser_->Eval("pupil", "document.querySelector('#question-asked').hidden").toBool(),
                  question.title.isEmpty());
        // The title's <b> must not become an element.
        EXPECT_TRUE(browser_->Eval("pupil", "document.querySelector('#question-asked b') === null").toBool());
        if (question.type == 2) {
            WakeBar("pupil");
            browser_->Screenshot("pupil", Artifact("question-phone"));
        }
        // Nothing chosen yet: the page asks for a choice rather than sending nothing.
        ASSERT_TRUE(browser_->Click("pupil", "#question-submit"));
        // The hint must hold text after a submit with nothing chosen.
        EXPECT_FALSE(browser_->Eval("pupil", "document.querySelector('#question-hint').textContent").toString().isEmpty());
        if (question.type == 3) {
            ASSERT_TRUE(browser_->Ok(
                {{"cmd", "fill"}, {"page", "pupil"}, {"selector", question.answerSelector}, {"text", question.answer}}));
        } else {
            ASSERT_TRUE(browser_->Click("pupil", question.answerSelector));
        }
        ASSERT_TRUE(browser_->Click("pupil", "#question-submit"));
        // The host must receive the pupil's id and the exact choice label or typed text, such as
        // "B" for the second choice of the first question.
        const QJsonObject answer = host_.WaitEvent(
            [&](const QJsonObject& e) {
                return e.value("event").toString() == "answer" && e.value("question_id").toInt() == questionId;
            },
            10000);
        EXPECT_EQ(answer.value("user_id").toInt(), id);
        EXPECT_EQ(answer.value("answer").toString(), question.answer);
    }
    // A question the teacher ends closes with the program's words.
    ASSERT_TRUE(HostReply({{"cmd", "question"}, {"type", 1}, {"user_ids", QJsonArray{id}}, {"question_id", 50}})
                    .value("ok")
                    .toBool());
    // Question 50 has no title and is never answered; it is shown first so that ending it has
    // something to close.
    ASSERT_TRUE(qjtest::WaitUntil(
        [&] { return !browser_->Eval("pupil", "document.querySelector('#question').hidden").toBool(); }, 10000, 100));
    ASSERT_TRUE(HostReply({{"cmd", "end_question"}, {"user_ids", QJsonArray{id}}, {"question_id", 50}})
                    .value("ok")
                    .toBool());
    // Ending the question hides it and shows the end words in the toast.
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            return browser_->Eval("pupil", "document.querySelector('#question').hidden").toBool() &&
                   browser_->Eval("pupil", "document.querySelector('#toast').textContent").toString() ==
                       QStringLiteral("答题已结束");
        },
        10000, 100));

    // Files, named by the program's rules: the name shown is the one saved under.
    struct Offer {
        QString name;
        int bytes;
    };
    // 3 × 1024 × 1024 + 17 = 3145745 bytes, a size that is not a whole number of mebibytes. The
    // second name starts with a dot, so the name shown depends on FileDownloader::SafeFileName.
    const Offer offers[] = {{QStringLiteral("课堂 讲义.pdf"), 3 * 1024 * 1024 + 17},
                            {QStringLiteral(".bashrc"), 2000}};
    int offered = 0;
    for (const Offer& offer : offers) {
        // Each offer gets its own folder (offer0, offer1), so the offered file's name is exactly
        // offer.name.
        const QString folder = work_.path() + QStringLiteral("/offer%1").arg(offered);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/" + offer.name;
        QByteArray bytes(offer.bytes, Qt::Uninitialized);
        // Seeded with the file's size, so the same bytes come each run; bounded(256) gives a value
        // from 0 to 255 for each byte.
        QRandomGenerator generator(offer.bytes);
        for (char& c : bytes) c = char(generator.bounded(256));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        ASSERT_TRUE(
            HostReply({{"cmd", "send_file"}, {"user_ids", QJsonArray{id}}, {"path", path}}).value("ok").toBool());
        ++offered;
        // The page's count of offers must reach this offer's number: 1 after the first and 2 after
        // the second.
        ASSERT_TRUE(qjtest::WaitUntil([&] { return browser_->Eval("pupil", "window.qjJoinPage.files").toInt() == offered; },
                                      10000, 100));
        const QString shown = FileDownloader::SafeFileName(offer.name);
        // Only the list's first entry is read, and after the second offer it must name that file,
        // so the newest offer has to come first. The download below also takes li:first-child.
        EXPECT_EQ(browser_->Eval("pupil", "document.querySelector('#file-list .file-name').textContent").toString(),
                  shown);
        EXPECT_FALSE(browser_->Eval("pupil", "document.querySelector('#file-list .file-size').textContent")
                         .toString()
                         .isEmpty());
        if (offered == 1) {
            WakeBar("pupil");
            browser_->Screenshot("pupil", Artifact("file-phone"));
        }
        // The driver saves the download into downloads under work_ and reports the name and path
        // it saved under; 60 s leaves time for the 3 MiB file.
        const QJsonObject saved = browser_->Call({{"cmd", "download"},
                                                  {"page", "pupil"},
                                                  {"selector", "#file-list li:first-child a.download"},
                                                  {"folder", work_.path() + "/downloads"}},
                                                 60000);
        ASSERT_TRUE(saved.value("ok").toBool()) << saved.value("error").toString().toStdString();
        EXPECT_EQ(saved.value("name").toString(), shown);
        QFile got(saved.value("path").toString());
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        // The whole saved file is compared to the bytes offered by its SHA-256.
        EXPECT_EQ(QCryptographicHash::hash(got.readAll(), QCryptographicHash::Sha256),
                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha256))
            << "the download is not the file offered";
    }
}

// The page reads what a host sends as the program does: an offered file's name as the
// program saves it, and the share's signature of a challenge as the program checks it.
TEST_F(JoinPageTest, NamesAndSignaturesAreReadAsTheProgramReadsThem) {
    url_ = StartHost();
    ASSERT_FALSE(url_.isEmpty());
    ASSERT_TRUE(OpenPage("names", kPc));
    const QString names[] = {
        QStringLiteral("report.pdf"),
        QStringLiteral("../../etc/passwd"),
        QStringLiteral("C:\\Users\\teacher\\作业.docx"),
        QStringLiteral("..."),
        QStringLiteral(" .profile "),
        QStringLiteral("invoice\u202Efdp.exe"),
        QStringLiteral("line\nbreak\t.txt"),
        QStringLiteral(""),
        QStringLiteral(".."),
        QString(300, QChar(0x4E2D)) + QStringLiteral(".tar.gz"),
        QString(300, QLatin1Char('a')) + QStringLiteral(".") + QString(40, QLatin1Char('x')),
    };
    for (const QString& name : names) {
        // The name becomes a one-element compact JSON array with its brackets cut off, leaving a
        // quoted and escaped JavaScript string: a"b gives ["a\"b"] and then "a\"b", and a newline
        // becomes \n.
        const QString expression =
            QStringLiteral("QJNames.safeFileName(%1)")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
        // For every name, the page's result must equal FileDownloader::SafeFileName on the same
        // name.
        EXPECT_EQ(browser_->Eval("names", expression).toString(), FileDownloader::SafeFileName(name))
            << name.left(40).toStdString();
    }

    const ShareIdentity share = ShareIdentity::Create();
    const ShareIdentity other = ShareIdentity::Create();
    ASSERT_TRUE(share.Valid() && other.Valid());
    const std::string challenge = ShareIdentity::NewChallenge();
    const std::string proof = share.Prove(challenge);
    std::string tamperedProof = proof;
    // Flips the lowest bit of byte 7 of the proof, so the proof must be at least 8 bytes long; the
    // empty proof is its own case.
    tamperedProof[7] = char(tamperedProof[7] ^ 1);
    std::string otherChallenge = challenge;
    // Flips the top bit of the challenge's first byte.
    otherChallenge[0] = char(otherChallenge[0] ^ 0x80);
    struct Signed {
        const char* what;
        std::string key, challenge, proof;
    };
    // The expected result of each case comes from ShareIdentity::Verify, and the page must agree
    // with it in every case.
    const Signed cases[] = {
        {"the share's signature", share.PublicKey(), challenge, proof},
        {"a changed signature", share.PublicKey(), challenge, tamperedProof},
        {"another challenge", share.PublicKey(), otherChallenge, proof},
        {"another key", other.PublicKey(), challenge, proof},
        {"another share's signature", share.PublicKey(), challenge, other.Prove(challenge)},
        {"no signature", share.PublicKey(), challenge, std::string()},
    };
    // Raw bytes to base64; the result is ASCII, so Latin-1 decoding is exact.
    const auto base64 = [](const std::string& bytes) {
        return QString::fromLatin1(QByteArray::fromStdString(bytes).toBase64());
    };
    for (const Signed& c : cases) {
        // The page builds the message as the UTF-8 bytes of ShareIdentity::kContext followed by
        // the challenge, then calls QJVerify.verify(key, message, proof). kContext is quoted with
        // the same JSON trick used for the names.
        const QString expression =
            QStringLiteral("(() => { const b = QJNames.bytesFromBase64; const context = new TextEncoder().encode(%1);"
                           " const challenge = b('%2'); const message = new Uint8Array(context.length + challenge.length);"
                           " message.set(context); message.set(challenge, context.length);"
                           " return QJVerify.verify(b('%3'), message, b('%4')); })()")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromLatin1(ShareIdentity::kContext)})
                                           .toJson(QJsonDocument::Compact))
                         .mid(1)
                         .chopped(1),
                     base64(c.challenge), base64(c.key), base64(c.proof));
        EXPECT_EQ(browser_->Eval("names", expression).toBool(), ShareIdentity::Verify(c.key, c.challenge, c.proof))
            << c.what;
    }
}

TEST_F(JoinPageTest, ABrowserWithoutH264IsToldSoAndTakesNoPlace) {
    url_ = StartHost();
    ASSERT_FALSE(url_.isEmpty());
    // A browser whose WebRTC has no H.264 decoder (some builds ship none).
    const QString withoutH264 = QStringLiteral(
        "const original = RTCRtpReceiver.getCapabilities.bind(RTCRtpReceiver);"
        "RTCRtpReceiver.getCapabilities = (kind) => { const caps = original(kind);"
        " if (caps && kind === 'video') caps.codecs = caps.codecs.filter((c) => !/h264/i.test(c.mimeType));"
        " return caps; };");
    // The init script runs before the page's own scripts, so the page sees the filtered
    // capabilities as it loads; no join is pressed.
    ASSERT_TRUE(OpenPage("old", kPhone, withoutH264));
    const QString text = browser_->Eval("old", "document.querySelector('#join-status').textContent").toString();
    EXPECT_TRUE(text.contains(QStringLiteral("H.264"))) << text.toStdString();
    // The join button is disabled, as well as the status naming H.264.
    EXPECT_TRUE(browser_->Eval("old", "document.querySelector('#join').disabled").toBool());
    browser_->Screenshot("old", Artifact("no-h264-phone"));
    // The page took no place on the host.
    EXPECT_EQ(HostReply({{"cmd", "users"}}).value("users").toArray().size(), 0);
}

// A class in one room behind one address opens the page and presses 加入 all at once:
// every page gets in and plays, although the address may hold only a few connections
// that have not proven themselves yet (the page's own requests count among them), and
// the share's member limit then holds for a browser as for the program.
TEST_F(JoinPageTest, AClassBehindOneAddressJoinsAtOnceAndTheMemberLimitHoldsForPages) {
    constexpr int kClass = 6;  // a host of 6 places lets one address hold 3 unproven connections
    url_ = StartHost({"--max-viewers", std::to_string(kClass)});
    ASSERT_FALSE(url_.isEmpty());
    // Every command is sent before any reply is awaited, so the driver runs them side by side.
    // Reply comes first in the && so that every reply is still waited for after one has failed.
    const auto atOnce = [&](const std::vector<QJsonObject>& commands, int timeoutMs) {
        std::vector<int> ids;
        for (const QJsonObject& command : commands) ids.push_back(browser_->Send(command));
        bool all = true;
        for (int id : ids) all = browser_->Reply(id, timeoutMs).value("ok").toBool() && all;
        return all;
    };
    std::vector<QJsonObject> opens, fills, clicks;
    for (int i = 0; i < kClass; ++i) {
        const QString page = QStringLiteral("class%1").arg(i);
        // OpenCommand bypasses OpenPage, so the pages are listed here for TearDown to close.
        pages_.push_back(page);
        opens.push_back(BrowserDriver::OpenCommand(page, url_, kPhone));
        fills.push_back({{"cmd", "fill"}, {"page", page}, {"selector", "#name"}, {"text", QStringLiteral("同学 %1").arg(i)}});
        clicks.push_back({{"cmd", "click"}, {"page", page}, {"selector", "#join"}, {"tap", true}});
    }
    // atOnce checks only "ok", not the status 200 that Open checks; LastError names the last
    // command that failed.
    ASSERT_TRUE(atOnce(opens, 60000)) << browser_->LastError().toStdString();
    ASSERT_TRUE(atOnce(fills, 30000)) << browser_->LastError().toStdString();
    ASSERT_TRUE(atOnce(clicks, 30000)) << browser_->LastError().toStdString();
    for (int i = 0; i < kClass; ++i) {
        const QString page = QStringLiteral("class%1").arg(i);
        EXPECT_GT(JoinedId(QStringLiteral("同学 %1").arg(i), kPlayWithinMs), 0) << page.toStdString() << " not admitted";
        // When a page does not play, its whole state is printed with the failure.
        EXPECT_TRUE(browser_->WaitPictures(page, 0, kPicturesToPlay, kPlayWithinMs))
            << page.toStdString() << " does not play: " << browser_->Eval(page, "JSON.stringify(window.qjJoinPage)")
                                                                .toString()
                                                                .toStdString();
    }
    EXPECT_EQ(HostReply({{"cmd", "users"}}).value("users").toArray().size(), kClass);

    // One more is told the share is full, in the program's words, and takes no place.
    ASSERT_TRUE(OpenPage("one-too-many", kPhone));
    ASSERT_TRUE(browser_->Join("one-too-many", QStringLiteral("多出来的"), true));
    // A seventh pupil against six places must get the "full" end words within 40 s, and the user
    // count must stay at kClass.
    EXPECT_TRUE(browser_->WaitEndText("one-too-many", QStringLiteral("共享人数已满"), 40000))
        << browser_->Eval("one-too-many", "JSON.stringify(window.qjJoinPage)").toString().toStdString();
    EXPECT_EQ(HostReply({{"cmd", "users"}}).value("users").toArray().size(), kClass);
    for (int i = 0; i < kClass; ++i) {
        const QString page = QStringLiteral("class%1").arg(i);
        // Each admitted pupil keeps playing, with 10 more pictures within 10 s.
        const int before = browser_->Pictures(page);
        EXPECT_TRUE(browser_->WaitPictures(page, before, 10, 10000)) << page.toStdString() << " stopped playing";
    }
}

// The teacher records the lesson while a browser pupil watches: the recording is whole
// and the pupil's pictures go on through its start and its end.
TEST_F(JoinPageTest, ARecordingMadeWhileABrowserPupilWatchesIsWholeAndThePupilPlaysOn) {
    // The host records into the test's temporary folder.
    url_ = StartHost({"--record", work_.path().toStdString()});
    ASSERT_FALSE(url_.isEmpty());
    ASSERT_TRUE(OpenPage("pupil", kPc));
    ASSERT_GT(JoinAndPlay("pupil", QStringLiteral("赵磊")), 0);

    // Sent with Command and not HostReply, because the outcome arrives as "record" events.
    ASSERT_TRUE(host_.Command({{"cmd", "record_start"}}));
    const QJsonObject started = host_.WaitEvent(
        [](const QJsonObject& e) { return e.value("event").toString() == "record"; }, 15000);
    ASSERT_EQ(started.value("state").toString(), QStringLiteral("started"))
        << QJsonDocument(started).toJson().toStdString();
    int before = browser_->Pictures("pupil");
    ASSERT_TRUE(browser_->WaitPictures("pupil", before, 40, 15000)) << "the pupil stopped when the recording began";
    ASSERT_TRUE(host_.Command({{"cmd", "record_stop"}}));
    // The first "record" event after "started", whatever its state, must be "completed".
    const QJsonObject completed = host_.WaitEvent(
        [](const QJsonObject& e) {
            return e.value("event").toString() == "record" && e.value("state").toString() != "started";
        },
        30000);
    ASSERT_EQ(completed.value("state").toString(), QStringLiteral("completed"))
        << QJsonDocument(completed).toJson().toStdString();
    // The file's path comes from the "started" event.
    QFile file(started.value("path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray head = file.read(8);
    // An MP4 file begins with a box whose bytes 0–3 give its size and bytes 4–7 its type, "ftyp".
    EXPECT_EQ(head.mid(4, 4), QByteArray("ftyp")) << "not an MP4";
    EXPECT_GT(file.size(), 20000) << "a recording of two seconds of moving pictures holds more";
    before = browser_->Pictures("pupil");
    EXPECT_TRUE(browser_->WaitPictures("pupil", before, 20, 10000)) << "the pupil stopped when the recording ended";
    // The pupil is still the host's only user after the recording.
    EXPECT_EQ(HostReply({{"cmd", "users"}}).value("users").toArray().size(), 1);
}

// The host is gone and a member that learned what any member learns (the title, the
// share's key, a signature of a challenge of its own) takes its port with files on
// offer: the page's new join finds it, checks its challenge's signature, acts on nothing
// it sent and says the share ended.
TEST_F(JoinPageTest, ARejoinGoesOnlyToTheSameShare) {
    // The rogue program lives in the tests' own bin folder, not in QJ_PROGRAM_DIR, and its absence
    // skips the test.
    const std::string rogueProgram = std::string(QJ_TESTS_BIN_DIR) + "/qj-rogue-host";
    if (!QFileInfo(QString::fromStdString(rogueProgram)).isExecutable()) GTEST_SKIP() << "qj-rogue-host is not built";
    url_ = StartHost();
    ASSERT_FALSE(url_.isEmpty());
    ASSERT_TRUE(OpenPage("pupil", kPc));
    ASSERT_GT(JoinAndPlay("pupil", QStringLiteral("周杰")), 0);

    ProbeProcess learner;
    // In learn mode it joins the real host and prints "learned " with three space-separated parts,
    // which are passed on to serve in the same order.
    ASSERT_TRUE(learner.Start({rogueProgram, "learn", "127.0.0.1", std::to_string(port_)}));
    std::string learned;
    ASSERT_TRUE(learner.WaitLinePrefix("learned ", &learned, 20000));
    const QStringList parts = QString::fromStdString(learned).split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 3);

    // SIGKILL lets the host send no end of its own; waiting for it frees its port before the
    // impostor binds.
    host_.Signal(SIGKILL);
    host_.Wait(10000);
    ProbeProcess impostor;
    ASSERT_TRUE(impostor.Start({rogueProgram, "serve", "127.0.0.1", std::to_string(port_), parts[0].toStdString(),
                                parts[1].toStdString(), parts[2].toStdString(), "2"}));
    std::string listening;
    // An "error" line means the port was taken and the test skips; no line at all fails the test.
    if (!impostor.WaitLinePrefix("listening", &listening, 10000)) {
        // Hosts of tests running beside this one take the first free port of the same
        // range: one may have taken the port the moment it was free.
        std::string why;
        if (impostor.WaitLinePrefix("error", &why, 1000))
            GTEST_SKIP() << "another program took port " << port_ << " before the impostor could";
        FAIL() << "the impostor did not start";
    }
    // By now the page must already be interrupted or ended.
    EXPECT_TRUE(browser_->Eval("pupil", "window.qjJoinPage.interrupted || window.qjJoinPage.phase === 'ended'").toBool());
    ASSERT_TRUE(browser_->WaitEndText("pupil", QStringLiteral("共享已结束"), 20000));
    // refusedBy "proof" shows that the page refused the impostor for its signature.
    EXPECT_EQ(browser_->Eval("pupil", "window.qjJoinPage.refusedBy").toString(), QStringLiteral("proof"))
        << "the impostor was not refused for its signature";
    std::string joined;
    // The impostor's "joined" line shows that the page did reach it, so the refusal came from the
    // signature check and not from a failed connection.
    EXPECT_TRUE(impostor.WaitLinePrefix("joined", &joined, 1000)) << "the page never tried the address again";
    EXPECT_TRUE(browser_->Eval("pupil", "window.qjJoinPage.files").toInt() == 0) << "a file the impostor offered is shown";
    std::string fetched;
    // No "fetched" line within 500 ms means no offered file was fetched from the impostor.
    EXPECT_FALSE(impostor.WaitLinePrefix("fetched", &fetched, 500));
    browser_->Screenshot("pupil", Artifact("impostor-pc"));
}

TEST_F(JoinPageTest, ThePageServerServesOnlyItsOwnFilesWhateverStrangersAsk) {
    url_ = StartHost();
    ASSERT_FALSE(url_.isEmpty());
    ASSERT_TRUE(OpenPage("watching", kPc));
    ASSERT_GT(JoinAndPlay("watching", QStringLiteral("认真听课")), 0);

    struct Case {
        std::string request;
        // A status of 0 accepts any reply but 200, including none at all.
        int status;          // 0: the connection closes without a reply, or any error status
        const char* has;     // what the reply holds, or null
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string tail = "HTTP/1.1\r\n" + host + "\r\n";
    // Expected header text is lower case because replies are lowered before searching. The query
    // case expects join.js itself with 200. The last case drops tail's final "\r\n", so the 200000
    // X's form one header line ending in "\r\n\r\n".
    const Case cases[] = {
        {"GET / " + tail, 200, "content-security-policy: default-src 'none'; script-src 'self'"},
        {"GET /join.css " + tail, 200, "content-type: text/css"},
        {"GET /join.js?x=../../etc/passwd " + tail, 200, "x-content-type-options: nosniff"},
        {"HEAD / " + tail, 200, "content-length"},
        {"GET /../../../../etc/passwd " + tail, 404, nullptr},
        {"GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd " + tail, 404, nullptr},
        {"GET /%252e%252e/%252e%252e/etc/passwd " + tail, 404, nullptr},
        {"GET /..%2f..%2f..%2fetc%2fpasswd " + tail, 404, nullptr},
        {"GET /join.js/../../../../etc/passwd " + tail, 404, nullptr},
        {"GET //etc/passwd " + tail, 404, nullptr},
        {"GET /CMakeLists.txt " + tail, 404, nullptr},
        {"GET /proc/self/environ " + tail, 404, nullptr},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 405, "allow: get, head"},
        {"PUT /join.js HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 405, nullptr},
        {"GET /" + std::string(100000, 'a') + " " + tail, 0, nullptr},
        {"GET / " + tail.substr(0, tail.size() - 2) + std::string(200000, 'X') + "\r\n\r\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::string reply = RawRequest(port_, c.request);
        const std::string what = c.request.substr(0, 60);
        if (c.status != 0) {
            // Error cases accept any reply but 200, or none at all.
            EXPECT_EQ(StatusOf(reply), c.status) << what;
        } else {
            EXPECT_NE(StatusOf(reply), 200) << what;
        }
        if (c.has) EXPECT_NE(Lower(reply).find(c.has), std::string::npos) << what << "\n" << reply.substr(0, 600);
        // No reply may hold "root:", as a line of /etc/passwd would.
        EXPECT_EQ(reply.find("root:"), std::string::npos) << what;
        if (c.request.compare(0, 5, "HEAD ") == 0) {
            // A HEAD reply must end right after its header block. If the reply had no blank line,
            // find would give npos and npos + 4 would wrap to 3.
            EXPECT_EQ(reply.size(), reply.find("\r\n\r\n") + 4) << "a HEAD reply carries no body";
        }
    }

    // Ten thousand requests from one address, sixteen at a time: each is answered or
    // turned away, and the pupil's pictures go on meanwhile.
    const int picturesBefore = browser_->Pictures("watching");
    std::atomic<int> answered{0};
    // fetch_add hands out request numbers across threads, and each thread's last fetch_add ends
    // its loop, so next ends above kRequests; the printf therefore caps it with min.
    std::atomic<int> next{0};
    constexpr int kRequests = 10000;
    std::vector<std::thread> senders;
    const auto started = std::chrono::steady_clock::now();
    for (int t = 0; t < 16; ++t) {
        senders.emplace_back([&] {
            // The count is taken before the time check, so a thread stopped by the two-minute
            // limit has still advanced next, without sending a request.
            while (next.fetch_add(1) < kRequests &&
                   std::chrono::steady_clock::now() - started < std::chrono::seconds(120)) {
                // Only replies of 200 count as answered; a refused, closed or timed-out request
                // counts toward next but not answered.
                if (StatusOf(RawRequest(port_, "GET / " + tail, 5000)) == 200) ++answered;
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    std::printf("%d requests from one address: %d answered with the page in %.1f s\n", std::min(next.load(), kRequests),
                answered.load(), std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_GE(next.load(), kRequests) << "the requests took longer than two minutes";
    // More than 5000 of the 10000 requests must get the page.
    EXPECT_GT(answered.load(), kRequests / 2);
    EXPECT_TRUE(browser_->WaitPictures("watching", picturesBefore, 20, 10000));

    // Slow strangers holding connections with requests that never end: they are hung up,
    // the pupil plays on, and the page is served again once they are gone.
    std::vector<int> slow;
    // 200 connections each send a request cut off mid-header and are kept open; a socket whose
    // connect fails is closed and left out.
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char partial[] = "GET / HTTP/1.1\r\nHost: 127";
            // sizeof partial - 1 leaves out the literal's terminating NUL.
            send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
            slow.push_back(fd);
        } else if (fd >= 0) {
            close(fd);
        }
    }
    const int picturesSlow = browser_->Pictures("watching");
    EXPECT_TRUE(browser_->WaitPictures("watching", picturesSlow, 40, 15000));
    // A non-blocking one-byte read: 0 is an orderly close and an error other than EAGAIN or
    // EWOULDBLOCK is a reset, so either counts as hung up. Waiting for data, or a byte received,
    // counts as still held.
    const auto hungUp = [](int fd) {
        char byte;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };
    EXPECT_TRUE(qjtest::WaitUntil(
        [&] {
            for (int fd : slow)
                if (!hungUp(fd)) return false;
            return true;
        },
        30000, 200))
        << "slow connections are still held";
    // Every slow socket is closed whatever the outcome, before the page is asked for again.
    for (int fd : slow) close(fd);
    EXPECT_EQ(StatusOf(RawRequest(port_, "GET / " + tail)), 200);
    // The host must still answer commands after all of this, and its process must not have exited.
    EXPECT_TRUE(HostReply({{"cmd", "users"}}).value("ok").toBool()) << "the share stopped";
    EXPECT_FALSE(host_.Exited());
}

}  // namespace
