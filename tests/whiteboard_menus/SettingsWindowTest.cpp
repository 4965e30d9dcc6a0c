#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "KeyLineEdit.h"
#include "PumpUntil.h"
#include "TempDir.h"
#include "shadowframeWidget.h"

namespace {

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Create("wb-ini"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.path()));
        const QString name = QCoreApplication::applicationName();
        iniPath_ = QString::fromStdString(dir_.path()) + "/" + name + "/" + name + ".ini";
    }

    // What the owning view keeps in the INI file and hands to a new window.
    void WriteIni(const QString& picformat) {
        QSettings ini(iniPath_, QSettings::IniFormat);
        ini.setValue("timer", "Ctrl+M");
        ini.setValue("zoom", "Ctrl+B");
        ini.setValue("screen", "Alt+S");
        ini.setValue("cutdirectory", "/home/shots");
        ini.setValue("picformat", picformat);
    }
    QString ReadIni(const char* key) {
        QSettings ini(iniPath_, QSettings::IniFormat);
        return ini.value(key).toString();
    }
    QByteArray IniBytes() {
        QFile file(iniPath_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void FillLikeTheView(shadowframeWidget& window) {
        window.setzoomkeytext(ReadIni("zoom"));
        window.settimerkeytext(ReadIni("timer"));
        window.setscreenkeytext(ReadIni("screen"));
        window.setdirtext(ReadIni("cutdirectory"));
        window.setformattext(" " + ReadIni("picformat"));
    }
    template <typename T>
    static T* Child(QWidget& window, const char* name) {
        T* child = window.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    qjtest::TempDir dir_;
    QString iniPath_;
};

TEST_F(SettingsWindowTest, OpeningShowsTheStoredValuesAndRewritesNothingElse) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // A value that is no item (lower case) leaves " PNG" and the file alone.
    const Case cases[] = {{"PNG", " PNG"}, {"JPEG", " JPEG"}, {"JPG", " JPG"}, {"BMP", " BMP"}, {"png", " PNG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteIni(c.stored);
        const QByteArray before = IniBytes();
        shadowframeWidget window;
        QSignalSpy dir(&window, &shadowframeWidget::sg_dirchanged);
        QSignalSpy zoom(&window, &shadowframeWidget::sg_zoomkeytext);
        FillLikeTheView(window);
        EXPECT_EQ(Child<QLineEdit>(window, "lineEdit_zoom")->text(), "Ctrl+B");
        EXPECT_EQ(Child<QLineEdit>(window, "lineEdit_timer")->text(), "Ctrl+M");
        EXPECT_EQ(Child<QLineEdit>(window, "lineEdit_screen")->text(), "Alt+S");
        EXPECT_EQ(Child<QLineEdit>(window, "lineEdit")->text(), "/home/shots");
        EXPECT_EQ(Child<QComboBox>(window, "comboBox")->currentText(), c.shown);
        ASSERT_EQ(dir.count(), 1) << "the owner stores the folder it filled in";
        EXPECT_EQ(dir.at(0).at(0).toString(), "/home/shots");
        EXPECT_EQ(zoom.count(), 0);
        EXPECT_EQ(ReadIni("picformat"), c.stored);
        if (QString(c.stored) == "PNG" || QString(c.stored) == "png") {
            EXPECT_EQ(IniBytes(), before);
        }
    }
}

TEST_F(SettingsWindowTest, ChoosingAFormatStoresItWithoutBlanks) {
    WriteIni("PNG");
    shadowframeWidget window;
    auto* combo = Child<QComboBox>(window, "comboBox");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 4);
    const char* const expected[] = {"PNG", "JPEG", "JPG", "BMP"};
    for (int index : {1, 2, 3, 0}) {
        combo->setCurrentIndex(index);
        EXPECT_EQ(ReadIni("picformat"), expected[index]);
        shadowframeWidget reopened;
        reopened.setformattext(" " + ReadIni("picformat"));
        EXPECT_EQ(Child<QComboBox>(reopened, "comboBox")->currentIndex(), index);
    }
    EXPECT_EQ(ReadIni("zoom"), "Ctrl+B") << "the window writes only the format";
    EXPECT_EQ(ReadIni("cutdirectory"), "/home/shots");
}

TEST_F(SettingsWindowTest, ClosingWritesNothingAndTellsTheOwner) {
    WriteIni("JPG");
    const QByteArray before = IniBytes();
    shadowframeWidget window;
    FillLikeTheView(window);
    window.show();
    QSignalSpy exit(&window, &shadowframeWidget::sg_shortexit);
    Child<QToolButton>(window, "Btn_close")->click();
    EXPECT_EQ(exit.count(), 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(IniBytes(), before);
}

TEST_F(SettingsWindowTest, HotKeyReachesTheOwnerWhenTheEditLosesFocus) {
    WriteIni("PNG");
    const QByteArray before = IniBytes();
    auto owned = std::make_unique<shadowframeWidget>();
    shadowframeWidget& window = *owned;
    FillLikeTheView(window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy zoom(&window, &shadowframeWidget::sg_zoomkeytext);
    QSignalSpy timer(&window, &shadowframeWidget::sg_timerkeytext);
    QSignalSpy screen(&window, &shadowframeWidget::sg_screenkeytext);

    auto* zoomEdit = Child<KeyLineEdit>(window, "lineEdit_zoom");
    zoomEdit->setFocus();
    ASSERT_TRUE(qjtest::PumpUntil([&] { return zoomEdit->hasFocus(); }, 10000));
    QTest::keyClick(zoomEdit, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(qjtest::PumpUntil([&] { return zoom.count() == 1; }, 10000));
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_EQ(zoom.at(0).at(0).toString(), "Ctrl+Alt+Z");
    EXPECT_FALSE(zoomEdit->hasFocus());

    // Removing a key and moving on hands the owner an empty text.
    auto* timerEdit = Child<KeyLineEdit>(window, "lineEdit_timer");
    timerEdit->setFocus();
    ASSERT_TRUE(qjtest::PumpUntil([&] { return timerEdit->hasFocus(); }, 10000));
    QTest::keyClick(timerEdit, Qt::Key_Backspace);
    EXPECT_EQ(timer.count(), 0);
    Child<KeyLineEdit>(window, "lineEdit_screen")->setFocus();
    EXPECT_TRUE(qjtest::PumpUntil([&] { return timer.count() == 1; }, 10000));
    ASSERT_EQ(timer.count(), 1);
    EXPECT_EQ(timer.at(0).at(0).toString(), "");
    EXPECT_EQ(zoom.count(), 1);
    EXPECT_EQ(screen.count(), 0);
    EXPECT_EQ(IniBytes(), before) << "hot keys are stored by the owner once registered";

    // The screen edit still has the focus when the window goes: it loses it
    // inside QWidget's destructor, which must reach neither the half-gone
    // window's slot nor the owner.
    ASSERT_TRUE(Child<KeyLineEdit>(window, "lineEdit_screen")->hasFocus());
    int late = 0;
    QObject::connect(&window, &shadowframeWidget::sg_screenkeytext, [&late] { ++late; });
    owned.reset();
    EXPECT_EQ(late, 0);
}

TEST_F(SettingsWindowTest, RefusedKeyShowsItsMessageForAboutASecond) {
    shadowframeWidget window;
    auto* label = Child<QLabel>(window, "label_error");
    auto* screenEdit = Child<KeyLineEdit>(window, "lineEdit_screen");
    window.setscreenkeytext("Alt+S");
    QKeyEvent bare(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(screenEdit, &bare);
    EXPECT_EQ(label->text(), QString::fromUtf8("快捷键不支持单独数字或者字母!"));
    QKeyEvent reserved(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
    QCoreApplication::sendEvent(screenEdit, &reserved);
    EXPECT_EQ(label->text(), QString::fromUtf8("常用快捷键禁用!"));
    EXPECT_EQ(screenEdit->text(), "Alt+S");
    EXPECT_TRUE(qjtest::PumpUntil([&] { return label->text().isEmpty(); }, 10000))
        << "the message is cleared by the window's one-second timer";
}

// A key another program holds is said to be taken for as long as it is,
// passing messages and their second included; a new key typed for it ends it.
TEST_F(SettingsWindowTest, TakenKeyIsSaidUntilItIsChanged) {
    shadowframeWidget window;
    FillLikeTheView(window);
    auto* label = Child<QLabel>(window, "label_error");
    auto* zoomEdit = Child<KeyLineEdit>(window, "lineEdit_zoom");
    const QString taken = QString::fromUtf8("快捷键已占用");
    window.markKeyTaken("zoom", true);
    EXPECT_EQ(label->text(), taken);
    EXPECT_TRUE(zoomEdit->property("taken").toBool());

    QKeyEvent bare(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(Child<KeyLineEdit>(window, "lineEdit_timer"), &bare);
    EXPECT_EQ(label->text(), QString::fromUtf8("快捷键不支持单独数字或者字母!"));
    EXPECT_TRUE(qjtest::PumpUntil([&] { return label->text() == taken; }, 10000))
        << "after the passing message the taken key is said again";

    QSignalSpy zoom(&window, &shadowframeWidget::sg_zoomkeytext);
    emit zoomEdit->editingFinished();
    EXPECT_EQ(zoom.count(), 1);
    EXPECT_FALSE(zoomEdit->property("taken").toBool());
    EXPECT_EQ(label->text(), "");
}

// A long folder shows its start and its end; the owner and the window keep
// the whole path.
TEST_F(SettingsWindowTest, LongFolderIsElidedInTheMiddle) {
    shadowframeWidget window;
    QSignalSpy dir(&window, &shadowframeWidget::sg_dirchanged);
    const QString folder = "/home/teacher/a rather long folder name for the class/of the third year/shots";
    window.setdirtext(folder);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString shown = Child<QLineEdit>(window, "lineEdit")->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/home/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/shots")) << shown.toStdString();
    EXPECT_EQ(window.folder(), folder);
    ASSERT_EQ(dir.count(), 1);
    EXPECT_EQ(dir.at(0).at(0).toString(), folder);
}

TEST_F(SettingsWindowTest, DraggingMovesTheWindowWithThePointer) {
    shadowframeWidget window;
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    const QPoint grab = window.mapToGlobal(QPoint(40, 20));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 20), grab, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 20), grab + QPoint(30, 25), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    EXPECT_EQ(window.pos(), start + QPoint(30, 25));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 20), grab + QPoint(30, 25), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    // A button held in the move keeps Qt from dropping the event for want of mouse tracking.
    QMouseEvent after(QEvent::MouseMove, QPointF(40, 20), grab + QPoint(90, 90), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &after);
    EXPECT_EQ(window.pos(), start + QPoint(30, 25)) << "no dragging after the release";
}

TEST_F(SettingsWindowTest, FirstFileSkipsFoldersAndToleratesMissingOnes) {
    const QString root = QString::fromStdString(dir_.path());
    EXPECT_EQ(shadowframeWidget::FirstFileIn(root + "/nowhere"), "");
    EXPECT_EQ(shadowframeWidget::FirstFileIn(""), "");
    ASSERT_TRUE(QDir(root).mkpath("shots/sub"));
    QFile deep(root + "/shots/sub/deep.png");
    ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
    deep.close();
    EXPECT_EQ(shadowframeWidget::FirstFileIn(root + "/shots"), "") << "subfolders are not entered";
    QFile shot(root + "/shots/a.png");
    ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
    shot.close();
    EXPECT_EQ(shadowframeWidget::FirstFileIn(root + "/shots"), root + "/shots/a.png");
}

}  // namespace
