// The two join dialogs: the nickname they offer and remember, the address
// field's rules, Return as the buttons, the buttons' results and the sizes at two factors.
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QValidator>

#include <functional>

#include "InputIPDialog.h"
#include "InputNameDialog.h"
#include "MainWindowTestEnv.h"

namespace {

using namespace mwtest;

// Fixture for both join dialogs; each test starts with neither the nickname nor the host address
// in the settings store, so the dialogs' defaults and what they write are seen from a clean start.
class JoinDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this, a name stored by an earlier test would be offered, and the first test
        // could not see the dialog make one up.
        Store()->Remove("meeting.user.name");
        Store()->Remove("meeting.host.ip");
    }
    // exec() with the action run inside the dialog's modal loop; a dialog the
    // action left open ends after a few seconds with -100.
    static int RunWith(QDialog& dialog, std::function<void()> action)
    {
        // A zero-delay timer fires only once exec() has entered the dialog's event loop, so the
        // action runs while the dialog is modal; the timer is parented to the dialog and dies with
        // it.
        QTimer::singleShot(0, &dialog, std::move(action));
        // Watchdog: an action that leaves the dialog open, such as clicking a disabled button,
        // would block exec() for good, while -100 is a code that neither 1 nor 0 matches, so the
        // expectation fails instead of hanging.
        QTimer::singleShot(5000, &dialog, [&dialog] {
            if (dialog.isVisible())
                dialog.done(-100);
        });
        // Returns the code given to done(): 1 for accept and 0 for reject by QDialog's convention,
        // or -100 from the watchdog.
        return dialog.exec();
    }
    template <typename Dialog>
    static QLineEdit* Edit(Dialog& dialog, const char* name)
    {
        // The template keyword is needed because Dialog is a dependent type; the lookup is by
        // object name and gives null when no child has it.
        return dialog.template findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    template <typename Dialog>
    static QPushButton* Button(Dialog& dialog, const char* name)
    {
        return dialog.template findChild<QPushButton*>(QString::fromLatin1(name));
    }
};

TEST_F(JoinDialogTest, FirstDialogMakesUpTheNicknameAndLeavesTheAddressToTheUser)
{
    // The store was emptied in SetUp, so this constructor has no name to offer and must make one
    // up.
    InputIPDialog first(App().StoredSettings());
    const QString nickname = first.GetUserName();
    // A fixed prefix followed by exactly four lowercase hexadecimal digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^共享用户[0-9a-f]{4}$")).match(nickname).hasMatch())
        << nickname.toStdString();
    // The made-up name is already stored when the dialog is built, not only when the user joins.
    EXPECT_EQ(QString::fromStdString(StoredText("meeting.user.name")), nickname);
    // No made-up address a pupil must delete first: the field is empty, its hint says
    // what goes there, and nothing is stored until the user joins.
    EXPECT_EQ(first.GetIP(), QString());
    EXPECT_EQ(Edit(first, "lineEdit_IP")->placeholderText(), QStringLiteral("输入共享端IP地址"));
    // The join button stays disabled while the address field is empty.
    EXPECT_FALSE(Button(first, "pushButton_join_share")->isEnabled());
    EXPECT_EQ(Button(first, "pushButton_join_share")->text(), QStringLiteral("加入共享"));
    // Starts true so that the check below only passes if StoredText sets it to false for the
    // missing key.
    bool stored = true;
    StoredText("meeting.host.ip", &stored);
    EXPECT_FALSE(stored);

    // Every later dialog offers the same nickname.
    InputNameDialog second(App().StoredSettings());
    // This dialog reads the name the first one stored, since nothing was removed in between.
    EXPECT_EQ(second.GetName(), nickname);
    EXPECT_TRUE(Button(second, "pushButton_ok")->isEnabled());
}

// What the address field starts with, by what the settings hold: an address the user
// typed before, or nothing (the address earlier versions stored before anyone typed
// one counts as nothing).
struct StoredAddressCase {
    // shown is the text the field must hold after construction.
    const char* stored;  // null: the key is missing
    const char* shown;
};

class StoredAddress : public JoinDialogTest, public ::testing::WithParamInterface<StoredAddressCase> {};

TEST_P(StoredAddress, PrefillsOnlyWhatTheUserTyped)
{
    // The key is written only when stored is non-null, so the null case tests a missing key and
    // the "" case an empty value.
    if (GetParam().stored)
        Store()->SetText("meeting.host.ip", GetParam().stored);
    InputIPDialog dialog(App().StoredSettings());
    EXPECT_EQ(dialog.GetIP(), QString::fromLatin1(GetParam().shown));
    // The join button is enabled exactly when the prefilled text is not empty.
    EXPECT_EQ(Button(dialog, "pushButton_join_share")->isEnabled(), *GetParam().shown != '\0');
}

