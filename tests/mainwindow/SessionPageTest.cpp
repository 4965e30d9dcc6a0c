// The session page: the member list for host and viewer, the selection mode of
// the two tools, the context menu, the tool buttons, the overlay's loading
// label and tool strip, and the frames that reach the full-screen view.
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>

#include <atomic>
#include <thread>

#include "FullScreenViewWidget.h"
#include "IconButton.h"
#include "MainWindowTestEnv.h"
#include "MessageBoxDialog.h"
#include "NoMemberDialog.h"
#include "QuestionTypeDialog.h"
#include "ShowHostInfoDialog.h"
#include "ViewMaskWidget.h"

namespace {

using namespace mwtest;

std::list<MeetingUser> Members(int count, bool mobileLast = false)
{
    std::list<MeetingUser> users;
    for (int i = 1; i <= count; ++i)
        users.push_back({"学生" + std::to_string(i), uint(10 + i), mobileLast && i == count});
    return users;
}

class SessionPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Main().ShowHostView();
        page_ = Main().SessionPage();
    }
    void TearDown() override
    {
        for (auto* box = FindVisible<MessageBoxDialog>(); box; box = FindVisible<MessageBoxDialog>()) {
            box->reject();
            QCoreApplication::processEvents();
        }
        Main().SetUserList({});
        QCoreApplication::processEvents();
        Main().ShowHomeView();
    }
    void SetMembers(const std::list<MeetingUser>& users)
    {
        page_->SetUserList(users);
        QCoreApplication::processEvents();
    }
    QStandardItemModel* Model() { return page_->MemberModel(); }
    QStandardItem* Row(int row) { return Model()->item(row); }
    IconButton* Tool(const char* name) { return Child<IconButton>(page_, name); }
    QWidget* Widget(const char* name) { return Child(page_, name); }
    QStringList CheckStates()
    {
        QStringList states;
        for (int row = 0; row < Model()->rowCount(); ++row)
            states << QString::number(Row(row)->data(kUserCheckRole).toInt());
        return states;
    }

    ViewWidget* page_ = nullptr;
};

struct ListCase {
    bool host;
    int members;
    QStringList rows;
    QString count;
};

class MemberList : public SessionPageTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MemberList, LocalRowsComeFirstAndTheCountIncludesTheHost)
{
    const ListCase& c = GetParam();
    if (c.host)
        Main().ShowHostView();
    else
        Main().ShowViewerView();
    SetMembers(Members(c.members, true));
    QStringList rows;
    for (int row = 0; row < Model()->rowCount(); ++row)
        rows << Row(row)->text();
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(Child<QLabel>(page_, "label_current_members")->text(), c.count);
    EXPECT_EQ(Child<QLabel>(page_, "label_current_members")->text(), QStringLiteral("当前成员(%1)").arg(rows.size()));
    const int local = c.host ? 1 : 2;
    for (int row = 0; row < Model()->rowCount(); ++row) {
        const bool isLocal = row < local;
        EXPECT_EQ(Row(row)->data(kUserIdRole).toUInt() == 0, isLocal) << row;
        EXPECT_EQ(Row(row)->data(Qt::ForegroundRole).value<QColor>(),
                  QColor(isLocal ? QStringLiteral("#22B591") : QStringLiteral("#666666")))
            << row;
        EXPECT_EQ(Row(row)->data(kUserCheckRole).toInt(), -1) << row;
    }
    if (c.members > 0) {
        EXPECT_TRUE(Row(Model()->rowCount() - 1)->data(kUserMobileRole).toBool());
    }
    // Nobody joined: the empty-state picture and a short list.
    EXPECT_EQ(Widget("widget_view_none")->isHidden(), c.members > 0);
    EXPECT_EQ(Child<QListView>(page_, "listView")->maximumHeight(), c.members == 0 ? 60 : 16777215);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MemberList,
    ::testing::Values(ListCase{true, 0, {"主持人（我）"}, "当前成员(1)"},
                      ListCase{true, 2, {"主持人（我）", "学生1", "学生2"}, "当前成员(3)"},
                      // A viewer's list has the host and the viewer itself besides the
                      // others: the count is what the rows show.
                      ListCase{false, 0, {"主持人", "我"}, "当前成员(2)"},
                      ListCase{false, 1, {"主持人", "我", "学生1"}, "当前成员(3)"}),
    [](const auto& info) {
        return std::string(info.param.host ? "Host" : "Viewer") + std::to_string(info.param.members) + "Members";
    });

