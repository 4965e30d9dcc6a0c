#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <string>

#include "PatternWindow.h"
#include "WhiteboardBridgeTest.h"
#include "corelink.h"
#include "screenShotWidget.h"

namespace {

class ScreenShotWidgetTest : public WhiteboardBridgeTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::primaryScreen()->virtualGeometry().size(), QSize(1920, 1080))
            << "these cases are laid out for the 1920x1080 test screen";
        g_shotGrabbed = false;
        ASSERT_TRUE(dir_.Create("wb-shot"));
        // The desktop folder is read from the user-dirs file of the config folder.
        desktop_ = QString::fromStdString(dir_.path()) + "/desk top";
        ASSERT_TRUE(QDir().mkpath(desktop_));
        QFile dirs(QString::fromStdString(dir_.path()) + "/user-dirs.dirs");
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(("XDG_DESKTOP_DIR=\"" + desktop_ + "\"\n").toUtf8());
        dirs.close();
        UseDirAsConfig();
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), desktop_);
        ASSERT_TRUE(StartBridge());
    }

    bool ShowAndGrab(screenShotWidget& shot) {
        return ShowAndWaitForGrab(shot, [&] { shot.showOverScreen(); }, g_shotGrabbed, shot.frozenPicture());
    }

    void Mouse(screenShotWidget& shot, QEvent::Type type, const QPoint& p, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, shot.mapFromGlobal(p), p, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&shot, &event);
    }

    // True when name is the local time, to the second, of a moment in [from, to].
    static bool IsLocalTimeName(const QString& name, const QDateTime& from, const QDateTime& to) {
        for (QDateTime t = from.addSecs(-1); t <= to.addSecs(1); t = t.addSecs(1)) {
            if (name == t.toString("yyyy-MM-dd-HH-mm-ss"))
                return true;
        }
        return false;
    }

    QString desktop_;
};

TEST_F(ScreenShotWidgetTest, SelectionAndBarStartCentred) {
    screenShotWidget shot;
    EXPECT_EQ(shot.selection(), QRect(QPoint(811, 391), QPoint(1110, 690)));
    EXPECT_EQ(shot.barRect(), QRect(QPoint(964, 694), QPoint(1094, 744)));
    EXPECT_EQ(shot.findChild<QWidget*>("widget_btn")->geometry(), QRect(QPoint(964, 694), QPoint(1094, 759)));
}

