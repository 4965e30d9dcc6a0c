// File-transfer progress: the host's per-member list that stays until dismissed, how a row is drawn, and the viewer's download
// dialog through receiving, finished and failed.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>

#include <functional>

#include "FileTaskRole.h"
#include "QssManager.h"
#include "QuizTestApp.h"
#include "ReceiveFileProgressDialog.h"
#include "SendFileProgressDialog.h"
#include "UserListDelegate.h"

using quiztest::App;
using quiztest::ExecWith;

namespace {

class TransferDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        g_dpiScale = 1.0;
    }
    void TearDown() override { g_dpiScale = 1.0; }
};

QStandardItemModel* Model(SendFileProgressDialog& dialog)
{
    return qobject_cast<QStandardItemModel*>(
        dialog.findChild<QListView*>(QStringLiteral("listView_progress"))->model());
}

// The window stays until the host dismisses it, also once every file went out; closing
// it only hides it, and what is under way goes on: shown again, every row stands as it
// was left. "停止发送" asks for what is still under way to be taken back and shows only
// while something is.
TEST_F(TransferDialogsTest, SendStaysUntilDismissedAndClosingStopsNothing)
{
    SendFileProgressDialog dialog;
    int changes = 0, stops = 0;
    QObject::connect(&dialog, &SendFileProgressDialog::Changed, [&] { ++changes; });
    QObject::connect(&dialog, &SendFileProgressDialog::StopRequested, [&] { ++stops; });
    dialog.AddTask(QStringLiteral("t1"), QStringLiteral("张三"));
    dialog.AddTask(QStringLiteral("t2"), QStringLiteral("李四"));
    QStandardItemModel* model = Model(dialog);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->item(1)->data(FileTaskIdRole).toString(), QStringLiteral("t2"));
    EXPECT_EQ(model->item(1)->data(FileTaskUserNameRole).toString(), QStringLiteral("李四"));
    EXPECT_EQ(changes, 2);
    auto* stop = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_stop"));
    ASSERT_TRUE(stop);

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(stop->isVisible());
    stop->click();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(dialog.isVisible()) << "stopping closed the window";
    dialog.SetProgress(QStringLiteral("t1"), 100);
    dialog.SetProgress(QStringLiteral("t2"), 60);
    EXPECT_EQ(dialog.GetUnfinishedTasks(), std::vector<QString>{QStringLiteral("t2")});
    dialog.findChild<QPushButton*>(QStringLiteral("pushButton_progress_close"))->click();
    EXPECT_FALSE(dialog.isVisible());
    // Out of sight, the file goes on and its end is kept.
    dialog.SetProgress(QStringLiteral("t2"), 100);
    EXPECT_FALSE(dialog.IsSending());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(model->item(1)->text(), QStringLiteral("李四\t\t已发送"));
    EXPECT_FALSE(stop->isVisible()) << "nothing left to stop";
    // Everything sent: it waits for the host; nothing is set to close it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible()) << "the window closed by itself";
    for (const QTimer* timer : dialog.findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive() && timer->isSingleShot()) << timer->objectName().toStdString();
    dialog.findChild<QPushButton*>(QStringLiteral("pushButton_done"))->click();
    EXPECT_FALSE(dialog.isVisible());
}

