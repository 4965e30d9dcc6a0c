// The census dialog and its result file: answers arriving, the three ways a
// question stops, the exact bytes written, name collisions and failures to
// write, and what "查看结果" and the close button end with.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "CensusAnswerDialog.h"
#include "CensusResultFile.h"
#include "DialogTestApp.h"
#include "QssManager.h"
#include "ResultFileViewer.h"

using dialogtest::App;
using dialogtest::ExecWith;

namespace {

// Stands in for the desktop's text viewer: remembers what it was asked to open.
class RecordingViewer : public ResultFileViewer {
public:
    explicit RecordingViewer(QStringList* opened) : opened_(opened) {}
    void Open(const QString& path) override { opened_->append(path); }

private:
    QStringList* opened_;
};

// What a result file begins with for a question of that text whose kind is not set.
QByteArray Asked(const char* title)
{
    return QByteArray("\xE9\x97\xAE\xE9\xA2\x98\t") + title + "\r\n\r\n";
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QByteArray Utf8(const char* text)
{
    return QByteArray(text);
}

class CensusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
        ASSERT_TRUE(folder_.isValid());
        members_ = {{"张三", 1, false}, {"Bob", 2, true}, {"李四", 3, false}};
    }
    void TearDown() override { g_dpiScale = 1.0; }

    std::unique_ptr<CensusAnswerDialog> Make(uint questionId, const QString& title)
    {
        auto dialog = std::make_unique<CensusAnswerDialog>(questionId, title, members_);
        dialog->SetSaveFolder(folder_.path());
        dialog->SetResultFileViewer(std::make_unique<RecordingViewer>(&opened_));
        return dialog;
    }

    QString Status(CensusAnswerDialog& dialog)
    {
        return dialog.findChild<QLabel*>(QStringLiteral("label_text"))->text();
    }
    QPushButton* Button(CensusAnswerDialog& dialog, const char* name)
    {
        return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QStringList Files() const { return QDir(folder_.path()).entryList(QDir::Files, QDir::Name); }
    QString PathOf(const char* name) const { return PathOf(QString::fromUtf8(name)); }
    QString PathOf(const QString& name) const { return folder_.path() + QLatin1Char('/') + name; }
    // The result file's name for a question of that title asked in the dialog.
    static QString ResultName(const CensusAnswerDialog& dialog, const char* title)
    {
        return CensusResultFile::FileStem(QString::fromUtf8(title), dialog.AskedAt()) + QStringLiteral(".txt");
    }

    QTemporaryDir folder_;
    std::vector<MeetingUser> members_;
    QStringList opened_;
};

TEST_F(CensusTest, BuildsOneEntryPerMemberAndItsWindow)
{
    g_dpiScale = 1.5;
    auto dialog = Make(7, QStringLiteral("Q1"));
    ASSERT_EQ(dialog->Entries().size(), 3u);
    EXPECT_EQ(dialog->Entries()[0].userId, 1u);
    EXPECT_EQ(dialog->Entries()[0].name, QStringLiteral("张三"));
    EXPECT_EQ(dialog->Entries()[2].name, QStringLiteral("李四"));
    EXPECT_TRUE(dialog->Entries()[1].answer.isEmpty());
    EXPECT_EQ(dialog->QuestionId(), 7u);

    // Qt adds the title and system-menu hints that a close button needs; the
    // frameless flag is the module's to add.
    EXPECT_EQ(dialog->windowFlags() & ~(Qt::WindowTitleHint | Qt::WindowSystemMenuHint), Qt::WindowFlags(0x8000003));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("答案统计"));
    EXPECT_EQ(dialog->minimumSize(), QSize(420, 222));
    EXPECT_EQ(dialog->maximumSize(), QSize(420, 222));
    EXPECT_EQ(dialog->property("header_height").toInt(), 54);
    EXPECT_EQ(dialog->property("header_visible"), QVariant(false));
    const QVariantList buttons = dialog->property("header_btns").toList();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0].value<QObject*>(), Button(*dialog, "pushButton_census_answer_close"));
    EXPECT_TRUE(Button(*dialog, "pushButton_stopAnswer")->isCheckable());
    EXPECT_FALSE(Button(*dialog, "pushButton_stopAnswer")->isChecked());
    EXPECT_EQ(Status(*dialog), QStringLiteral("正在答题"));
    EXPECT_TRUE(dialog->styleSheet().contains(QStringLiteral("pushButton_stopAnswer:checked")));
}

