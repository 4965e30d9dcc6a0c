// What the whiteboard's windows look like: each one is opened the way the
// program opens it, on a desktop of the test's own with a compositing
// manager, photographed through the X server and kept as a test artefact
// (test-artifacts/whiteboard/<window>@<scale>.png). No button may be left in
// Qt's default grey look: each is compared with an unstyled button of the
// same kind, size and text drawn by the default style. Run once at 96 DPI
// and once at 144 DPI, where the whiteboard scales itself by 1.5.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppStyle.h"
#include "CtrlForm.h"
#include "BoardDialogs.h"
#include "BoardHotKeys.h"
#include "BoardTools.h"
#include "GraphicsView.h"
#include "WhiteboardIniFile.h"
#include "MarkerBlock.h"
#include "PrivateDesktop.h"
#include "TempDir.h"
#include "Widget.h"
#include "Widgettest.h"
#include "ZoomWidget.h"
#include "screenShotWidget.h"
#include "shadowframeWidget.h"
// Last: Xlib's macros would clash with the headers above.
#include "XDoTool.h"

namespace {

const QString kArtifacts = QStringLiteral(QJ_ARTIFACT_DIR);

QString ScaleName() {
    return QString::number(dpiScaleFactor(), 'f', 1);
}

QImage Screen() {
    // What was just mapped or repainted is on the screen (no compositing manager runs
    // here to show it later).
    qjtest::PaintShownWindowsNow();
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

void Keep(const QImage& image, const QString& name) {
    QDir().mkpath(kArtifacts);
    ASSERT_TRUE(image.save(kArtifacts + "/" + name + "@" + ScaleName() + ".png"));
}

QRect OnScreen(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// Mean difference per channel over the outer two-pixel ring and over the rest.
void Difference(const QImage& a, const QImage& b, double* ring, double* inside) {
    double ringSum = 0, insideSum = 0;
    int ringN = 0, insideN = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const double d =
                (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q))) / 3.0;
            const bool edge = x < 2 || y < 2 || x >= a.width() - 2 || y >= a.height() - 2;
            (edge ? ringSum : insideSum) += d;
            (edge ? ringN : insideN) += 1;
        }
    }
    *ring = ringN ? ringSum / ringN : 0;
    *inside = insideN ? insideSum / insideN : 0;
}

// The same kind of control as shown, without any style sheet rule of ours.
std::unique_ptr<QWidget> UnstyledTwin(QWidget* control) {
    std::unique_ptr<QWidget> twin;
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        auto* c = new QComboBox;
        c->addItem(combo->currentText());
        twin.reset(c);
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
        auto* c = new QCheckBox(check->text());
        c->setChecked(check->isChecked());
        twin.reset(c);
    } else if (auto* tool = qobject_cast<QToolButton*>(control)) {
        auto* t = new QToolButton;
        t->setText(tool->text());
        t->setIcon(tool->icon());
        t->setCheckable(tool->isCheckable());
        t->setChecked(tool->isChecked());
        twin.reset(t);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        auto* b = new QPushButton(button->text());
        b->setIcon(button->icon());
        b->setCheckable(button->isCheckable());
        b->setChecked(button->isChecked());
        twin.reset(b);
    }
    if (twin) {
        twin->setFont(control->font());
        twin->resize(control->size());
    }
    return twin;
}

// Names of the window's visible buttons and boxes that look like Qt's
// default grey controls on the screen picture.
std::vector<std::string> DefaultLooking(QWidget* window, const QImage& screen) {
    std::vector<std::string> found;
    std::vector<QWidget*> controls;
    for (auto* b : window->findChildren<QAbstractButton*>())
        controls.push_back(b);
    for (auto* c : window->findChildren<QComboBox*>())
        controls.push_back(c);
    for (QWidget* control : controls) {
        if (!control->isVisible() || control->width() < 6 || control->height() < 6)
            continue;
        const QRect area = OnScreen(control);
        if (!screen.rect().contains(area))
            continue;
        auto twin = UnstyledTwin(control);
        if (!twin)
            continue;
        const QImage drawn = twin->grab().toImage().convertToFormat(QImage::Format_RGB32).scaled(area.size());
        double ring = 0, inside = 0;
        Difference(screen.copy(area), drawn, &ring, &inside);
        if (ring < 16 && inside < 16)
            found.push_back(control->objectName().toStdString() + " (" + control->metaObject()->className() + ")");
    }
    return found;
}