// Each row reads as the host sees its file and member: waiting, the share that went,
// sent, or ended unsent; an end is final; the line above counts what was sent, and a
// send in which something ended unsent stays open to be read.
TEST_F(TransferDialogsTest, EachRowSaysHowItsFileStandsWithItsMember)
{
    SendFileProgressDialog dialog;
    dialog.AddTask(QStringLiteral("t1"), QStringLiteral("张三"), QStringLiteral("讲义.pdf"));
    dialog.AddTask(QStringLiteral("t2"), QStringLiteral("李四"), QStringLiteral("讲义.pdf"));
    dialog.AddTask(QStringLiteral("t3"), QStringLiteral("王五"), QStringLiteral("练习.docx"));
    const auto row = [&](int i) { return Model(dialog)->item(i)->text(); };
    const auto summary = [&] { return dialog.findChild<QLabel*>(QStringLiteral("label_summary"))->text(); };
    EXPECT_EQ(row(0), QStringLiteral("张三\t讲义.pdf\t等待接收"));
    EXPECT_EQ(summary(), QStringLiteral("已发送 0/3"));

    dialog.SetProgress(QStringLiteral("t1"), 0);
    EXPECT_EQ(row(0), QStringLiteral("张三\t讲义.pdf\t等待接收"));
    dialog.SetProgress(QStringLiteral("t1"), 45);
    EXPECT_EQ(row(0), QStringLiteral("张三\t讲义.pdf\t45%"));
    dialog.SetProgress(QStringLiteral("t1"), 100);
    EXPECT_EQ(row(0), QStringLiteral("张三\t讲义.pdf\t已发送"));
    dialog.SetProgress(QStringLiteral("t2"), 30);
    dialog.SetProgress(QStringLiteral("t2"), FileTaskNotReceived);
    // A report of the transfer that ended comes late: the end stays.
    dialog.SetProgress(QStringLiteral("t2"), 60);
    EXPECT_EQ(row(1), QStringLiteral("李四\t讲义.pdf\t失败：对方未接收"));
    EXPECT_EQ(summary(), QStringLiteral("已发送 1/3，1 个未发送"));
    dialog.SetProgress(QStringLiteral("t3"), FileTaskFailed);
    EXPECT_EQ(row(2), QStringLiteral("王五\t练习.docx\t失败：无法读取文件"));
    EXPECT_EQ(summary(), QStringLiteral("已发送 1/3，2 个未发送"));
    // Every other way a file ends unsent, each in its words.
    const struct {
        int end;
        const char* text;
    } ends[] = {{FileTaskQueueFull, "失败：排队已满，未发送"}, {FileTaskCancelled, "已取消"}};
    for (const auto& end : ends) {
        const QString id = QString::number(end.end);
        dialog.AddTask(id, QStringLiteral("赵六"), QStringLiteral("答案.txt"));
        dialog.SetProgress(id, end.end);
        dialog.SetProgress(id, 100);
        EXPECT_EQ(row(Model(dialog)->rowCount() - 1), QStringLiteral("赵六\t答案.txt\t") + QString::fromUtf8(end.text));
    }
    EXPECT_EQ(summary(), QStringLiteral("已发送 1/5，4 个未发送"));
    EXPECT_TRUE(dialog.GetUnfinishedTasks().empty());
}

// The window draws its own title row, which the frameless chrome drags by: the header
// it hands the chrome is that row as shown, at the window's top. It keeps its size,
// scaled with the screen, and leaves the program's other windows free while it shows.
TEST_F(TransferDialogsTest, SendWindowIsAFixedModelessWindowDraggedByItsOwnTitleRow)
{
    SendFileProgressDialog plain;
    g_dpiScale = 1.25;
    SendFileProgressDialog dialog;

    QPushButton other(QStringLiteral("other"));
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, Qt::NoModifier, other.rect().center());
    ASSERT_EQ(clicks, 1) << "a click does not reach the other window even without the dialog";

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QSize shown = dialog.size();
    EXPECT_NEAR(shown.width(), plain.width() * 1.25, 1.0);
    EXPECT_NEAR(shown.height(), plain.height() * 1.25, 1.0);
    dialog.resize(shown + QSize(100, 80));
    EXPECT_EQ(dialog.size(), shown) << "the window can be resized";
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, Qt::NoModifier, other.rect().center());
    EXPECT_EQ(clicks, 2) << "the program's other window takes no clicks while the dialog shows";

    auto* title = dialog.findChild<QWidget*>(QStringLiteral("widget_progress_title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->mapTo(&dialog, QPoint(0, 0)).y(), 0) << "the title row is not at the window's top";
    EXPECT_EQ(dialog.property("header_height"), QVariant(title->height()))
        << "the chrome drags by another height than the title row's";
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView_progress"));
    ASSERT_TRUE(list);
    EXPECT_NE(qobject_cast<UserListDelegate*>(list->itemDelegate()), nullptr) << "rows are not drawn as members";
    dialog.hide();
}

// --- drawing one row -------------------------------------------------------

class RowPainting : public TransferDialogsTest {
protected:
    void SetUp() override
    {
        TransferDialogsTest::SetUp();
        view_.resize(200, 100);
        view_.setModel(&model_);
    }

    // Draws the row on white and returns the picture.
    QImage Paint(const QString& name, int progress, bool started = true, const QString& file = QStringLiteral("f.txt"))
    {
        auto* item = new QStandardItem;
        item->setData(name, FileTaskUserNameRole);
        item->setData(file, FileTaskFileNameRole);
        item->setData(progress, FileTaskProgressRole);
        item->setData(started, FileTaskStartedRole);
        model_.appendRow(item);
        QImage image(kWidth, 24, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, kWidth, 24);
        delegate_.paint(&painter, option, model_.indexFromItem(item));
        return image;
    }

    // Leftmost and rightmost column in [from, to) with a pixel that is not
    // white; -1 when none.
    static std::pair<int, int> InkColumns(const QImage& image, int from, int to)
    {
        int first = -1, last = -1;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        return {first, last};
    }

    // Pixels in the columns [from, to) that are clearly of the colour.
    static int PixelsOf(const QImage& image, const QColor& colour, int from, int to)
    {
        int count = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                const int far = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                                std::abs(c.blue() - colour.blue());
                count += far < 60 ? 1 : 0;
            }
        return count;
    }

    static constexpr int kWidth = 400;
    const QRect row_{0, 0, kWidth, 24};
    QListView view_;
    QStandardItemModel model_;
    UserListDelegate delegate_{&view_, &model_, nullptr};
};