TEST_F(CensusTest, AnswersUpdateOnlyInvitedMembersOfThisQuestion)
{
    auto dialog = Make(5, QStringLiteral("Q"));
    dialog->SetAnswer(2, 5, QStringLiteral("A"));
    dialog->SetAnswer(2, 5, QStringLiteral("C"));    // a second answer replaces the first
    dialog->SetAnswer(1, 4, QStringLiteral("B"));    // an earlier question
    dialog->SetAnswer(9, 5, QStringLiteral("D"));    // not invited
    dialog->SetAnswer(1, 0, QStringLiteral("D"));    // 0 matches no question
    EXPECT_TRUE(dialog->Entries()[0].answer.isEmpty());
    EXPECT_EQ(dialog->Entries()[1].answer, QStringLiteral("C"));
    EXPECT_TRUE(dialog->Entries()[2].answer.isEmpty());
    EXPECT_EQ(dialog->QuestionId(), 5u);
    EXPECT_TRUE(Files().isEmpty());
    EXPECT_EQ(Status(*dialog), QStringLiteral("正在答题"));
}

// The teacher sees how many of the asked members have answered while the
// question runs: only answers the question keeps count, each member once.
TEST_F(CensusTest, TheCountOfAnswersShowsAsTheyArrive)
{
    auto dialog = Make(5, QStringLiteral("Q"));
    dialog->SetQuestionType(2);
    const auto shown = [&] { return dialog->findChild<QLabel*>(QStringLiteral("label_answered"))->text(); };
    EXPECT_EQ(shown(), QStringLiteral("已作答 0/3"));
    dialog->SetAnswer(2, 5, QStringLiteral("A"));
    EXPECT_EQ(shown(), QStringLiteral("已作答 1/3"));
    dialog->SetAnswer(2, 5, QStringLiteral("C"));    // the same member again
    dialog->SetAnswer(1, 5, QStringLiteral("正确"));  // not a choice
    dialog->SetAnswer(9, 5, QStringLiteral("B"));    // not asked
    dialog->SetAnswer(3, 4, QStringLiteral("B"));    // another question
    EXPECT_EQ(shown(), QStringLiteral("已作答 1/3"));
    dialog->SetAnswer(3, 5, QStringLiteral("D"));
    EXPECT_EQ(shown(), QStringLiteral("已作答 2/3"));
    // Stopped, the count stays as the question ended.
    dialog->StopQuestion();
    dialog->SetAnswer(1, 5, QStringLiteral("B"));
    EXPECT_EQ(shown(), QStringLiteral("已作答 2/3"));
    EXPECT_EQ(dialog->AnsweredCount(), 2);
}

// Answers come from the members' programs: each kind of question keeps only
// its own vocabulary, and no answer is longer than the bound.
TEST_F(CensusTest, AnswersAreCheckedAgainstTheQuestionKindAndBounded)
{
    struct Case {
        int type;
        QString answer;
        QString kept;  // empty: dropped
    };
    const QString longText = QString(CensusAnswerDialog::kMaxAnswerLength + 50, QLatin1Char('x'));
    const Case cases[] = {
        {1, QStringLiteral("正确"), QStringLiteral("正确")},
        {1, QStringLiteral("错误"), QStringLiteral("错误")},
        {1, QStringLiteral("A"), QString()},
        {1, QStringLiteral("正确 "), QString()},
        {2, QStringLiteral("D"), QStringLiteral("D")},
        {2, QStringLiteral("E"), QString()},
        {2, QStringLiteral("a"), QString()},
        {2, QStringLiteral("AB"), QString()},
        {2, QStringLiteral("正确"), QString()},
        {3, QStringLiteral("任何文字"), QStringLiteral("任何文字")},
        {3, longText, longText.left(CensusAnswerDialog::kMaxAnswerLength)},
        {3, QString(), QString()},
    };
    for (const Case& c : cases) {
        auto dialog = Make(6, QStringLiteral("Q"));
        dialog->SetQuestionType(c.type);
        dialog->SetAnswer(2, 6, c.answer);
        EXPECT_EQ(dialog->Entries()[1].answer, c.kept) << c.type << " " << c.answer.left(20).toStdString();
    }
    // A cut never splits a character outside the basic plane.
    auto dialog = Make(6, QStringLiteral("Q"));
    dialog->SetQuestionType(3);
    const QString wide = QString(CensusAnswerDialog::kMaxAnswerLength - 1, QLatin1Char('x')) + QString::fromUcs4(U"😀");
    dialog->SetAnswer(2, 6, wide);
    EXPECT_EQ(dialog->Entries()[1].answer, wide.left(CensusAnswerDialog::kMaxAnswerLength - 1));
}