// A long share name (15 characters, as long as a name can be) is shown whole:
// the strip takes a second line instead of cutting it after six characters,
// and its tool tip holds the whole name. A short one keeps the one-line strip.
TEST_F(SessionPageTest, ALongShareNameUsesTheWholeStripAndIsItsToolTip)
{
    Main().show();
    QWidget* strip = Widget("widget_meeting_name");
    const QString longName = QStringLiteral("三年级二班数学课堂练习讨论分享");
    page_->SetShareTitle(QStringLiteral("Physics 7"));
    // The strip's new height comes with the layout's turn, a posted event.
    QCoreApplication::processEvents();
    const int oneLine = strip->height();
    // The tool tip is rich text of the name's own characters (names come from the host).
    auto tipShows = [strip] {
        QTextDocument tip;
        tip.setHtml(strip->toolTip());
        return tip.toPlainText();
    };
    EXPECT_EQ(tipShows(), QStringLiteral("Physics 7"));

    page_->SetShareTitle(longName);
    QCoreApplication::processEvents();
    EXPECT_EQ(tipShows(), longName);
    ASSERT_GT(strip->height(), oneLine) << "the name runs on to a second line";
    // Dark text on both halves of the strip, the second line too.
    const QImage shot = strip->grab().toImage();
    auto darkIn = [&](const QRect& part) {
        int dark = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                dark += qGray(shot.pixel(x, y)) < 80;
        return dark;
    };
    const QRect all = shot.rect();
    EXPECT_GT(darkIn(QRect(all.width() * 3 / 4, 0, all.width() / 4, all.height() / 2)), 10) << "first line to the end";
    EXPECT_GT(darkIn(QRect(0, all.height() / 2, all.width() / 2, all.height() / 2)), 10) << "second line";

    page_->SetShareTitle(QStringLiteral("Physics 7"));
    QCoreApplication::processEvents();
    EXPECT_EQ(strip->height(), oneLine);
}

TEST_F(SessionPageTest, ListHandedInFromAnotherThreadShowsOnceTheGuiThreadRuns)
{
    std::thread other([this] { page_->SetUserList(Members(3)); });
    other.join();
    EXPECT_EQ(Model()->rowCount(), 1);
    EXPECT_TRUE(PumpUntil([this] { return Model()->rowCount() == 4; }, 5000)) << Model()->rowCount();
}

TEST_F(SessionPageTest, HostToolsAreHiddenForAViewer)
{
    const char* hostOnly[] = {"pushButton_question", "pushButton_white_board", "pushButton_batch",
                              "pushButton_change_source", "pushButton_ip", "widget_view_record"};
    Main().ShowViewerView();
    for (const char* name : hostOnly)
        EXPECT_TRUE(Widget(name)->isHidden()) << name;
    EXPECT_FALSE(Widget("pushButton_file_path")->isHidden());
    EXPECT_FALSE(Widget("pushButton_exit_meeting")->isHidden());
    // The leave button says what it does for whom.
    EXPECT_EQ(Widget("pushButton_exit_meeting")->toolTip(), QStringLiteral("离开这次共享"));
    EXPECT_FALSE(Widget("pushButton_file_path")->toolTip().isEmpty());
    Main().ShowHostView();
    for (const char* name : hostOnly)
        EXPECT_FALSE(Widget(name)->isHidden()) << name;
    EXPECT_EQ(Widget("pushButton_exit_meeting")->toolTip(), QStringLiteral("结束共享，所有成员将断开"));
}

TEST_F(SessionPageTest, ToolIconsFollowHoverAndPressAndAllExist)
{
    IconButton* button = Tool("pushButton_batch");
    for (const QString& path : {button->normalIcon, button->hoverIcon, button->pressedIcon})
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->CurrentIconPath(), QStringLiteral(":/image/view-widget/batch_hover.png"));
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(button->CurrentIconPath(), QStringLiteral(":/image/view-widget/batch_press.png"));
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(button->CurrentIconPath(), QStringLiteral(":/image/view-widget/batch_hover.png"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->CurrentIconPath(), QStringLiteral(":/image/view-widget/batch.png"));
    button->setChecked(false);
    EXPECT_EQ(button->iconSize(), QSize(18, 18));
}