void ExpectStyled(QWidget* window, const QImage& screen) {
    const std::vector<std::string> grey = DefaultLooking(window, screen);
    std::string names;
    for (const auto& n : grey)
        names += n + " ";
    EXPECT_TRUE(grey.empty()) << "default-grey controls: " << names;
}

void Tick(Widget* page, int count) {
    for (int i = 0; i < count; ++i) {
        ASSERT_NE(page->timerId(), 0) << "tick " << i;
        QTimerEvent tick(page->timerId());
        QCoreApplication::sendEvent(page, &tick);
    }
}

QString Shown(Widget* page) {
    QString text;
    for (const char* name : {"m_minTenLabel", "m_minOneLabel", "label_5", "m_secTenLabel", "m_secOneLabel"})
        text += page->findChild<QLabel*>(QLatin1String(name))->text();
    return text;
}

class WhiteboardLook : public ::testing::Test {
protected:
    void SetUp() override {
        bar_ = new CtrlForm(nullptr);
        view_ = bar_->view();
        bar_->clickChooseButton();
        bar_->showBoardFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar_));
    }
    void TearDown() override {
        delete bar_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qjtest::HandleXEvents();  // its windows are gone from the screen
    }

    // Photographs window (whole when full screen), keeps it and checks its controls.
    void Look(QWidget* window, const QString& name) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name.toStdString();
        const QImage screen = Screen();
        Keep(screen.copy(window->frameGeometry().intersected(screen.rect())), name);
        ExpectStyled(window, screen);
    }

    CtrlForm* bar_ = nullptr;
    qj::GraphicsView* view_ = nullptr;
};

TEST_F(WhiteboardLook, ToolBar) {
    Look(bar_, QStringLiteral("toolbar"));
}

TEST_F(WhiteboardLook, PopUpMenus) {
    struct Menu {
        const char* open;
        const char* object;
        const char* name;
    };
    const Menu menus[] = {{"toolmenuShow", "PopupMenuWdiget", "menu-tools"},
                          {"fontSizeMenuShow", "FontSizeMenu", "menu-text-size"},
                          {"on_toolButton_size_clicked", "SizeMenu", "menu-pen-width"}};
    for (const Menu& m : menus) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(QMetaObject::invokeMethod(bar_, m.open));
        auto* menu = bar_->findChild<QWidget*>(QLatin1String(m.object));
        ASSERT_NE(menu, nullptr);
        Look(menu, QLatin1String(m.name));
        menu->hide();
    }
}

TEST_F(WhiteboardLook, TimerPagesAndACountdownFromFiveMinutesToZero) {
    ASSERT_TRUE(QMetaObject::invokeMethod(view_, "slot_timer"));
    Widgettest* dialog = view_->dialogs()->timer();
    ASSERT_NE(dialog, nullptr);
    Look(dialog, QStringLiteral("timer-countdown"));

    auto* countdown = dialog->findChild<Widget*>();
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(Shown(countdown), "05:00");
    countdown->findChild<QPushButton*>("pushbutton_countdown_startBtn")->click();
    // A fake clock: the page's own timer events, one per second.
    Tick(countdown, 1);
    EXPECT_EQ(Shown(countdown), "04:59");
    Look(dialog, QStringLiteral("timer-countdown-running"));
    Tick(countdown, 298);
    EXPECT_EQ(Shown(countdown), "00:01");
    Tick(countdown, 1);
    EXPECT_EQ(Shown(countdown), "00:00");
    EXPECT_EQ(countdown->timerId(), 0) << "the countdown stops at 00:00";
    Look(dialog, QStringLiteral("timer-countdown-ended"));

    dialog->findChild<QPushButton*>("pushButton_timer_timer")->click();
    Look(dialog, QStringLiteral("timer-stopwatch"));
}