TEST_F(CensusTest, LastAnswerStopsAndWritesAtOnce)
{
    auto dialog = Make(3, QStringLiteral("地球是圆的"));
    dialog->SetQuestionType(1);
    dialog->SetMarkedAnswer(QStringLiteral("正确"));
    int stops = 0;
    QObject::connect(dialog.get(), &CensusAnswerDialog::QuestionStopped, [&] { ++stops; });
    dialog->SetAnswer(3, 3, QStringLiteral("错误"));
    dialog->SetAnswer(1, 3, QStringLiteral("正确"));
    EXPECT_TRUE(Files().isEmpty());
    EXPECT_EQ(stops, 0);
    dialog->SetAnswer(2, 3, QStringLiteral("正确"));

    const QString name = ResultName(*dialog, "地球是圆的");
    EXPECT_EQ(Files(), QStringList{name});
    EXPECT_EQ(dialog->ResultPath(), PathOf(name));
    // What was asked, its kind and the marked answer first.
    EXPECT_EQ(ReadAll(PathOf(name)), Utf8("问题\t地球是圆的\r\n题型\t判断题\r\n正确答案\t正确\r\n\r\n"
                                          "张三\t正确\r\nBob\t正确\r\n李四\t错误\r\n"));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(dialog->Stopped());
    EXPECT_EQ(dialog->QuestionId(), 0u);
    EXPECT_TRUE(Button(*dialog, "pushButton_stopAnswer")->isChecked());
    EXPECT_EQ(Status(*dialog), QStringLiteral("已生成统计结果，请查看"));

    dialog->SetAnswer(2, 3, QStringLiteral("错误"));
    EXPECT_EQ(dialog->Entries()[1].answer, QStringLiteral("正确"));
    EXPECT_EQ(Files().size(), 1);
}

TEST_F(CensusTest, StopButtonWritesUnansweredOnceAndRepeatsOnlyTheStatus)
{
    auto dialog = Make(1, QStringLiteral("Q1"));
    dialog->SetAnswer(1, 1, QStringLiteral("正确"));
    dialog->show();
    int stops = 0;
    QObject::connect(dialog.get(), &CensusAnswerDialog::QuestionStopped, [&] { ++stops; });
    QTest::mouseClick(Button(*dialog, "pushButton_stopAnswer"), Qt::LeftButton);
    const QByteArray expected = Asked("Q1") + Utf8("张三\t正确\r\nBob\t未作答\r\n李四\t未作答\r\n");
    const QString name = ResultName(*dialog, "Q1");
    EXPECT_EQ(ReadAll(PathOf(name)), expected);
    EXPECT_TRUE(Button(*dialog, "pushButton_stopAnswer")->isChecked());

    // Pressing again (which toggles the checkable button off first) writes nothing new.
    QTest::mouseClick(Button(*dialog, "pushButton_stopAnswer"), Qt::LeftButton);
    EXPECT_TRUE(Button(*dialog, "pushButton_stopAnswer")->isChecked());
    EXPECT_EQ(Status(*dialog), QStringLiteral("已生成统计结果，请查看"));
    EXPECT_EQ(Files(), QStringList{name});
    EXPECT_EQ(ReadAll(PathOf(name)), expected);
    // The members are told once that the question ended.
    EXPECT_EQ(stops, 1);
}

TEST_F(CensusTest, TenMinuteTimerStopsTheQuestion)
{
    auto dialog = Make(2, QStringLiteral("T"));
    auto* timer = dialog->findChild<QTimer*>(QStringLiteral("timer_census_timeout"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 600000);
    EXPECT_EQ(timer->timerType(), Qt::CoarseTimer);

    dialog->SetAnswer(2, 2, QStringLiteral("B"));
    timer->start(0);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->ResultPath().isEmpty(), 5000);
    EXPECT_EQ(ReadAll(PathOf(ResultName(*dialog, "T"))), Asked("T") + Utf8("张三\t未作答\r\nBob\tB\r\n李四\t未作答\r\n"));
    EXPECT_EQ(dialog->QuestionId(), 0u);
}