TEST_F(ScreenShotWidgetTest, BarGoesAboveTheSelectionAtTheBottomOfTheDesktop) {
    screenShotWidget shot;
    shot.setGeometry(0, 0, 1920, 1080);
    QWidget* bar = shot.findChild<QWidget*>("widget_btn");
    const QPoint centre = shot.selection().center();  // (960, 540)
    Mouse(shot, QEvent::MouseMove, centre, Qt::NoButton);
    ASSERT_EQ(shot.dragMode(), 4);
    Mouse(shot, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    Mouse(shot, QEvent::MouseMove, QPoint(960, 900), Qt::LeftButton);
    EXPECT_EQ(shot.selection(), QRect(QPoint(811, 751), QPoint(1110, 1050)));
    EXPECT_EQ(shot.barRect().bottom(), 751 - 20);
    EXPECT_EQ(bar->geometry().bottom(), 751 - 5);
    // The move stops where the selection would leave the desktop.
    Mouse(shot, QEvent::MouseMove, QPoint(960, 1000), Qt::LeftButton);
    EXPECT_EQ(shot.selection().bottom(), 1050);
    Mouse(shot, QEvent::MouseButtonRelease, QPoint(960, 1000), Qt::NoButton);

    // Bottom-right resize in the same spot keeps the bar 4 px above. The
    // pointer is the selection's outer corner: it ends before x 1120.
    Mouse(shot, QEvent::MouseMove, QPoint(1112, 1049), Qt::NoButton);
    ASSERT_EQ(shot.dragMode(), 2);
    Mouse(shot, QEvent::MouseButtonPress, QPoint(1112, 1049), Qt::LeftButton);
    Mouse(shot, QEvent::MouseMove, QPoint(1120, 1060), Qt::LeftButton);
    EXPECT_EQ(shot.selection(), QRect(QPoint(811, 751), QPoint(1119, 1059)));
    EXPECT_EQ(shot.barRect().bottomRight(), QPoint(1103, 747));
    EXPECT_EQ(bar->geometry().bottom(), 751 + 11);
    Mouse(shot, QEvent::MouseButtonRelease, QPoint(1120, 1060), Qt::NoButton);

    // Any other corner puts it back under the selection.
    Mouse(shot, QEvent::MouseMove, QPoint(811, 751), Qt::NoButton);
    ASSERT_EQ(shot.dragMode(), 0);
    Mouse(shot, QEvent::MouseButtonPress, QPoint(811, 751), Qt::LeftButton);
    Mouse(shot, QEvent::MouseMove, QPoint(700, 700), Qt::LeftButton);
    EXPECT_EQ(shot.selection(), QRect(QPoint(700, 700), QPoint(1119, 1059)));
    EXPECT_EQ(shot.barRect().topRight(), QPoint(1103, 1063));
    Mouse(shot, QEvent::MouseButtonRelease, QPoint(700, 700), Qt::NoButton);
}

// A corner dragged to a point frames the pixels up to that point, and past
// the opposite corner it turns the selection round, never inside out.
TEST_F(ScreenShotWidgetTest, CornerDragsFrameUpToThePointerAndTurnRound) {
    screenShotWidget shot;
    shot.setGeometry(0, 0, 1920, 1080);
    struct Step {
        QPoint from, to;
        QRect expected;
    };
    const Step steps[] = {
        {{811, 391}, {300, 250}, QRect(300, 250, 811, 441)},
        {{1111, 691}, {700, 550}, QRect(300, 250, 400, 300)},
        // Bottom-right past the top-left corner.
        {{700, 550}, {100, 150}, QRect(100, 150, 200, 100)},
        // A corner dropped on the opposite one keeps a pixel.
        {{100, 150}, {300, 250}, QRect(300, 250, 1, 1)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expected.width());
        Mouse(shot, QEvent::MouseMove, step.from, Qt::NoButton);
        ASSERT_NE(shot.dragMode(), 4);
        Mouse(shot, QEvent::MouseButtonPress, step.from, Qt::LeftButton);
        Mouse(shot, QEvent::MouseMove, (step.from + step.to) / 2, Qt::LeftButton);
        Mouse(shot, QEvent::MouseMove, step.to, Qt::LeftButton);
        Mouse(shot, QEvent::MouseButtonRelease, step.to, Qt::NoButton);
        EXPECT_EQ(shot.selection(), step.expected);
        EXPECT_EQ(shot.selectionInPixels(), step.expected);
    }
}

// A real grab of the test screen, cut, written in the stored format (blanks
// trimmed, upper-case extension) into a stored folder with a blank in its
// name, named by the local time; handed on and put on the clipboard.
TEST_F(ScreenShotWidgetTest, SaveWritesTheSelectionInTheStoredFormat) {
    const QString folder = QString::fromStdString(dir_.path()) + "/my shots";
    ASSERT_TRUE(QDir().mkpath(folder));
    CD->settings->SetText("screen.shot.path", folder.toUtf8().constData());
    CD->settings->SetText("screen.shot.format", "  JPG ");

    PatternWindow pattern;
    ASSERT_TRUE(pattern.ShowAndWait());
    screenShotWidget shot;
    ASSERT_TRUE(ShowAndGrab(shot)) << "screenshot tool took no picture when it opened";
    QSignalSpy image(&shot, &screenShotWidget::sg_screenimage);
    QSignalSpy choose(&shot, &screenShotWidget::sg_transtochoose);
    QSignalSpy exit(&shot, &screenShotWidget::sg_screenexit);

    const QDateTime before = QDateTime::currentDateTime();
    shot.findChild<QPushButton*>("pushButton_screenshot")->click();
    const QDateTime after = QDateTime::currentDateTime();

    const QFileInfo file(shot.lastSavePath());
    EXPECT_EQ(file.absolutePath(), folder);
    EXPECT_EQ(file.suffix(), "JPG");
    EXPECT_TRUE(IsLocalTimeName(file.completeBaseName(), before, after)) << file.completeBaseName().toStdString();
    ASSERT_TRUE(file.exists());
    QImageReader reader(file.absoluteFilePath());
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage saved = reader.read();
    ASSERT_EQ(saved.size(), QSize(300, 300));
    // Selection (811,391)-(1110,690); row 540 crosses all four stripes.
    for (int x : {840, 930, 990, 1080})
        EXPECT_TRUE(Near(saved.pixel(x - 811, 540 - 391), pattern.ColourAtScreenX(x), 40)) << "column " << x;

    ASSERT_EQ(image.count(), 1);
    const QImage cut = image.at(0).at(0).value<QImage>();
    EXPECT_EQ(cut.size(), QSize(300, 300));
    EXPECT_TRUE(Near(cut.pixel(930 - 811, 149), Qt::red, 0));
    EXPECT_EQ(choose.count(), 1);
    EXPECT_EQ(exit.count(), 1);
    EXPECT_FALSE(shot.isVisible());
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(300, 300));
    EXPECT_EQ(Stored("screen.shot.format"), "  JPG ");
}