TEST_F(RowPainting, ShortNamesAreCentredLongOnesCutInsideTheirColumn)
{
    const QRect name = UserListDelegate::NameColumn(row_), file = UserListDelegate::FileColumn(row_);
    EXPECT_EQ(name.left(), 0);
    EXPECT_EQ(file.left(), name.right() + 1);
    EXPECT_EQ(UserListDelegate::StateColumn(row_).right(), kWidth - 1);
    const QImage shortRow = Paint(QStringLiteral("Ann"), 45);
    const auto shortInk = InkColumns(shortRow, name.left(), name.right() + 1);
    ASSERT_GE(shortInk.first, 0);
    // Centred: about as much room on either side of the name.
    EXPECT_GT(shortInk.first, 20);
    EXPECT_LT(std::abs(shortInk.first - (name.right() - shortInk.second)), 6);

    const QImage longRow = Paint(QStringLiteral("Bartholomew Wolfeschlegelsteinhausen"), 45, true,
                                 QStringLiteral("a very long file name that goes on and on.pdf"));
    const auto longInk = InkColumns(longRow, name.left(), name.right() + 1);
    ASSERT_GE(longInk.first, 0);
    EXPECT_LT(longInk.first, 8);
    // Neither text runs into the next column.
    EXPECT_LE(longInk.second, name.right() - 2) << "the name runs into the file column";
    const auto fileInk = InkColumns(longRow, file.left(), file.right() + 1);
    EXPECT_GE(fileInk.first, file.left() + 2);
    EXPECT_LE(fileInk.second, file.right() - 2) << "the file's name runs into the state column";
}

TEST_F(RowPainting, EachStateHasItsColourInItsColumnAlone)
{
    const QRect state = UserListDelegate::StateColumn(row_);
    const int from = state.left(), to = state.right() + 1;
    const QColor red(Qt::red), theme(0x22, 0xB5, 0x91), orange(0xE6, 0x7E, 0x22);
    const QImage running = Paint(QStringLiteral("a"), 45);
    EXPECT_GE(InkColumns(running, from, to).first, 0);
    EXPECT_EQ(PixelsOf(running, red, 0, kWidth) + PixelsOf(running, theme, 0, kWidth), 0);

    const QImage failed = Paint(QStringLiteral("a"), FileTaskFailed);
    EXPECT_GT(PixelsOf(failed, red, from, to), 0);
    EXPECT_EQ(PixelsOf(failed, red, 0, from), 0) << "only the state turns red";
    const QImage sent = Paint(QStringLiteral("a"), 100);
    EXPECT_GT(PixelsOf(sent, theme, from, to), 0);
    const QImage unsent = Paint(QStringLiteral("a"), FileTaskNotReceived);
    EXPECT_GT(PixelsOf(unsent, orange, from, to), 0);
    EXPECT_EQ(PixelsOf(unsent, red, 0, kWidth), 0);
}