TEST_F(CensusTest, ExistingResultsAreNeverReplaced)
{
    auto dialog = Make(1, QStringLiteral("T"));
    const QString stem = CensusResultFile::FileStem(QStringLiteral("T"), dialog->AskedAt());
    for (const QString& name : {stem + ".txt", stem + "(1).txt"}) {
        QFile file(PathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    dialog->SetAnswer(1, 1, QStringLiteral("A"));
    QMetaObject::invokeMethod(dialog.get(), "on_pushButton_stopAnswer_clicked");
    EXPECT_EQ(dialog->ResultPath(), PathOf(stem + "(2).txt"));
    EXPECT_EQ(ReadAll(PathOf(stem + ".txt")), QByteArray("keep"));
    EXPECT_EQ(ReadAll(PathOf(stem + "(1).txt")), QByteArray("keep"));
    EXPECT_EQ(ReadAll(PathOf(stem + "(2).txt")), Asked("T") + Utf8("张三\tA\r\nBob\t未作答\r\n李四\t未作答\r\n"));

    // Another question in the same second, of the same title, takes the next number.
    const QString again = CensusResultFile::Write(folder_.path(), stem, {});
    EXPECT_EQ(again, PathOf(stem + "(3).txt"));
    EXPECT_EQ(ReadAll(again), QByteArray());
}

TEST_F(CensusTest, TitleWithPathSeparatorsStaysInTheSaveFolder)
{
    ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("sub")));
    const QString path = CensusResultFile::Write(folder_.path() + QStringLiteral("/sub"), QStringLiteral("../a\\b"),
                                                 {{1, QStringLiteral("x"), QStringLiteral("A")}});
    EXPECT_EQ(path, PathOf("sub/_a_b.txt"));
    EXPECT_EQ(ReadAll(path), QByteArray("x\tA\r\n"));
    EXPECT_EQ(Files(), QStringList());
}

// A title longer than a file name takes still gives a file, its name shortened with
// ".txt" kept; a link planted under that name is neither followed nor replaced.
TEST_F(CensusTest, LongTitleFitsAndAPlantedLinkIsPassedOver)
{
    const QString title(100, QChar(0x9898));
    const QString fitted = QString(83, QChar(0x9898)) + QStringLiteral(".txt");
    const QString elsewhere = folder_.path() + QStringLiteral("/elsewhere");
    const QString save = folder_.path() + QStringLiteral("/save");
    ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("save")));
    ASSERT_TRUE(QFile::link(elsewhere, save + QLatin1Char('/') + fitted));
    const QString path = CensusResultFile::Write(save, title, {{1, QStringLiteral("x"), QStringLiteral("A")}});
    EXPECT_EQ(path, save + QLatin1Char('/') + QString(82, QChar(0x9898)) + QStringLiteral("(1).txt"));
    EXPECT_EQ(ReadAll(path), QByteArray("x\tA\r\n"));
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

TEST_F(CensusTest, UnwritableFolderIsReportedAndALaterStopRetries)
{
    auto dialog = Make(4, QStringLiteral("Q"));
    dialog->SetSaveFolder(folder_.path() + QStringLiteral("/missing"));
    dialog->SetAnswer(1, 4, QStringLiteral("A"));
    QMetaObject::invokeMethod(dialog.get(), "on_pushButton_stopAnswer_clicked");
    EXPECT_EQ(Status(*dialog), QStringLiteral("输出目录无法写入"));
    EXPECT_TRUE(dialog->ResultPath().isEmpty());
    EXPECT_EQ(dialog->QuestionId(), 0u);
    EXPECT_EQ(dialog->Entries()[0].answer, QStringLiteral("A"));

    dialog->SetSaveFolder(folder_.path());
    QMetaObject::invokeMethod(dialog.get(), "on_pushButton_stopAnswer_clicked");
    EXPECT_EQ(Status(*dialog), QStringLiteral("已生成统计结果，请查看"));
    EXPECT_EQ(ReadAll(PathOf(ResultName(*dialog, "Q"))), Asked("Q") + Utf8("张三\tA\r\nBob\t未作答\r\n李四\t未作答\r\n"));
}