TEST(IconButtonTest, CheckedButtonsUseTheirCheckedPictures)
{
    IconButton button;
    button.setCheckable(true);
    button.normalIcon = "n";
    button.hoverIcon = "h";
    button.checkedNormalIcon = "cn";
    button.checkedPressedIcon = "cp";
    struct Case {
        int state;
        bool checked;
        const char* icon;
    } cases[] = {{0, false, "n"}, {1, false, "h"}, {2, false, "h"} /* empty path keeps the icon */,
                 {2, true, "cp"}, {0, true, "cn"}, {1, true, "cn"}, {7, false, "cn"}};
    for (const Case& c : cases) {
        button.UpdateIcon(c.state, c.checked);
        EXPECT_EQ(button.CurrentIconPath(), QString::fromLatin1(c.icon)) << c.state << c.checked;
    }
}

TEST_F(SessionPageTest, ToolsWithNobodyJoinedUncheckAndPointTheTipAtTheButton)
{
    Tool("pushButton_batch")->click();
    EXPECT_FALSE(Tool("pushButton_batch")->isChecked());
    EXPECT_TRUE(Widget("widget_view_select_user")->isHidden());
    auto* tip = FindVisible<NoMemberDialog>();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->pos(), Tool("pushButton_batch")->mapToGlobal(QPoint(0, 0)) + QPoint(-5, -85));

    Tool("pushButton_question")->click();
    EXPECT_FALSE(Tool("pushButton_question")->isChecked());
    EXPECT_EQ(FindVisible<NoMemberDialog>()->pos(),
              Tool("pushButton_question")->mapToGlobal(QPoint(0, 0)) + QPoint(-5, -85));

    Child<QPushButton>(page_, "pushButton_ip")->click();
    auto* info = FindVisible<ShowHostInfoDialog>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pos(), Child(page_, "pushButton_ip")->mapToGlobal(QPoint(0, 0)) + QPoint(-5, -55));
    info->hide();
}

TEST_F(SessionPageTest, SelectionModeStartsAllCheckedAndSurvivesARebuild)
{
    SetMembers(Members(3));
    Tool("pushButton_question")->click();
    ASSERT_TRUE(Tool("pushButton_question")->isChecked());
    EXPECT_FALSE(Widget("widget_view_select_user")->isHidden());
    EXPECT_FALSE(Widget("pushButton_view_select_all_user")->isHidden());
    EXPECT_EQ(CheckStates(), QStringList({"-1", "1", "1", "1"}));
    EXPECT_EQ(page_->Selection(), (std::set<uint>{11, 12, 13}));

    // The other tool takes over and the first is unchecked.
    Tool("pushButton_batch")->click();
    EXPECT_FALSE(Tool("pushButton_question")->isChecked());
    EXPECT_TRUE(Tool("pushButton_batch")->isChecked());

    // Unchecking a member, then a new list: checks are kept, newcomers come in unchecked.
    auto* list = Child<QListView>(page_, "listView");
    emit list->clicked(Model()->index(2, 0));
    EXPECT_EQ(page_->Selection(), (std::set<uint>{11, 13}));
    emit list->clicked(Model()->index(0, 0));  // the host row has no check box
    EXPECT_EQ(page_->Selection(), (std::set<uint>{11, 13}));
    auto more = Members(4);
    SetMembers(more);
    EXPECT_EQ(CheckStates(), QStringList({"-1", "1", "0", "1", "0"}));
    EXPECT_EQ(Child<QLabel>(page_, "label_current_members")->text(), QStringLiteral("当前成员(5)"));

    // Select-all from the second row on; off clears every check.
    auto* all = Child<QPushButton>(page_, "pushButton_view_select_all_user");
    all->setChecked(false);
    emit all->clicked(false);
    EXPECT_TRUE(page_->Selection().empty());
    EXPECT_EQ(CheckStates(), QStringList({"-1", "0", "0", "0", "0"}));
    all->setChecked(true);
    emit all->clicked(true);
    EXPECT_EQ(page_->Selection().size(), 4u);

    // Everyone leaves: selection mode ends by itself.
    SetMembers({});
    EXPECT_FALSE(Tool("pushButton_batch")->isChecked());
    EXPECT_TRUE(Widget("widget_view_select_user")->isHidden());
}

TEST_F(SessionPageTest, OkWithNobodyCheckedSendsNothingAndWithMembersAsksTheQuestion)
{
    SetMembers(Members(2));
    Tool("pushButton_question")->click();
    auto* all = Child<QPushButton>(page_, "pushButton_view_select_all_user");
    all->setChecked(false);
    emit all->clicked(false);
    Child<QPushButton>(page_, "pushButton_view_select_ok")->click();
    EXPECT_FALSE(Tool("pushButton_question")->isChecked());
    EXPECT_TRUE(Widget("widget_view_select_user")->isHidden());
    // It would open by a call queued at the click: run here.
    QCoreApplication::processEvents();
    EXPECT_EQ(FindVisible<QuestionTypeDialog>(), nullptr);

    // With members checked the question set-up opens after the click returned.
    Tool("pushButton_question")->click();
    bool openedLater = false;
    Script script;
    script.OnWindow<QuestionTypeDialog>([](QuestionTypeDialog* dialog) { dialog->reject(); });
    Child<QPushButton>(page_, "pushButton_view_select_ok")->click();
    openedLater = FindVisible<QuestionTypeDialog>() == nullptr;
    ASSERT_TRUE(script.WaitFinished(5000));
    EXPECT_TRUE(openedLater);
    EXPECT_EQ(CheckStates(), QStringList({"-1", "-1", "-1"}));
}

