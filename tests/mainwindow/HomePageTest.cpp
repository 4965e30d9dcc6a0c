// The home page: the share name it offers and its limit, the address and join
// rules, the list of shares in rows of four (as the LAN may fill it: same names,
// locks, class names alike, a list that changes all the time, a flood), creating a
// share and the typed join.
#include <QButtonGroup>
#include <QDir>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>

#include "AdminButtonsForm.h"
#include "InputIPDialog.h"
#include "InputNameDialog.h"
#include "ItemButton.h"
#include "LoadingDialog.h"
#include "MainWindowTestEnv.h"
#include "PreViewDialog.h"

namespace {

using namespace mwtest;

// One row of the default-name table: a host name as the computer reports it, and the share name
// expected from it. Both are read as UTF-8 so that non-Latin host names can be cases.
struct NameCase {
    const char* hostName;
    const char* shareName;
};

class DefaultShareName : public ::testing::TestWithParam<NameCase> {};

// Both functions must give the same result for every row, so the name offered on the home page and
// the name shown on a list entry agree. Going by the rows, only an upper-case "DESKTOP-" at the
// very start is removed.
TEST_P(DefaultShareName, DropsOnlyAnUpperCaseDesktopPrefix)
{
    EXPECT_EQ(HomeWidget::DefaultShareName(QString::fromUtf8(GetParam().hostName)),
              QString::fromUtf8(GetParam().shareName));
    EXPECT_EQ(AdminButtonsForm::DisplayName(QString::fromUtf8(GetParam().hostName)),
              QString::fromUtf8(GetParam().shareName));
}

// Traced: "DESKTOP-AB12CD" becomes "AB12CD"; "desktop-AB12CD" is kept whole, so the match is
// case-sensitive; "MY-DESKTOP-1" is kept because the prefix is not at the start; "DESKTOP-" alone
// leaves an empty name; a name without the prefix passes unchanged.
INSTANTIATE_TEST_SUITE_P(Names, DefaultShareName,
                         ::testing::Values(NameCase{"DESKTOP-AB12CD", "AB12CD"}, NameCase{"desktop-AB12CD", "desktop-AB12CD"},
                                           NameCase{"MY-DESKTOP-1", "MY-DESKTOP-1"}, NameCase{"DESKTOP-", ""},
                                           NameCase{"教室电脑", "教室电脑"}));

// Text handed to HomeWidget::IsValidAddress and whether it must be accepted. Every case is ASCII,
// hence fromLatin1.
struct AddressCase {
    const char* text;
    bool valid;
};

class AddressRule : public ::testing::TestWithParam<AddressCase> {};

// The whole string must be the address: four dot-separated decimals from 0 to 255, no leading
// zero, no blanks around it, and no part missing or extra.
TEST_P(AddressRule, FourDecimalsWithoutLeadingZerosAndNothingElse)
{
    EXPECT_EQ(HomeWidget::IsValidAddress(QString::fromLatin1(GetParam().text)), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressRule,
    ::testing::Values(AddressCase{"192.168.1.1", true}, AddressCase{"0.0.0.0", true},
                      AddressCase{"255.255.255.255", true}, AddressCase{"10.0.200.9", true},
                      AddressCase{"192.168.01.1", false}, AddressCase{"256.1.1.1", false}, AddressCase{"1.2.3", false},
                      AddressCase{" 1.2.3.4", false}, AddressCase{"1.2.3.4 ", false}, AddressCase{"1.2.3.4.5", false},
                      AddressCase{"1..2.3", false}, AddressCase{"", false}, AddressCase{"a.b.c.d", false}));

// An address and a name as typed for a join, with the HomeWidget::ManualJoin outcome that
// CheckManualJoin must give for them.
struct JoinCase {
    const char* address;
    const char* name;
    HomeWidget::ManualJoin outcome;
};

class ManualJoinRule : public ::testing::TestWithParam<JoinCase> {};

// With a bad address and an empty name, the expected answer is AskAddressAgain. The name is
// therefore judged only after the address passes.
TEST_P(ManualJoinRule, AddressIsCheckedBeforeTheName)
{
    EXPECT_EQ(HomeWidget::CheckManualJoin(QString::fromLatin1(GetParam().address), QString::fromUtf8(GetParam().name)),
              GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Joins, ManualJoinRule,
                         ::testing::Values(JoinCase{"10.1.1.1", "小明", HomeWidget::ManualJoin::Join},
                                           JoinCase{"10.1.1.1", " ", HomeWidget::ManualJoin::Join},
                                           JoinCase{"10.1.1.1", "", HomeWidget::ManualJoin::AskNameAgain},
                                           JoinCase{"10.1.1.01", "", HomeWidget::ManualJoin::AskAddressAgain},
                                           JoinCase{"10.1.1", "小明", HomeWidget::ManualJoin::AskAddressAgain}));

// Works on the home page of the shared main window. Each test starts on the home view and ends
// with the share list emptied, so entries and row counts never carry into the next test.
class HomePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Main().ShowHomeView();
        home_ = Main().Home();
    }
    void TearDown() override { home_->UpdateHostList({}); }

    QListWidget* List() { return Child<QListWidget>(home_, "listWidget"); }
    QWidget* JoinArea() { return Child(home_, "widget_join_share"); }
    // The stacked widget's current page tells the join area's state: "page_share" while shares are
    // listed, "page_no_share" when there are none.
    QWidget* JoinPage() { return Child<QStackedWidget>(home_, "stackedWidget")->currentWidget(); }
    // Each list item carries an AdminButtonsForm as its item widget, and the button in it is found
    // by object name with the column appended. Returns null when the row holds no such form.
    ItemButton* Entry(int row, int index)
    {
        auto* form = qobject_cast<AdminButtonsForm*>(List()->itemWidget(List()->item(row)));
        return form ? form->findChild<ItemButton*>(QStringLiteral("pushButton_admin%1").arg(index)) : nullptr;
    }
    static QVector<ShareHostInfo> Hosts(int count)
    {
        QVector<ShareHostInfo> hosts;
        for (int i = 0; i < count; ++i)
            hosts.append(Host(QStringLiteral("10.0.0.%1").arg(i + 1).toLatin1().constData(), quint16(9501 + i),
                              QStringLiteral("DESKTOP-PC%1").arg(i)));
        return hosts;
    }
    // The entry at index of the whole list.
    ItemButton* At(int index)
    {
        return Entry(index / AdminButtonsForm::kButtonsPerRow, index % AdminButtonsForm::kButtonsPerRow);
    }
    // The tool tip is HTML, so rendering it gives the text a user reads. Zero-width spaces are
    // removed so that substring checks are not split by them.
    static QString TipOf(const ItemButton* button)
    {
        QTextDocument tip;
        tip.setHtml(button->toolTip());
        return tip.toPlainText().remove(QChar(0x200B));
    }
    static ShareHostInfo Host(const char* ip, quint16 port, const QString& name, const QString& pc = {},
                              bool locked = false)
    {
        ShareHostInfo host;
        host.ip = QString::fromLatin1(ip);
        host.port = port;
        host.name = name;
        host.hostName = pc;
        host.locked = locked;
        return host;
    }
    // Every host has the same address and a port from 10000 upward, so only the port and the
    // distinct name tell them apart.
    static QVector<ShareHostInfo> Many(int count)
    {
        QVector<ShareHostInfo> hosts;
        for (int i = 0; i < count; ++i)
            hosts.append(Host("10.0.0.1", quint16(10000 + i), QStringLiteral("共享%1").arg(i)));
        return hosts;
    }

    HomeWidget* home_ = nullptr;
};

// Setting the text alone does not store it; the test emits editingFinished by hand to get the
// store written. The field is then set back and stored again, so later tests see the starting
// name.
TEST_F(HomePageTest, FirstStartOffersTheComputerNameAndStoresIt)
{
    // The program started with an empty settings store.
    const QString expected = HomeWidget::DefaultShareName(QHostInfo::localHostName());
    EXPECT_EQ(Child<QLineEdit>(home_, "lineEdit_create_share")->text(), expected);
    EXPECT_EQ(QString::fromStdString(StoredText("share.name")), expected);
    EXPECT_EQ(Child<QLineEdit>(home_, "lineEdit_create_share")->maxLength(), 15);

    auto* edit = Child<QLineEdit>(home_, "lineEdit_create_share");
    edit->setText(QStringLiteral("三年二班"));
    emit edit->editingFinished();
    EXPECT_EQ(StoredText("share.name"), "三年二班");
    edit->setText(expected);
    emit edit->editingFinished();
}

// Five shares fill row 0 and column 0 of row 1. The other three buttons of that row stay in place
// but hidden, which the loop below checks.
TEST_F(HomePageTest, FiveSharesMakeTwoRowsOfFourAndOne)
{
    home_->UpdateHostList(Hosts(5));
    ASSERT_EQ(List()->count(), 2);
    EXPECT_EQ(JoinPage()->objectName(), QStringLiteral("page_share"));
    // The join area keeps a width of 260 in both states; only its height changes, between
    // kListHeight and kEmptyHeight.
    EXPECT_EQ(JoinArea()->size(), QSize(260, HomeWidget::kListHeight));
    EXPECT_TRUE(Child(home_, "label_hint")->isHidden());
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(Entry(0, i), nullptr);
        EXPECT_FALSE(Entry(0, i)->isHidden()) << i;
        EXPECT_EQ(Entry(0, i)->NameLabel()->text(), QStringLiteral("PC%1").arg(i));
    }
    EXPECT_FALSE(Entry(1, 0)->isHidden());
    EXPECT_EQ(Entry(1, 0)->Ip(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(Entry(1, 0)->Port(), 9505);
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(Entry(1, i)->isHidden()) << i;
    // A picture of the listing page, kept for people to look at.
    Entry(0, 1)->setChecked(true);
    // Lets the checked entry repaint before the window is grabbed into the picture.
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(QJ_TESTS_BIN_DIR "/artefacts/mainwindow"));
    EXPECT_TRUE(Main().grab().save(QStringLiteral(QJ_TESTS_BIN_DIR "/artefacts/mainwindow/home-listing.png")));

    // An empty list shows the empty state; its rows go (a flood of announcements that
    // ended leaves nothing behind).
    home_->UpdateHostList({});
    EXPECT_EQ(JoinPage()->objectName(), QStringLiteral("page_no_share"));
    EXPECT_EQ(JoinArea()->size(), QSize(260, HomeWidget::kEmptyHeight));
    EXPECT_FALSE(Child(home_, "label_hint")->isHidden());
    EXPECT_EQ(List()->count(), 0);
}

// A name from the network may hold markup. The label must be plain text so "<img src=x>" shows as
// characters. The expected text is built by ItemButton::TwoLines from the label's font and the
// button's width, so the test follows that function's wrapping.
TEST_F(HomePageTest, NamesFromTheNetworkAreShownLiterallyAndCutToTheButton)
{
    const QString markup = QStringLiteral("<img src=x><b>课</b>");
    const QString longName = QStringLiteral("一个非常非常非常长的共享名字");
    home_->UpdateHostList({Host("10.0.0.1", 9501, markup), Host("10.0.0.2", 9502, longName)});
    ItemButton* first = Entry(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->NameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(first->NameLabel()->text(), ItemButton::TwoLines(markup, first->NameLabel()->font(), first->width()));
    // The tool tip renders to exactly the name's characters.
    QTextDocument tip;
    tip.setHtml(first->toolTip());
    // The tip's first rendered line equals the raw name, so the markup in it was escaped rather
    // than rendered.
    EXPECT_EQ(tip.toPlainText().section(QLatin1Char('\n'), 0, 0), markup);

    ItemButton* second = Entry(0, 1);
    // A name too long for the button ends in an ellipsis (U+2026), while its tip still gives the
    // whole name once zero-width spaces are removed.
    EXPECT_TRUE(second->NameLabel()->text().endsWith(QChar(0x2026))) << second->NameLabel()->text().toStdString();
    tip.setHtml(second->toolTip());
    EXPECT_EQ(tip.toPlainText().remove(QChar(0x200B)).section(QLatin1Char('\n'), 0, 0), longName);
}

// The check is exclusive across every row, not only within one AdminButtonsForm, and the checked
// entry is also the one that reports Highlighted.
TEST_F(HomePageTest, OneEntryIsCheckedAcrossAllRows)
{
    home_->UpdateHostList(Hosts(6));
    Entry(0, 2)->setChecked(true);
    Entry(1, 1)->setChecked(true);
    EXPECT_FALSE(Entry(0, 2)->isChecked());
    EXPECT_TRUE(Entry(1, 1)->isChecked());
    EXPECT_TRUE(Entry(1, 1)->Highlighted());
    EXPECT_FALSE(Entry(0, 2)->Highlighted());
}

TEST_F(HomePageTest, AClickAsksForANameAndJoinsTheAnnouncedPort)
{
    home_->UpdateHostList({Host("127.0.0.1", 9599, QStringLiteral("教室"))});
    // The name dialog opens on a click, after the click handler returned;
    // cancelling it joins nothing.
    bool openedLater = false;
    Script cancel;
    cancel.OnWindow<InputNameDialog>([](InputNameDialog* dialog) { Click(dialog, "pushButton_goback"); });
    Entry(0, 0)->click();
    // Right after click() returns, the name dialog must not be showing yet.
    openedLater = FindVisible<InputNameDialog>() == nullptr;
    ASSERT_TRUE(cancel.WaitFinished(5000));
    EXPECT_TRUE(openedLater);
    // What the cancel queued has run.
    QCoreApplication::processEvents();
    // Cancelling must not start a join, so no loading dialog may be left after the queued work has
    // run.
    EXPECT_EQ(FindVisible<LoadingDialog>(), nullptr);

    // A double click leads to the same dialog, and the list may be replaced
    // while it is open without harm. Nothing listens on that port: the join
    // fails with the program's message, which names the port.
    QString message;
    Script join;
    // The script's steps run in order: replace the list while the name dialog is open, press OK,
    // then take the text of the message that follows.
    join.OnWindow<InputNameDialog>([this](InputNameDialog*) { home_->UpdateHostList(Hosts(3)); })
        .OnWindow<InputNameDialog>([](InputNameDialog* dialog) { Click(dialog, "pushButton_ok"); })
        .OnMessage(&message);
    emit Entry(0, 0)->sigDoubleClicked();
    ASSERT_TRUE(join.WaitFinished(15000));
    // The message must name 9599, the port of the clicked entry, even though the list now holds
    // only ports 9501 to 9503.
    EXPECT_TRUE(message.contains(QStringLiteral("9599"))) << message.toStdString();
    EXPECT_EQ(CurrentPage(), Main().Home());
}

// Return accepts the dialog with its field empty. The page then asks again, the question is
// declined with "pushButton_cancel", and the checks afterwards show that neither a join nor a new
// dialog followed.
TEST_F(HomePageTest, AListJoinWithAnEmptyNameAsksAgainInsteadOfJoining)
{
    home_->UpdateHostList({Host("127.0.0.1", 9599, QStringLiteral("教室"))});
    QString question;
    Script script;
    // Return accepts the dialog whatever the field holds.
    script.OnWindow<InputNameDialog>([](InputNameDialog* dialog) {
              auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
              name->clear();
              QTest::keyClick(name, Qt::Key_Return);
          })
        .OnMessage(&question, "pushButton_cancel");
    Entry(0, 0)->click();
    ASSERT_TRUE(script.WaitFinished(10000));
    // What the last answer queued has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(question, QStringLiteral("昵称为空, 是否重新输入？"));
    EXPECT_EQ(FindVisible<LoadingDialog>(), nullptr);
    EXPECT_EQ(FindVisible<InputNameDialog>(), nullptr);
}

TEST_F(HomePageTest, CreatingAShareNeedsANameAndOpensTheSourceChooser)
{
    auto* edit = Child<QLineEdit>(home_, "lineEdit_create_share");
    const QString saved = edit->text();
    edit->clear();
    QString message;
    Script script;
    script.OnMessage(&message);
    Click(home_, "pushButton_create_share");
    ASSERT_TRUE(script.WaitFinished(5000));
    EXPECT_EQ(message, QStringLiteral("请先输入共享名！"));
    EXPECT_EQ(App().GetSourcePicker(), nullptr);

    // Blanks are a name.
    edit->setText(QStringLiteral("  "));
    Script chooser;
    chooser.OnWindow<PreViewDialog>([](PreViewDialog* dialog) { dialog->reject(); });
    Click(home_, "pushButton_create_share");
    ASSERT_TRUE(chooser.WaitFinished(10000));
    // Puts the field back as it was before the test.
    edit->setText(saved);
}

TEST_F(HomePageTest, TypedJoinAsksAgainKeepsTheTextAndJoinsPort9501)
{
    Store()->SetText("meeting.host.ip", "10.0.0.01x");
    QString firstQuestion;
    QString heldAddress;
    QString nameQuestion;
    QString failure;
    Script script;
    // A stored address that is not one: asked again, the dialog keeps its text.
    script.OnWindow<InputIPDialog>([](InputIPDialog* dialog) { Click(dialog, "pushButton_join_share"); })
        .OnMessage(&firstQuestion)
        .OnWindow<InputIPDialog>([&heldAddress](InputIPDialog* dialog) {
            heldAddress = dialog->GetIP();
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_IP"))->setText(QStringLiteral("127.0.0.3"));
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->clear();
            Click(dialog, "pushButton_join_share");
        })
        .OnMessage(&nameQuestion)
        .OnWindow<InputIPDialog>([](InputIPDialog* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("小红"));
            Click(dialog, "pushButton_join_share");
        })
        // Nothing listens on 127.0.0.3:9501.
        .OnMessage(&failure);
    Click(home_, "pushButton_manual_input");
    ASSERT_TRUE(script.WaitFinished(20000));
    EXPECT_EQ(firstQuestion, QStringLiteral("IP格式错误, 是否重新输入？"));
    EXPECT_EQ(heldAddress, QStringLiteral("10.0.0.01x"));
    EXPECT_EQ(nameQuestion, QStringLiteral("昵称为空, 是否重新输入？"));
    EXPECT_TRUE(failure.contains(QStringLiteral("9501"))) << failure.toStdString();
    // The address and the name are stored as typed, even though the join itself failed.
    EXPECT_EQ(StoredText("meeting.host.ip"), "127.0.0.3");
    EXPECT_EQ(StoredText("meeting.user.name"), "小红");
}

TEST_F(HomePageTest, TypedJoinEndsWhenTheQuestionIsDeclined)
{
    Store()->SetText("meeting.host.ip", "300.1.1.1");
    QString question;
    Script script;
    script.OnWindow<InputIPDialog>([](InputIPDialog* dialog) { Click(dialog, "pushButton_join_share"); })
        .OnMessage(&question, "pushButton_cancel");
    Click(home_, "pushButton_manual_input");
    ASSERT_TRUE(script.WaitFinished(10000));
    // What the last answer queued has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(question, QStringLiteral("IP格式错误, 是否重新输入？"));
    EXPECT_EQ(FindVisible<InputIPDialog>(), nullptr);
    EXPECT_EQ(FindVisible<LoadingDialog>(), nullptr);
    // Leaves a valid stored address, so later tests do not start from this one's bad address.
    Store()->SetText("meeting.host.ip", "192.168.1.1");
}

// ---- the list as the LAN may fill it ----

TEST_F(HomePageTest, SameNamesAreMarkedAndToldApartByAddressAndPc)
{
    const QString teacher = QStringLiteral("王老师的数学课");
    home_->UpdateHostList({Host("192.168.1.10", 9501, teacher, QStringLiteral("teacher-pc")),
                           Host("192.168.1.66", 9501, teacher, QStringLiteral("rogue")),
                           Host("192.168.1.12", 9502, QStringLiteral("三年级一班 数学"), {}, true)});
    // The rows' layout comes with a posted event.
    QCoreApplication::processEvents();
    // The two shares that share a name carry the mark, while the one with a unique name does not.
    for (int i : {0, 1})
        EXPECT_FALSE(At(i)->SameNameMark()->isHidden()) << i;
    EXPECT_TRUE(At(2)->SameNameMark()->isHidden());
    EXPECT_TRUE(TipOf(At(0)).contains(QStringLiteral("地址：192.168.1.10")));
    EXPECT_TRUE(TipOf(At(0)).contains(QStringLiteral("电脑：teacher-pc")));
    EXPECT_TRUE(TipOf(At(1)).contains(QStringLiteral("地址：192.168.1.66")));
    EXPECT_TRUE(TipOf(At(1)).contains(QStringLiteral("电脑：rogue")));
    // A lock mark on the locked share's icon, and only there.
    EXPECT_FALSE(At(2)->LockMark()->isHidden());
    EXPECT_TRUE(At(0)->LockMark()->isHidden() && At(1)->LockMark()->isHidden());
    // The lock mark must overlap the icon's rectangle and so sit on the icon, not elsewhere on the
    // button.
    EXPECT_TRUE(At(2)->IconLabel()->geometry().intersects(At(2)->LockMark()->geometry()));
    EXPECT_TRUE(TipOf(At(2)).contains(QStringLiteral("已锁定")));

    // The rogue goes: the name is unique again.
    home_->UpdateHostList({Host("192.168.1.10", 9501, teacher, QStringLiteral("teacher-pc"))});
    EXPECT_TRUE(At(0)->SameNameMark()->isHidden());
}

// Two class names that differ in the middle are shown whole, over two lines that the
// label has room for, and read apart.
TEST_F(HomePageTest, ClassNamesAreShownWholeOnTwoLines)
{
    home_->UpdateHostList({Host("10.0.0.1", 9501, QStringLiteral("三年级一班 数学")),
                           Host("10.0.0.2", 9501, QStringLiteral("三年级二班 数学"))});
    // The rows' layout comes with a posted event.
    QCoreApplication::processEvents();
    for (int i : {0, 1}) {
        const QLabel* name = At(i)->NameLabel();
        // Each name shows with no ellipsis, on exactly two lines. The label is tall enough for
        // both lines, and every line fits the button's width.
        EXPECT_FALSE(name->text().contains(QChar(0x2026))) << name->text().toStdString();
        EXPECT_EQ(name->text().count(QLatin1Char('\n')), 1) << name->text().toStdString();
        EXPECT_GE(name->height(), 2 * name->fontMetrics().lineSpacing()) << "the second line is cut off";
        for (const QString& line : name->text().split(QLatin1Char('\n')))
            EXPECT_LE(name->fontMetrics().horizontalAdvance(line), At(i)->width()) << line.toStdString();
    }
    // The first lines must differ, so the differing middle character is not pushed out of sight.
    EXPECT_NE(At(0)->NameLabel()->text().section(QLatin1Char('\n'), 0, 0),
              At(1)->NameLabel()->text().section(QLatin1Char('\n'), 0, 0));
}

// A list that changes keeps its rows and buttons; only the entries that changed show
// anything new, and the highlight stays with its share.
TEST_F(HomePageTest, ChangesAreMadeInPlace)
{
    // Nine shares make rows of 4, 4 and 1. QPointer keeps each button so that a rebuilt entry
    // shows up as a different or null pointer.
    QVector<ShareHostInfo> hosts = Many(9);
    home_->UpdateHostList(hosts);
    std::vector<QPointer<ItemButton>> buttons;
    for (int i = 0; i < 9; ++i)
        buttons.emplace_back(At(i));
    At(2)->setChecked(true);
    // A hand-set tip on an unchanged entry shows whether the update rewrote that entry.
    At(6)->setToolTip(QStringLiteral("untouched"));

    hosts[5].name = QStringLiteral("换了名字");
    hosts[7].locked = true;
    home_->UpdateHostList(hosts);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(At(i), buttons[size_t(i)].data()) << "entry " << i << " was made anew";
    EXPECT_EQ(At(6)->toolTip(), QStringLiteral("untouched")) << "an entry that did not change was redone";
    EXPECT_EQ(At(5)->NameLabel()->text(), QStringLiteral("换了名字"));
    EXPECT_FALSE(At(7)->LockMark()->isHidden());
    EXPECT_TRUE(At(2)->isChecked());

    // Another share in the highlighted place: the highlight does not pass to it.
    hosts.remove(1);
    // Removing host 1 moves the checked share from index 2 to index 1. Neither place may be
    // checked afterwards, and eight shares fill exactly two rows.
    home_->UpdateHostList(hosts);
    EXPECT_FALSE(At(1)->isChecked() || At(2)->isChecked());
    EXPECT_EQ(List()->count(), 2);
}

TEST_F(HomePageTest, AFloodIsListedUpToTheBoundAndGoesWithIt)
{
    // 5000 shares are cut to kMaxListedShares, which gives kMaxListedShares / kButtonsPerRow rows.
    home_->UpdateHostList(Many(5000));
    EXPECT_EQ(List()->count(), HomeWidget::kMaxListedShares / AdminButtonsForm::kButtonsPerRow);
    QPointer<QWidget> lastRow = List()->itemWidget(List()->item(List()->count() - 1));
    home_->UpdateHostList(Many(3));
    EXPECT_EQ(List()->count(), 1);
    EXPECT_TRUE(PumpUntil(
        [&] {
            // Sending DeferredDelete events runs any pending deleteLater deletions, so a row
            // removed that way is destroyed and the QPointer becomes null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return lastRow.isNull();
        },
        5000))
        << "the rows of the flood stay";
}

// The limit of 15 must show in the placeholder and in the "n/15" counter. "Class 3A" is 8
// characters. Of the next 10, only 7 fit, giving 15. The dropped keys set the counter's "refused"
// property, which clears again within 5 seconds.
TEST_F(HomePageTest, TheShareNameFieldSaysItsLimitAndRefusesVisibly)
{
    auto* edit = Child<QLineEdit>(home_, "lineEdit_create_share");
    auto* count = Child<QLabel>(home_, "label_name_count");
    const QString saved = edit->text();
    edit->clear();
    EXPECT_TRUE(edit->placeholderText().contains(QStringLiteral("15"))) << edit->placeholderText().toStdString();
    EXPECT_EQ(count->text(), QStringLiteral("0/15"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("Class 3A"));
    EXPECT_EQ(count->text(), QStringLiteral("8/15"));
    EXPECT_FALSE(count->property("refused").toBool());
    QTest::keyClicks(edit, QStringLiteral("abcdefghij"));
    EXPECT_EQ(edit->text().size(), 15);
    EXPECT_EQ(count->text(), QStringLiteral("15/15"));
    EXPECT_TRUE(count->property("refused").toBool()) << "a key past the limit is dropped without a word";
    EXPECT_TRUE(PumpUntil([count] { return !count->property("refused").toBool(); }, 5000));
    edit->setText(saved);
}

}  // namespace