// A file that opens but cannot be written whole (here: the process may not
// grow files past a few bytes) is a failure too, and leaves no partial file.
TEST_F(CensusTest, ShortWriteIsReportedAndLeavesNoPartialFile)
{
    auto dialog = Make(4, QStringLiteral("Q"));
    dialog->SetAnswer(1, 4, QStringLiteral("A"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    QMetaObject::invokeMethod(dialog.get(), "on_pushButton_stopAnswer_clicked");
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(Status(*dialog), QStringLiteral("输出目录无法写入"));
    EXPECT_TRUE(dialog->ResultPath().isEmpty());
    EXPECT_EQ(Files(), QStringList());

    QMetaObject::invokeMethod(dialog.get(), "on_pushButton_stopAnswer_clicked");
    EXPECT_EQ(ReadAll(PathOf(ResultName(*dialog, "Q"))), Asked("Q") + Utf8("张三\tA\r\nBob\t未作答\r\n李四\t未作答\r\n"));
}

TEST_F(CensusTest, ViewResultBeforeStopKeepsTheDialogAfterStopOpensTheFile)
{
    auto dialog = Make(6, QStringLiteral("R"));
    bool openBeforeStop = false;
    const int result = ExecWith(*dialog, [&] {
        QTest::mouseClick(Button(*dialog, "pushButton_getResult"), Qt::LeftButton);
        openBeforeStop = dialog->isVisible();
        EXPECT_EQ(Status(*dialog), QStringLiteral("统计结果未输出，请先结束统计"));
        EXPECT_TRUE(opened_.isEmpty());
        QTest::mouseClick(Button(*dialog, "pushButton_stopAnswer"), Qt::LeftButton);
        QTest::mouseClick(Button(*dialog, "pushButton_getResult"), Qt::LeftButton);
    });
    EXPECT_TRUE(openBeforeStop);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(opened_, QStringList{PathOf(ResultName(*dialog, "R"))});
}

TEST_F(CensusTest, ClosingBeforeAStopWritesNothing)
{
    auto dialog = Make(8, QStringLiteral("C"));
    dialog->SetAnswer(1, 8, QStringLiteral("A"));
    EXPECT_EQ(ExecWith(*dialog,
                       [&] { QTest::mouseClick(Button(*dialog, "pushButton_census_answer_close"), Qt::LeftButton); }),
              QDialog::Rejected);
    EXPECT_EQ(ExecWith(*dialog, [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); }), QDialog::Rejected);
    EXPECT_TRUE(Files().isEmpty());
    EXPECT_TRUE(opened_.isEmpty());
}


// Exact bytes of the result file for names and answers a member may send, after what
// was asked: the question, its kind and the marked answer where there is one.
struct ContentCase {
    const char* label;
    std::vector<CensusEntry> entries;
    QByteArray expected;
    CensusQuestion question;
};

class CensusContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(CensusContentTest, ExactBytes)
{
    const ContentCase& c = GetParam();
    EXPECT_EQ(CensusResultFile::Heading(c.question) + CensusResultFile::Content(c.entries), c.expected);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = CensusResultFile::Write(folder.path(), QStringLiteral("Q"), c.entries, c.question);
    ASSERT_FALSE(path.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), c.expected);
}