INSTANTIATE_TEST_SUITE_P(Settings, StoredAddress,
                         ::testing::Values(StoredAddressCase{nullptr, ""}, StoredAddressCase{"", ""},
                                           StoredAddressCase{"192.168.1.1", ""},
                                           StoredAddressCase{"10.20.30.40", "10.20.30.40"},
                                           StoredAddressCase{"192.168.1.10", "192.168.1.10"}));

struct FieldCase {
    const char* text;
    QValidator::State state;
};

class AddressField : public JoinDialogTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(AddressField, RefusesWhatCannotBecomeAnAddress)
{
    InputIPDialog dialog(App().StoredSettings());
    QString text = QString::fromLatin1(GetParam().text);
    // The cursor goes at the end, as typing would leave it; validate() takes both text and
    // position by reference.
    int position = text.size();
    // Calling the field's validator directly checks its rules without sending any key events.
    EXPECT_EQ(Edit(dialog, "lineEdit_IP")->validator()->validate(text, position), GetParam().state) << GetParam().text;
}

// Partial dotted quads are Intermediate because typing can still complete them, and a full quad is
// Acceptable; a part over 255, a leading zero, a fifth part or a letter is Invalid.
INSTANTIATE_TEST_SUITE_P(Texts, AddressField,
                         ::testing::Values(FieldCase{"10.0", QValidator::Intermediate},
                                           FieldCase{"192.168.1.", QValidator::Intermediate},
                                           FieldCase{"192.168.1.1", QValidator::Acceptable},
                                           FieldCase{"256", QValidator::Invalid}, FieldCase{"01", QValidator::Invalid},
                                           FieldCase{"1.2.3.4.", QValidator::Invalid},
                                           FieldCase{"a", QValidator::Invalid}));

TEST_F(JoinDialogTest, JoinButtonFollowsTheAddressAndStoresBothFields)
{
    InputIPDialog dialog(App().StoredSettings());
    auto* join = Button(dialog, "pushButton_join_share");
    // Cleared explicitly, so the empty state does not depend on what the constructor prefilled.
    Edit(dialog, "lineEdit_IP")->clear();
    EXPECT_FALSE(join->isEnabled());
    // keyClicks types one character at a time, so each key goes through the field's validator as
    // typing would.
    QTest::keyClicks(Edit(dialog, "lineEdit_IP"), QStringLiteral("10.1.2.3"));
    EXPECT_TRUE(join->isEnabled());
    Edit(dialog, "lineEdit_name")->setText(QStringLiteral("王五"));
    // Clicking join accepts with 1, and the store is checked only afterwards: both fields are
    // written on accept.
    EXPECT_EQ(RunWith(dialog, [join] { join->click(); }), 1);
    EXPECT_EQ(StoredText("meeting.host.ip"), "10.1.2.3");
    EXPECT_EQ(StoredText("meeting.user.name"), "王五");
}

TEST_F(JoinDialogTest, ReturnDoesWhatTheButtonDoes)
{
    InputIPDialog ipDialog(App().StoredSettings());
    Edit(ipDialog, "lineEdit_name")->setText(QStringLiteral("赵六"));
    Edit(ipDialog, "lineEdit_IP")->setText(QStringLiteral("10.9.9.9"));
    // Return pressed in the name field, not the address field, still accepts the whole dialog.
    EXPECT_EQ(RunWith(ipDialog, [&] { QTest::keyClick(Edit(ipDialog, "lineEdit_name"), Qt::Key_Return); }), 1);
    EXPECT_EQ(StoredText("meeting.user.name"), "赵六");
    EXPECT_EQ(StoredText("meeting.host.ip"), "10.9.9.9");

    InputNameDialog nameDialog(App().StoredSettings());
    Edit(nameDialog, "lineEdit_name")->setText(QStringLiteral("钱八"));
    // Key_Enter, the keypad key, is checked on the other dialog, so both keys are covered.
    EXPECT_EQ(RunWith(nameDialog, [&] { QTest::keyClick(Edit(nameDialog, "lineEdit_name"), Qt::Key_Enter); }), 1);
    EXPECT_EQ(StoredText("meeting.user.name"), "钱八");

    // Where the button is disabled, Return still accepts (the home page then asks for
    // the missing text) and stores nothing.
    InputNameDialog emptyName(App().StoredSettings());
    Edit(emptyName, "lineEdit_name")->clear();
    // ASSERT stops the test here if the button is enabled after all, since the checks below rely
    // on it being disabled.
    ASSERT_FALSE(Button(emptyName, "pushButton_ok")->isEnabled());
    EXPECT_EQ(RunWith(emptyName, [&] { QTest::keyClick(Edit(emptyName, "lineEdit_name"), Qt::Key_Return); }), 1);
    InputIPDialog emptyAddress(App().StoredSettings());
    Edit(emptyAddress, "lineEdit_IP")->clear();
    ASSERT_FALSE(Button(emptyAddress, "pushButton_join_share")->isEnabled());
    EXPECT_EQ(RunWith(emptyAddress, [&] { QTest::keyClick(Edit(emptyAddress, "lineEdit_IP"), Qt::Key_Return); }), 1);
    // The store still holds the values from the accepted dialogs above, so neither empty accept
    // wrote anything.
    EXPECT_EQ(StoredText("meeting.user.name"), "钱八");
    EXPECT_EQ(StoredText("meeting.host.ip"), "10.9.9.9");
}