TEST_F(SessionPageTest, ContextMenuOnlyForMembersOnTheHostPage)
{
    SetMembers(Members(2));
    auto* list = Child<QListView>(page_, "listView");
    list->resize(list->width(), 200);
    auto menuAt = [&](int row) {
        // The menu runs a loop of its own: the request returns once it closed, or at
        // once when there is none. The menu is read and closed as soon as it shows.
        QStringList actions;
        QTimer seek;
        seek.setInterval(20);
        QObject::connect(&seek, &QTimer::timeout, [&actions] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                if (actions.isEmpty())
                    for (QAction* action : menu->actions())
                        actions << action->text();
                menu->close();
            }
        });
        seek.start();
        const QPoint at = row < 0 ? QPoint(5, list->viewport()->height() - 2) : list->visualRect(Model()->index(row, 0)).center();
        emit list->customContextMenuRequested(at);
        seek.stop();
        return actions;
    };
    // Removal is set apart from sending a file, so that it is not picked by a slip.
    EXPECT_EQ(menuAt(1), QStringList({"传输文件", "", "删除成员"}));
    EXPECT_TRUE(menuAt(0).isEmpty()) << "host row";
    EXPECT_TRUE(menuAt(-1).isEmpty()) << "empty area";
    Main().ShowViewerView();
    SetMembers(Members(2));
    EXPECT_TRUE(menuAt(2).isEmpty()) << "viewer page";
}

TEST_F(SessionPageTest, RecordingStateChangesTheTabAndBlocksChangingTheSource)
{
    auto* record = Child<QPushButton>(page_, "pushButton_view_record");
    const QImage idle = record->grab().toImage();
    Main().SetRecordState(true);
    EXPECT_EQ(record->property("started"), QVariant(true));
    EXPECT_NE(record->grab().toImage(), idle) << "the tab shows the recording picture";

    QString message;
    Script script;
    script.OnMessage(&message);
    Tool("pushButton_change_source")->click();
    ASSERT_TRUE(script.WaitFinished(5000));
    EXPECT_EQ(message, QStringLiteral("请先停止录制"));
    Main().SetRecordState(false);
    EXPECT_EQ(record->grab().toImage(), idle);
}

TEST_F(SessionPageTest, LeavingNeedsTheConfirmation)
{
    SetMembers(Members(1));
    Tool("pushButton_batch")->click();
    QString question;
    Script cancel;
    cancel.OnMessage(&question, "pushButton_cancel");
    Tool("pushButton_exit_meeting")->click();
    ASSERT_TRUE(cancel.WaitFinished(5000));
    EXPECT_EQ(question, QStringLiteral("确定退出？退出将会结束这次共享"));
    EXPECT_EQ(CurrentPage(), page_);
    EXPECT_TRUE(Tool("pushButton_batch")->isChecked());

    // With a recording running, the question says what becomes of it.
    Main().SetRecordState(true);
    Script recording;
    recording.OnMessage(&question, "pushButton_cancel");
    Tool("pushButton_exit_meeting")->click();
    ASSERT_TRUE(recording.WaitFinished(5000));
    EXPECT_EQ(question, QStringLiteral("确定退出？退出将会结束这次共享\n正在进行的录制将停止并保存"));
    Main().SetRecordState(false);

    Script ok;
    ok.OnMessage(nullptr);
    Tool("pushButton_exit_meeting")->click();
    ASSERT_TRUE(ok.WaitFinished(5000));
    EXPECT_EQ(CurrentPage(), Main().Home());
    EXPECT_FALSE(Tool("pushButton_batch")->isChecked());
}

TEST_F(SessionPageTest, MemberRowsAreThirtyHighTimesTheFactor)
{
    SetMembers(Members(1));
    auto* list = Child<QListView>(page_, "listView");
    EXPECT_EQ(list->itemDelegate()->sizeHint(QStyleOptionViewItem(), Model()->index(1, 0)), QSize(list->width(), 30));
    ScaleGuard scale(1.5);
    EXPECT_EQ(list->itemDelegate()->sizeHint(QStyleOptionViewItem(), Model()->index(1, 0)),
              QSize(qRound(list->width() * 1.5), 45));
}