CensusEntry E(const char* name, const char* answer)
{
    return CensusEntry{1, QString::fromUtf8(name), QString::fromUtf8(answer)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CensusContentTest,
    ::testing::Values(
        ContentCase{"Empty", {}, QByteArray()},
        ContentCase{"AnsweredAndNot", {E("甲", "正确"), E("乙", "")}, Utf8("甲\t正确\r\n乙\t未作答\r\n")},
        ContentCase{"CommasAndQuotesVerbatim",
                    {E("Smith, \"Jo\"", "A,B"), E("'x';", "\"quoted\"")},
                    Utf8("Smith, \"Jo\"\tA,B\r\n'x';\t\"quoted\"\r\n")},
        ContentCase{"LineBreaksAndTabsCannotSplitALine",
                    {E("Eve\r\nBob", "A\tB"), E("Tab\tName", "line1\nline2")},
                    Utf8("Eve  Bob\tA B\r\nTab Name\tline1 line2\r\n")},
        ContentCase{"NoByteOrderMarkAndEmojiKept", {E("🙂", "C")}, Utf8("🙂\tC\r\n")},
        ContentCase{"EmptyName", {E("", "D")}, Utf8("\tD\r\n")},
        ContentCase{"ChoiceWithMarkedAnswer",
                    {E("甲", "B"), E("乙", "")},
                    Utf8("问题\t1+1=? A 1 B 2\r\n题型\t选择题\r\n正确答案\tB\r\n\r\n甲\tB\r\n乙\t未作答\r\n"),
                    {QStringLiteral("1+1=? A 1 B 2"), 2, QStringLiteral("B")}},
        ContentCase{"JudgmentWithoutMarkedAnswer",
                    {E("甲", "错误")},
                    Utf8("问题\t地球是平的\r\n题型\t判断题\r\n\r\n甲\t错误\r\n"),
                    {QStringLiteral("地球是平的"), 1, QString()}},
        ContentCase{"QuestionLinesCannotBeSplitEither",
                    {E("甲", "x")},
                    Utf8("问题\t第一行 第二行 x\r\n题型\t填空题\r\n正确答案\ta b\r\n\r\n甲\tx\r\n"),
                    {QStringLiteral("第一行\r第二行\tx"), 3, QStringLiteral("a\nb")}},
        ContentCase{"QuestionWithoutAnyMember", {}, Utf8("问题\tQ\r\n题型\t选择题\r\n\r\n"),
                    {QStringLiteral("Q"), 2, QString()}}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.label); });

// The result file's name from question texts a teacher may type: the date and time it
// was asked, then what a file name on any common system can hold of the text (the
// example the classroom met first: fractions, a question mark, the choices).
struct NameCase {
    const char* label;
    const char* title;
    const char* stem;
};

class ResultFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResultFileNameTest, DateTimeAndAShortSafeFormOfTheQuestion)
{
    const NameCase& c = GetParam();
    const QDateTime asked(QDate(2024, 5, 1), QTime(10, 23, 45));
    const QString stem = CensusResultFile::FileStem(QString::fromUtf8(c.title), asked);
    EXPECT_EQ(stem, QStringLiteral("2024-05-01 10.23.45 ") + QString::fromUtf8(c.stem));
    for (const QChar bad : QStringLiteral("/\\:*?\"<>|"))
        EXPECT_FALSE(stem.contains(bad)) << stem.toStdString();
    for (const QChar ch : stem)
        EXPECT_TRUE(ch.unicode() >= 0x20 && ch.category() != QChar::Other_Format) << stem.toStdString();
    EXPECT_LE(stem.toUcs4().size(), 20 + CensusResultFile::kQuestionCharacters);

    // The file is made under that name, in the folder itself.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = CensusResultFile::Write(folder.path(), stem, {E("甲", "A")});
    EXPECT_EQ(path, folder.path() + QLatin1Char('/') + stem + QStringLiteral(".txt"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{stem + QStringLiteral(".txt")});
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ResultFileNameTest,
    ::testing::Values(
        NameCase{"FractionsAndAQuestionMark", "1/2 + 1/3 = ?  A 2/5 B 5/6", "1_2 + 1_3 = A 2_5 B 5_6"},
        NameCase{"CharactersWindowsRefuses", "a:b*c?d\"e<f>g|h\\i", "abcdefgh_i"},
        NameCase{"LineBreaksTabsAndWideBlanks", "第一题\n\t选择\u3000 \r\n 正确答案", "第一题 选择 正确答案"},
        NameCase{"NothingLeft", "???  ::", "答题结果"},
        NameCase{"Empty", "", "答题结果"},
        NameCase{"DotsAndBlanksAtTheEnds", "  ..hidden.. ", "hidden"},
        NameCase{"NoWayOutOfTheFolder", "../../etc/passwd", "_.._etc_passwd"},
        NameCase{"LongTextCut", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",
                 "一二三四五六七八九十一二三四五六七八九十一二三…"},
        NameCase{"CutNeverSplitsACharacter", "aaaaaaaaaaaaaaaaaaaaaa\U0001F600bbbb", "aaaaaaaaaaaaaaaaaaaaaa\U0001F600…"},
        NameCase{"CutEndsWithoutADot", "aaaaaaaaaaaaaaaaaaaaaa. bbbbb", "aaaaaaaaaaaaaaaaaaaaaa…"},
        NameCase{"ControlAndDirectionCharacters", "invoice\u202Efdp\x01\x7F.exe", "invoicefdp.exe"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

}  // namespace