// The folder and format the settings window keeps in the board's INI file
// are the ones a save uses; the bridge's keys are not consulted then.
TEST_F(ScreenShotWidgetTest, SaveUsesTheSettingsWindowsFolderAndFormat) {
    const QString folder = QString::fromStdString(dir_.path()) + "/chosen shots";
    ASSERT_TRUE(QDir().mkpath(folder));
    CD->settings->SetText("screen.shot.path", desktop_.toUtf8().constData());
    CD->settings->SetText("screen.shot.format", "png");
    // The board's INI file of this process, emptied again whatever happens:
    // the other cases save where the bridge says.
    struct BoardIni {
        BoardIni(const QString& folder) : ini(QSettings::IniFormat, QSettings::UserScope,
                                              QCoreApplication::applicationName(), QCoreApplication::applicationName()) {
            ini.setValue("cutdirectory", folder);
            ini.setValue("picformat", "BMP");
            ini.sync();
        }
        ~BoardIni() {
            ini.clear();
            ini.sync();
        }
        QSettings ini;
    } boardIni(folder);
    screenShotWidget shot;
    ASSERT_TRUE(ShowAndGrab(shot));
    shot.findChild<QPushButton*>("pushButton_screenshot")->click();
    const QFileInfo file(shot.lastSavePath());
    EXPECT_EQ(file.absolutePath(), folder);
    EXPECT_EQ(file.suffix(), "bmp");
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(QImageReader(file.absoluteFilePath()).format(), QByteArray("bmp"));
    EXPECT_TRUE(QDir(desktop_).entryList(QDir::Files).isEmpty());
}

TEST_F(ScreenShotWidgetTest, FirstSaveStoresDefaultsAndWritesPngOnTheDesktop) {
    screenShotWidget shot;
    ASSERT_TRUE(ShowAndGrab(shot));
    ASSERT_EQ(Stored("screen.shot.path"), "<absent>");
    shot.findChild<QPushButton*>("pushButton_screenshot")->click();
    EXPECT_EQ(Stored("screen.shot.path"), desktop_.toStdString());
    EXPECT_EQ(Stored("screen.shot.format"), "png");
    const QFileInfo file(shot.lastSavePath());
    EXPECT_EQ(file.absolutePath(), desktop_);
    EXPECT_EQ(file.suffix(), "png");
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(QImageReader(file.absoluteFilePath()).format(), QByteArray("png"));
}

TEST_F(ScreenShotWidgetTest, SaveCreatesAMissingFolder) {
    const QString missing = QString::fromStdString(dir_.path()) + "/not/there";
    CD->settings->SetText("screen.shot.path", missing.toUtf8().constData());
    screenShotWidget shot;
    ASSERT_TRUE(ShowAndGrab(shot));
    QSignalSpy exit(&shot, &screenShotWidget::sg_screenexit);
    shot.findChild<QPushButton*>("pushButton_screenshot")->click();
    EXPECT_EQ(QFileInfo(shot.lastSavePath()).absolutePath(), missing);
    EXPECT_TRUE(QFileInfo::exists(shot.lastSavePath()));
    EXPECT_EQ(exit.count(), 1);
}