TEST_F(WhiteboardLook, MagnifierAndScreenshotTool) {
    bar_->slot_zoom();
    ASSERT_NE(bar_->zoomWidget(), nullptr);
    Look(bar_->zoomWidget(), QStringLiteral("magnifier"));
    bar_->slot_zoom();

    bar_->slot_screen();
    ASSERT_NE(bar_->screenShot(), nullptr);
    Look(bar_->screenShot(), QStringLiteral("screenshot"));
    bar_->screenShot()->findChild<QPushButton*>("pushButton_screenshot_close")->click();
}

TEST_F(WhiteboardLook, SettingsWindow) {
    ASSERT_TRUE(QMetaObject::invokeMethod(bar_, "changeToolType", Q_ARG(int, GroupId(BoardTool::Settings))));
    auto* window = static_cast<QWidget*>(view_->dialogs()->settingsWindow());
    ASSERT_NE(window, nullptr) << "the tool menu's settings entry opens the window";
    Look(window, QStringLiteral("settings"));

    // Its folder chooser opens above the board as well, in the same look:
    // Qt's folder dialog under a title strip like the window's.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* chooser = window->findChild<QFileDialog*>(QStringLiteral("folderChooser"));
        ASSERT_NE(chooser, nullptr);
        QWidget* chooserWindow = chooser->window();
        EXPECT_EQ(chooserWindow->objectName(), QStringLiteral("folderChooserWindow"));
        EXPECT_TRUE(chooserWindow->windowFlags() & Qt::BypassWindowManagerHint);
        EXPECT_NE(chooserWindow->findChild<QWidget*>(QStringLiteral("folderChooserTitle")), nullptr);
        Look(chooserWindow, QStringLiteral("settings-folder-chooser"));
        seen = true;
        chooser->reject();
    });
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "on_toolButton_change_clicked"));
    EXPECT_TRUE(seen);
}

// The check itself: a button nobody styled is found.
TEST(DefaultGreyCheck, FindsAnUnstyledButton) {
    QWidget window;
    window.setObjectName("plain");
    window.setGeometry(100, 100, 300, 120);
    auto* plain = new QPushButton(QStringLiteral("确定"), &window);
    plain->setObjectName("plainButton");
    plain->setGeometry(20, 20, 120, 36);
    auto* styled = new QPushButton(QStringLiteral("确定"), &window);
    styled->setObjectName("styledButton");
    styled->setGeometry(160, 20, 120, 36);
    styled->setStyleSheet("QPushButton{background:#1D92FD;color:white;border:none;border-radius:4px;}");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::vector<std::string> grey = DefaultLooking(&window, Screen());
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_EQ(grey[0], "plainButton (QPushButton)");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qjtest::PrivateDesktop desktop;
    if (!desktop.Start(1920, 1080, true)) {
        std::fprintf(stderr, "no private desktop: %s\n", desktop.error().c_str());
        return 1;
    }
    desktop.Use();
    // The liveness block and the settings of this run alone.
    qjtest::TempDir home;
    if (!home.Create("wb-look"))
        return 1;
    setenv("TMPDIR", home.path().c_str(), 1);
    setenv("QJ_PIPE_DIR", (home.path() + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(whiteboard);
    loadAppStyleSheet();
    MarkerBlock block;
    if (!block.Create(kLaunchMarkerText))
        return 1;
    const int result = RUN_ALL_TESTS();
    block.Remove();
    return result;
}