TEST_F(RowPainting, RowIs24PixelsHighAtEveryScale)
{
    g_dpiScale = 2.0;
    model_.appendRow(new QStandardItem);
    const QSize hint = delegate_.sizeHint(QStyleOptionViewItem(), model_.index(0, 0));
    EXPECT_EQ(hint, QSize(view_.width(), 24));
}

// --- receive dialog --------------------------------------------------------

struct ReceiveCase {
    const char* label;
    std::vector<int> reports;
    QString percent;
    int bar;
    bool ended;  // finished or failed: "确定" and the status line shown
    const char* status;
    bool failed;
};

class ReceiveStateTest : public TransferDialogsTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveStateTest, ProgressReportsGiveTheState)
{
    const ReceiveCase& c = GetParam();
    g_dpiScale = 1.25;
    ReceiveFileProgressDialog dialog;
    dialog.show();
    for (int report : c.reports)
        dialog.SetProgress(report);
    auto* finish = dialog.findChild<QLabel*>(QStringLiteral("label_finish"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label_progress"))->text(), c.percent);
    EXPECT_EQ(dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"))->value(), c.bar);
    EXPECT_EQ(finish->isVisible(), c.ended);
    EXPECT_EQ(dialog.findChild<QWidget*>(QStringLiteral("widget_bottom"))->isVisible(), c.ended);
    EXPECT_EQ(dialog.IsFailed(), c.failed);
    // 280 x 156 or 280 x 196, times 1.25 (the first rounded, the second truncated).
    EXPECT_EQ(dialog.size(), c.ended ? QSize(350, 245) : QSize(350, 195));
    if (c.ended) {
        EXPECT_EQ(finish->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(finish->styleSheet(), c.failed ? QStringLiteral("color: red;") : QString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, ReceiveStateTest,
    ::testing::Values(ReceiveCase{"Fresh", {}, QStringLiteral("0%"), 0, false, "", false},
                      ReceiveCase{"Receiving", {1, 20, 45}, QStringLiteral("45%"), 45, false, "", false},
                      ReceiveCase{"Finished", {45, 100}, QStringLiteral("100%"), 100, true, "已完成", false},
                      ReceiveCase{"FinishedTwice", {99, 100, 100}, QStringLiteral("100%"), 100, true, "已完成", false},
                      ReceiveCase{"FailedKeepsLastFigure", {30, -1}, QStringLiteral("30%"), 30, true, "传输失败", true},
                      ReceiveCase{"FailedAfterLastStep", {100, -1}, QStringLiteral("100%"), 100, true, "传输失败",
                                  true}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return std::string(info.param.label); });

TEST_F(TransferDialogsTest, ReceiveConfirmGivesOneAndCloseGivesZero)
{
    ReceiveFileProgressDialog finished;
    EXPECT_EQ(finished.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(finished.property("header_height"), QVariant(36));
    EXPECT_EQ(ExecWith(finished,
                       [&] {
                           finished.SetProgress(100);
                           QTest::mouseClick(finished.findChild<QPushButton*>(QStringLiteral("pushButton_true")),
                                             Qt::LeftButton);
                       }),
              1);

    ReceiveFileProgressDialog receiving;
    EXPECT_EQ(ExecWith(receiving,
                       [&] {
                           receiving.SetProgress(50);
                           receiving.findChild<QPushButton*>(QStringLiteral("pushButton_recv_close"))->click();
                       }),
              0);
    EXPECT_FALSE(receiving.IsFailed());
}

TEST_F(TransferDialogsTest, ReceiveSetFinishedFalseHidesTheEndOnly)
{
    ReceiveFileProgressDialog dialog;
    dialog.show();
    dialog.SetProgress(100);
    dialog.SetFinished(false);
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("label_finish"))->isVisible());
    EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("widget_bottom"))->isVisible());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label_progress"))->text(), QStringLiteral("100%"));
}

// --- receive dialog: which file, and where it went ---------------------------

TEST_F(TransferDialogsTest, ReceiveNamesTheFileAndOnceDoneTheFolderItWasSavedIn)
{
    ReceiveFileProgressDialog dialog;
    dialog.SetFile(QStringLiteral("lesson.pdf"), QStringLiteral("/home/pupil/下载"));
    dialog.show();
    EXPECT_EQ(dialog.FileText().toStdString(), "接收文件：lesson.pdf");
    EXPECT_EQ(dialog.WhereText().toStdString(), "") << "no folder before the file is there";
    dialog.SetProgress(99);
    EXPECT_EQ(dialog.WhereText().toStdString(), "");
    // The name the file got (a clash gave it a number), then 100.
    dialog.SetSavedPath(QStringLiteral("/home/pupil/下载/lesson(1).pdf"));
    dialog.SetProgress(100);
    EXPECT_TRUE(dialog.IsFinished());
    EXPECT_EQ(dialog.FileText().toStdString(), "接收文件：lesson(1).pdf");
    EXPECT_EQ(dialog.WhereText().toStdString(), "已保存到：/home/pupil/下载");
    // The line under the bar adds its height to the finished dialog.
    EXPECT_EQ(dialog.size(), QSize(280, 196 + 28));
}

// Files offered one after the other follow in the same dialog, numbered, each from 0;
// a file that failed on the way is still said at the end.
TEST_F(TransferDialogsTest, ReceiveTakesTheNextFileInTheSameDialog)
{
    ReceiveFileProgressDialog dialog;
    dialog.StartFile(QStringLiteral("a.pdf"), QStringLiteral("/save"), 1, 2, 0);
    dialog.show();
    EXPECT_EQ(dialog.FileText().toStdString(), "接收文件（1/2）：a.pdf");
    dialog.SetTotal(3);
    EXPECT_EQ(dialog.FileText().toStdString(), "接收文件（1/3）：a.pdf");
    dialog.SetProgress(-1);
    ASSERT_TRUE(dialog.IsFailed());

    dialog.StartFile(QStringLiteral("b.pdf"), QStringLiteral("/save"), 2, 3, 1);
    EXPECT_FALSE(dialog.IsFailed());
    EXPECT_FALSE(dialog.IsFinished());
    EXPECT_EQ(dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"))->value(), 0);
    EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("widget_bottom"))->isVisible());
    EXPECT_EQ(dialog.size(), QSize(280, 156));
    EXPECT_EQ(dialog.FileText().toStdString(), "接收文件（2/3）：b.pdf");
    EXPECT_EQ(dialog.WhereText().toStdString(), "");
    dialog.SetSavedPath(QStringLiteral("/save/b.pdf"));
    dialog.SetProgress(100);
    EXPECT_EQ(dialog.WhereText().toStdString(), "已保存到：/save（另有 1 个文件接收失败）");
    auto* finish = dialog.findChild<QLabel*>(QStringLiteral("label_finish"));
    EXPECT_EQ(finish->text(), QStringLiteral("已完成"));
    EXPECT_TRUE(finish->styleSheet().isEmpty());
}

struct TroubleCase {
    const char* label;
    ReceiveFileProgressDialog::Trouble trouble;
    const char* where;
};

class ReceiveTroubleTest : public TransferDialogsTest, public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(ReceiveTroubleTest, AFailureSaysWhyWhenThatIsKnown)
{
    const TroubleCase& c = GetParam();
    ReceiveFileProgressDialog dialog;
    dialog.SetFile(QStringLiteral("film.mp4"), QStringLiteral("/home/pupil"));
    dialog.show();
    dialog.SetProgress(40);
    dialog.SetTrouble(c.trouble);
    dialog.SetProgress(-1);
    EXPECT_TRUE(dialog.IsFailed());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label_finish"))->text().toStdString(), "传输失败");
    EXPECT_EQ(dialog.WhereText().toStdString(), c.where);
    EXPECT_EQ(dialog.FileText().toStdString(), "接收文件：film.mp4");
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, ReceiveTroubleTest,
    ::testing::Values(TroubleCase{"TransferOnly", ReceiveFileProgressDialog::Trouble::None, ""},
                      TroubleCase{"NoSpace", ReceiveFileProgressDialog::Trouble::NoSpace, "磁盘空间不足，文件未保存"},
                      TroubleCase{"CannotSave", ReceiveFileProgressDialog::Trouble::CannotSave,
                                  "无法保存到：/home/pupil"}),
    [](const ::testing::TestParamInfo<TroubleCase>& info) { return std::string(info.param.label); });

// Whether a label shows its whole text, or an elided one with the whole text as tip.
::testing::AssertionResult FitsOrTells(const QLabel* label, const QString& whole)
{
    const int room = label->contentsRect().width();
    const int width = label->fontMetrics().horizontalAdvance(label->text());
    if (width > room)
        return ::testing::AssertionFailure() << label->objectName().toStdString() << " is cut: " << width << " > " << room;
    // The tip renders to the whole text (breaks allowed in long runs aside).
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    if (label->text() != whole && tip.toPlainText().remove(QChar(0x200B)) != whole)
        return ::testing::AssertionFailure() << label->objectName().toStdString() << " is elided without the whole text";
    return ::testing::AssertionSuccess();
}

// The dialog at the screen's own scale (this test runs at 96 dpi, at 144 dpi and with
// QT_SCALE_FACTOR=1.5): long names and folders are elided to fit with the whole text as
// a tip, and nothing is cut by the dialog's edge. Pictures are kept to be looked at.
TEST_F(TransferDialogsTest, ReceiveLookAtTheScreensScale)
{
    g_dpiScale = GetDpiScale();
    const QString scale = QStringLiteral("dpi%1-x%2")
                              .arg(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()))
                              .arg(qApp->devicePixelRatio());
    const QString folder = QStringLiteral(QJ_ARTIFACT_DIR);
    QDir().mkpath(folder);
    const QString longName = QStringLiteral("三年级二班期中复习资料（含答案与评分标准）最终版.docx");
    const QString longFolder = QStringLiteral("/home/pupil/文档/课堂资料/2024 春季学期/数学");
    struct Look {
        const char* state;
        std::function<void(ReceiveFileProgressDialog&)> drive;
    };
    const Look looks[] = {
        {"receiving", [&](ReceiveFileProgressDialog& d) { d.SetProgress(37); }},
        {"done",
         [&](ReceiveFileProgressDialog& d) {
             d.SetSavedPath(longFolder + "/" + longName);
             d.SetProgress(100);
         }},
        {"no-space",
         [&](ReceiveFileProgressDialog& d) {
             d.SetProgress(52);
             d.SetTrouble(ReceiveFileProgressDialog::Trouble::NoSpace);
             d.SetProgress(-1);
         }},
    };
    for (const Look& look : looks) {
        ReceiveFileProgressDialog dialog;
        dialog.SetFile(longName, longFolder);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        look.drive(dialog);
        QApplication::processEvents();
        const auto* text = dialog.findChild<QLabel*>(QStringLiteral("label_text"));
        const auto* where = dialog.findChild<QLabel*>(QStringLiteral("label_where"));
        EXPECT_TRUE(FitsOrTells(text, "接收文件：" + longName)) << look.state;
        if (where->isVisible()) {
            EXPECT_TRUE(FitsOrTells(where, dialog.WhereText())) << look.state;
            EXPECT_LE(where->mapTo(&dialog, where->rect().bottomRight()).y(), dialog.height()) << look.state;
        }
        const auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_true"));
        if (ok->isVisible())
            EXPECT_TRUE(dialog.rect().contains(QRect(ok->mapTo(&dialog, QPoint()), ok->size()))) << look.state;
        dialog.grab().save(folder + QStringLiteral("/receive-%1-%2.png").arg(QLatin1String(look.state), scale));
    }
}

}  // namespace