TEST_F(SessionPageTest, EmptyFrameClearsTheHiddenFullScreenViewAndEndsLoading)
{
    Main().ShowViewerView();
    Main().ShowLoading();
    ViewMaskWidget* overlay = page_->Overlay();
    ViewMaskWidget* fullOverlay = page_->FullScreenView()->Overlay();
    EXPECT_TRUE(overlay->LoadingVisible());
    EXPECT_TRUE(fullOverlay->LoadingVisible());
    ASSERT_FALSE(page_->FullScreenView()->isVisible());

    // A picture ends the page's loading; only the empty frame reaches the hidden full-screen view.
    std::vector<uint8_t> y(64 * 64, 200), uv(32 * 32, 128);
    Main().ShowVideoFrame(y.data(), uv.data(), uv.data(), 64, 32, 32, 64, 64);
    EXPECT_TRUE(PumpUntil([overlay] { return !overlay->LoadingVisible(); }, 5000));
    EXPECT_TRUE(fullOverlay->LoadingVisible());
    Main().ShowVideoFrame(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    EXPECT_TRUE(PumpUntil([fullOverlay] { return !fullOverlay->LoadingVisible(); }, 5000));
}

// Counts the queued calls that reach a widget.
class MetaCallCounter : public QObject {
public:
    explicit MetaCallCounter(QObject* target) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
    std::atomic<int> count{0};
};

TEST(ViewMaskTest, FramesPostToTheLabelOnlyWhenItsVisibilityChanges)
{
    ViewMaskWidget overlay;
    overlay.SetMode(ViewMaskWidget::kViewerMode);
    overlay.SetLoading(true);
    MetaCallCounter counter(overlay.findChild<QLabel*>(QStringLiteral("label_loading_video")));
    std::thread frames([&overlay] {
        for (int i = 0; i < 200; ++i)
            overlay.SetLoading(false);
    });
    frames.join();
    // Every call the frames posted is run here.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.count, 1);
    EXPECT_FALSE(overlay.LoadingVisible());
    // Every mode change hides the label too.
    overlay.SetLoading(true);
    QCoreApplication::processEvents();
    overlay.SetMode(ViewMaskWidget::kFullScreenMode);
    EXPECT_FALSE(overlay.LoadingVisible());
}

struct StripCase {
    int mode;
    bool shown;
    const char* button;  // the one the strip shows
    const char* tip;
};

class ToolStrip : public ::testing::TestWithParam<StripCase> {};

// A viewer's strip is in sight from the start and stays, whatever the pointer does;
// its button says what it does. The host's page has none.
TEST_P(ToolStrip, StaysInSightForAViewerAndNeverShowsForTheHost)
{
    ViewMaskWidget overlay;
    overlay.resize(400, 300);
    overlay.SetMode(GetParam().mode);
    overlay.show();
    EXPECT_EQ(overlay.ToolStripVisible(), GetParam().shown);
    const qjtest::EventCount ticks(&overlay, QEvent::Timer);
    QMouseEvent move(QEvent::MouseMove, QPointF(120, 100), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&overlay, &move);
    // The ticks that hid the strip after a move (kTickMs each) have come and gone.
    ASSERT_TRUE(ticks.PumpUntilAtLeast(3, ViewMaskWidget::kTickMs * 3 + 10000));
    EXPECT_EQ(overlay.ToolStripVisible(), GetParam().shown);
    if (!GetParam().shown)
        return;
    auto* button = Child<QPushButton>(&overlay, GetParam().button);
    EXPECT_FALSE(button->isHidden());
    EXPECT_FALSE(button->text().isEmpty());
    EXPECT_EQ(button->toolTip(), QString::fromUtf8(GetParam().tip));
}

INSTANTIATE_TEST_SUITE_P(Modes, ToolStrip,
                         ::testing::Values(StripCase{ViewMaskWidget::kHostMode, false, nullptr, nullptr},
                                           StripCase{ViewMaskWidget::kViewerMode, true, "pushButton_show_fullscreen",
                                                     "全屏观看，按 Esc 退出"},
                                           StripCase{ViewMaskWidget::kFullScreenMode, true, "pushButton_show_normal",
                                                     "退出全屏（Esc）"}),
                         [](const auto& info) { return std::to_string(info.param.mode); });

}  // namespace
