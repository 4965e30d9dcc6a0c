// The home page's list of shares as the LAN may fill it: shares under one name told
// apart, a locked share marked, class names that differ in the middle shown whole,
// a list that changes all the time updated in place, and a bound on its length; and
// the share-name field that says its limit.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTextDocument>

#include "AdminButtonsForm.h"
#include "ItemButton.h"
#include "MainWindowTestEnv.h"

namespace {

using namespace mwtest;

class HomeListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Main().ShowHomeView();
        home_ = Main().Home();
    }
    void TearDown() override { home_->UpdateHostList({}); }

    QListWidget* List() { return Child<QListWidget>(home_, "listWidget"); }
    ItemButton* Entry(int index)
    {
        const int perRow = AdminButtonsForm::kButtonsPerRow;
        auto* form = qobject_cast<AdminButtonsForm*>(List()->itemWidget(List()->item(index / perRow)));
        return form ? form->findChild<ItemButton*>(QStringLiteral("pushButton_admin%1").arg(index % perRow)) : nullptr;
    }
    static QString TipOf(const ItemButton* button)
    {
        QTextDocument tip;
        tip.setHtml(button->toolTip());
        return tip.toPlainText().remove(QChar(0x200B));
    }
    static ShareHostInfo Host(const char* ip, quint16 port, const QString& name, const QString& pc = {},
                              bool locked = false)
    {
        ShareHostInfo host{QString::fromLatin1(ip), port, name};
        host.hostName = pc;
        host.locked = locked;
        return host;
    }
    static QVector<ShareHostInfo> Many(int count)
    {
        QVector<ShareHostInfo> hosts;
        for (int i = 0; i < count; ++i)
            hosts.append(Host("10.0.0.1", quint16(10000 + i), QStringLiteral("共享%1").arg(i)));
        return hosts;
    }

    HomeWidget* home_ = nullptr;
};

TEST_F(HomeListTest, SameNamesAreMarkedAndToldApartByAddressAndPc)
{
    const QString teacher = QStringLiteral("王老师的数学课");
    home_->UpdateHostList({Host("192.168.1.10", 9501, teacher, QStringLiteral("teacher-pc")),
                           Host("192.168.1.66", 9501, teacher, QStringLiteral("rogue")),
                           Host("192.168.1.12", 9502, QStringLiteral("三年级一班 数学"), {}, true)});
    PumpFor(20);
    for (int i : {0, 1})
        EXPECT_FALSE(Entry(i)->SameNameMark()->isHidden()) << i;
    EXPECT_TRUE(Entry(2)->SameNameMark()->isHidden());
    EXPECT_TRUE(TipOf(Entry(0)).contains(QStringLiteral("地址：192.168.1.10")));
    EXPECT_TRUE(TipOf(Entry(0)).contains(QStringLiteral("电脑：teacher-pc")));
    EXPECT_TRUE(TipOf(Entry(1)).contains(QStringLiteral("地址：192.168.1.66")));
    EXPECT_TRUE(TipOf(Entry(1)).contains(QStringLiteral("电脑：rogue")));
    // A lock mark on the locked share's icon, and only there.
    EXPECT_FALSE(Entry(2)->LockMark()->isHidden());
    EXPECT_TRUE(Entry(0)->LockMark()->isHidden() && Entry(1)->LockMark()->isHidden());
    EXPECT_TRUE(Entry(2)->IconLabel()->geometry().intersects(Entry(2)->LockMark()->geometry()));
    EXPECT_TRUE(TipOf(Entry(2)).contains(QStringLiteral("已锁定")));

    // The rogue goes: the name is unique again.
    home_->UpdateHostList({Host("192.168.1.10", 9501, teacher, QStringLiteral("teacher-pc"))});
    EXPECT_TRUE(Entry(0)->SameNameMark()->isHidden());
}

// Two class names that differ in the middle are shown whole, over two lines that the
// label has room for, and read apart.
TEST_F(HomeListTest, ClassNamesAreShownWholeOnTwoLines)
{
    home_->UpdateHostList({Host("10.0.0.1", 9501, QStringLiteral("三年级一班 数学")),
                           Host("10.0.0.2", 9501, QStringLiteral("三年级二班 数学"))});
    PumpFor(20);
    for (int i : {0, 1}) {
        const QLabel* name = Entry(i)->NameLabel();
        EXPECT_FALSE(name->text().contains(QChar(0x2026))) << name->text().toStdString();
        EXPECT_EQ(name->text().count(QLatin1Char('\n')), 1) << name->text().toStdString();
        EXPECT_GE(name->height(), 2 * name->fontMetrics().lineSpacing()) << "the second line is cut off";
        for (const QString& line : name->text().split(QLatin1Char('\n')))
            EXPECT_LE(name->fontMetrics().horizontalAdvance(line), Entry(i)->width()) << line.toStdString();
    }
    EXPECT_NE(Entry(0)->NameLabel()->text().section(QLatin1Char('\n'), 0, 0),
              Entry(1)->NameLabel()->text().section(QLatin1Char('\n'), 0, 0));
}

// A list that changes keeps its rows and buttons; only the entries that changed show
// anything new, and the highlight stays with its share.
TEST_F(HomeListTest, ChangesAreMadeInPlace)
{
    QVector<ShareHostInfo> hosts = Many(9);
    home_->UpdateHostList(hosts);
    std::vector<QPointer<ItemButton>> buttons;
    for (int i = 0; i < 9; ++i)
        buttons.emplace_back(Entry(i));
    Entry(2)->setChecked(true);
    Entry(6)->setToolTip(QStringLiteral("untouched"));

    hosts[5].name = QStringLiteral("换了名字");
    hosts[7].locked = true;
    home_->UpdateHostList(hosts);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Entry(i), buttons[size_t(i)].data()) << "entry " << i << " was made anew";
    EXPECT_EQ(Entry(6)->toolTip(), QStringLiteral("untouched")) << "an entry that did not change was redone";
    EXPECT_EQ(Entry(5)->NameLabel()->text(), QStringLiteral("换了名字"));
    EXPECT_FALSE(Entry(7)->LockMark()->isHidden());
    EXPECT_TRUE(Entry(2)->isChecked());

    // Another share in the highlighted place: the highlight does not pass to it.
    hosts.remove(1);
    home_->UpdateHostList(hosts);
    EXPECT_FALSE(Entry(1)->isChecked() || Entry(2)->isChecked());
    EXPECT_EQ(List()->count(), 2);
}

TEST_F(HomeListTest, AFloodIsListedUpToTheBoundAndGoesWithIt)
{
    home_->UpdateHostList(Many(5000));
    EXPECT_EQ(List()->count(), HomeWidget::kMaxListedShares / AdminButtonsForm::kButtonsPerRow);
    QPointer<QWidget> lastRow = List()->itemWidget(List()->item(List()->count() - 1));
    home_->UpdateHostList(Many(3));
    EXPECT_EQ(List()->count(), 1);
    EXPECT_TRUE(PumpUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return lastRow.isNull();
        },
        5000))
        << "the rows of the flood stay";
}

TEST_F(HomeListTest, TheShareNameFieldSaysItsLimitAndRefusesVisibly)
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