// A save that writes no file is no success: the tool stays open and says so
// by the selection, nothing is pinned, and the clipboard keeps what it held.
TEST_F(ScreenShotWidgetTest, FailedSaveIsReportedAndTheToolStays) {
    const QString root = QString::fromStdString(dir_.path());
    QFile blocker(root + "/a file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* name;
        QString folder;
        const char* format;
    };
    const Case cases[] = {{"format nobody writes", root, "xyz"},
                          {"folder under a file", root + "/a file/shots", "png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CD->settings->SetText("screen.shot.path", c.folder.toUtf8().constData());
        CD->settings->SetText("screen.shot.format", c.format);
        QImage held(12, 8, QImage::Format_RGB32);
        held.fill(Qt::darkCyan);
        QGuiApplication::clipboard()->setImage(held);
        screenShotWidget shot;
        ASSERT_TRUE(ShowAndGrab(shot));
        QSignalSpy failed(&shot, &screenShotWidget::sg_savefailed);
        QSignalSpy image(&shot, &screenShotWidget::sg_screenimage);
        QSignalSpy choose(&shot, &screenShotWidget::sg_transtochoose);
        QSignalSpy exit(&shot, &screenShotWidget::sg_screenexit);
        shot.findChild<QPushButton*>("pushButton_screenshot")->click();

        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), shot.lastSavePath());
        EXPECT_FALSE(QFileInfo::exists(shot.lastSavePath()));
        EXPECT_EQ(image.count(), 0);
        EXPECT_EQ(choose.count(), 0);
        EXPECT_EQ(exit.count(), 0);
        EXPECT_TRUE(shot.isVisible());
        auto* error = shot.findChild<QLabel*>("label_screenshot_error");
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->isVisible());
        EXPECT_TRUE(error->text().startsWith(QString::fromUtf8("截图保存失败"))) << error->text().toStdString();
        // Under the bar, which sits under the selection (811,391)-(1110,690).
        const QRect bar = shot.findChild<QWidget*>("widget_btn")->geometry();
        EXPECT_EQ(error->geometry().right(), bar.right());
        EXPECT_EQ(error->geometry().top(), bar.bottom() + 1 + 4);
        EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(12, 8));
        shot.findChild<QPushButton*>("pushButton_screenshot_close")->click();
        EXPECT_EQ(exit.count(), 1);
    }
}

// A shot is a new file: a taken name - an earlier shot, or a link planted in a shared
// folder - is passed over for the next free one, and what stands there is left alone.
TEST_F(ScreenShotWidgetTest, SaveNewShotPassesOverTakenNames) {
    const QString root = QString::fromStdString(dir_.path());
    const QString base = root + "/2022-06-21-14-05-09";
    const QString elsewhere = root + "/elsewhere.png";
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    struct Case {
        QStringList existing;
        QStringList links;
        QString expected;
    };
    const Case cases[] = {
        {{}, {}, base + ".png"},
        {{base + ".png"}, {}, base + "(1).png"},
        {{base + ".png", base + "(1).png"}, {}, base + "(2).png"},
        {{base + ".jpg"}, {}, base + ".png"},
        {{}, {base + ".png", base + "(1).png"}, base + "(2).png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        for (const QString& name : c.existing) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("earlier");
        }
        for (const QString& name : c.links) ASSERT_TRUE(QFile::link(elsewhere, name));
        bool ok = false;
        const QString path = screenShotWidget::SaveNewShot(picture, root, "2022-06-21-14-05-09", "png", &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(QImage(path).size(), QSize(4, 3));
        EXPECT_FALSE(QFileInfo::exists(elsewhere)) << "a planted link was followed";
        for (const QString& name : c.existing) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("earlier"));
        }
        for (const QString& name : c.existing + c.links + QStringList{path}) QFile::remove(name);
    }
}

// Two saves within one second: the later one must not overwrite the first.
TEST_F(ScreenShotWidgetTest, SaveNeverOverwritesAnEarlierShot) {
    const QString folder = QString::fromStdString(dir_.path()) + "/shots";
    ASSERT_TRUE(QDir().mkpath(folder));
    CD->settings->SetText("screen.shot.path", folder.toUtf8().constData());
    CD->settings->SetText("screen.shot.format", "png");
    // An earlier shot under every name the save can pick in the next seconds.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    for (int s = -1; s <= 30; ++s) {
        const QString name = folder + "/" + now.addSecs(s).toString("yyyy-MM-dd-HH-mm-ss") + ".png";
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
        earlier << name;
    }
    screenShotWidget shot;
    ASSERT_TRUE(ShowAndGrab(shot));
    shot.findChild<QPushButton*>("pushButton_screenshot")->click();
    const QFileInfo saved(shot.lastSavePath());
    EXPECT_TRUE(saved.completeBaseName().endsWith("(1)")) << saved.fileName().toStdString();
    ASSERT_TRUE(saved.exists());
    EXPECT_EQ(QImageReader(saved.absoluteFilePath()).size(), QSize(300, 300));
    for (const QString& name : earlier) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("earlier")) << name.toStdString();
    }
}

TEST_F(ScreenShotWidgetTest, EscapeDoesNotEndTheTool) {
    screenShotWidget shot;
    QSignalSpy exit(&shot, &screenShotWidget::sg_screenexit);
    shot.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&shot, &escape);
    EXPECT_TRUE(shot.isVisible());
    shot.findChild<QPushButton*>("pushButton_screenshot_close")->click();
    EXPECT_FALSE(shot.isVisible());
    EXPECT_EQ(exit.count(), 1);
}

}  // namespace