TEST_F(JoinDialogTest, BackAndCloseGiveZero)
{
    InputIPDialog ipDialog(App().StoredSettings());
    // The close button rejects with 0 and back does the same below, while ok accepts with 1.
    EXPECT_EQ(RunWith(ipDialog, [&] { Button(ipDialog, "pushButton_input_ip_close")->click(); }), 0);
    InputNameDialog nameDialog(App().StoredSettings());
    EXPECT_EQ(RunWith(nameDialog, [&] { Button(nameDialog, "pushButton_goback")->click(); }), 0);
    InputNameDialog okDialog(App().StoredSettings());
    Edit(okDialog, "lineEdit_name")->setText(QStringLiteral("孙七"));
    EXPECT_EQ(RunWith(okDialog, [&] { Button(okDialog, "pushButton_ok")->click(); }), 1);
    EXPECT_EQ(StoredText("meeting.user.name"), "孙七");
}

// Expected fixed sizes per factor; the 1.5 row is the 1.0 row times 1.5, e.g. 410→615, 280→420,
// 260→390.
struct DialogScaleCase {
    double factor;
    QSize ipDialog;
    QSize nameDialog;
};

class JoinDialogScale : public JoinDialogTest, public ::testing::WithParamInterface<DialogScaleCase> {};

TEST_P(JoinDialogScale, FixedSizesAndTheWholeDialogDragsExceptItsControls)
{
    // The factor is set before either dialog is built and is restored when the guard leaves scope,
    // even after a failed ASSERT.
    ScaleGuard scale(GetParam().factor);
    InputIPDialog ipDialog(App().StoredSettings());
    EXPECT_EQ(ipDialog.size(), GetParam().ipDialog);
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(ipDialog.minimumSize(), ipDialog.maximumSize());
    // A header as tall as the dialog makes the whole dialog a drag area.
    EXPECT_EQ(ipDialog.property("header_height").toInt(), GetParam().ipDialog.height());
    QStringList buttons;
    for (const QVariant& button : ipDialog.property("header_btns").toList())
        buttons << button.value<QObject*>()->objectName();
    // The widgets excluded from dragging, in order: the close button, both fields and the join
    // button.
    EXPECT_EQ(buttons, QStringList({"pushButton_input_ip_close", "lineEdit_name", "lineEdit_IP", "pushButton_join_share"}));

    InputNameDialog nameDialog(App().StoredSettings());
    EXPECT_EQ(nameDialog.size(), GetParam().nameDialog);

    // Pictures of both, kept for people to look at (only where the screen's
    // own factor is the one tested: style sheets follow the screen).
    if (GetDpiScale() != GetParam().factor)
        return;
    // QJ_TESTS_BIN_DIR is a string literal, joined to the rest at compile time.
    const QString folder = QStringLiteral(QJ_TESTS_BIN_DIR "/artefacts/mainwindow");
    QDir().mkpath(folder);
    // 1.5 becomes "150", so files are named like InputIPDialog-150.png.
    const QString factor = QString::number(int(GetParam().factor * 100));
    // Both are cast to QDialog* so that the braced list has a single element type.
    for (QDialog* dialog : {static_cast<QDialog*>(&ipDialog), static_cast<QDialog*>(&nameDialog)}) {
        dialog->show();
        // Its layout and polish come with posted events; grab paints at once.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->grab().save(folder + "/" + dialog->metaObject()->className() + "-" + factor + ".png"));
        dialog->hide();
    }
    // Because of the early return above, the name dialog's header checks run only when the
    // screen's factor is the one tested.
    EXPECT_EQ(nameDialog.property("header_height").toInt(), GetParam().nameDialog.height());
    buttons.clear();
    for (const QVariant& button : nameDialog.property("header_btns").toList())
        buttons << button.value<QObject*>()->objectName();
    EXPECT_EQ(buttons, QStringList({"pushButton_goback", "lineEdit_name", "pushButton_ok"}));
}

// The name generator gives Scale100 and Scale150, because a parameter name in GoogleTest cannot
// contain a dot.
INSTANTIATE_TEST_SUITE_P(Factors, JoinDialogScale,
                         ::testing::Values(DialogScaleCase{1.0, {410, 280}, {280, 260}},
                                           DialogScaleCase{1.5, {615, 420}, {420, 390}}),
                         [](const auto& info) { return info.param.factor == 1.0 ? "Scale100" : "Scale150"; });

}  // namespace
