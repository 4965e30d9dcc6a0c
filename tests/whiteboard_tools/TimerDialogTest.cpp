#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include "ScaleFactor.h"
#include "Widget.h"
#include "Widgettest.h"
#include "timeWidget.h"

namespace {

// Delivers one tick of the page's own clock without waiting for it.
template <typename Page>
void Tick(Page* page, int count = 1) {
    for (int i = 0; i < count; ++i) {
        ASSERT_NE(page->timerId(), 0) << "clock not running at tick " << i;
        QTimerEvent event(page->timerId());
        QCoreApplication::sendEvent(page, &event);
    }
}

QString Text(QWidget* page, const char* label) {
    QLabel* l = page->findChild<QLabel*>(QLatin1String(label));
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(label));
}

QPushButton* Button(QWidget* page, const char* name) {
    return page->findChild<QPushButton*>(QLatin1String(name));
}

QString Stopwatch(timeWidget* page) {
    return Text(page, "label_hour") + ":" + Text(page, "label_min") + ":" + Text(page, "label_sec");
}

QString Countdown(Widget* page) {
    return Text(page, "m_minTenLabel") + Text(page, "m_minOneLabel") + ":" + Text(page, "m_secTenLabel") +
           Text(page, "m_secOneLabel");
}

bool SpinnersHidden(Widget* page) {
    for (const char* name : {"m_minTenPlusBtn", "m_minTenMinusBtn", "m_minOnePlusBtn", "m_minOneMinusBtn",
                             "m_secTenPlusBtn", "m_secTenMinusBtn", "m_secOnePlusBtn", "m_secOneMinusBtn"}) {
        if (!Button(page, name)->isHidden())
            return false;
    }
    return true;
}

bool SpinnersShown(Widget* page) {
    for (const char* name : {"m_minTenPlusBtn", "m_minTenMinusBtn", "m_minOnePlusBtn", "m_minOneMinusBtn",
                             "m_secTenPlusBtn", "m_secTenMinusBtn", "m_secOnePlusBtn", "m_secOneMinusBtn"}) {
        if (Button(page, name)->isHidden())
            return false;
    }
    return true;
}

// ---- Stopwatch -------------------------------------------------------------

struct StopwatchCase {
    int ticks;
    const char* shown;
};

class StopwatchDisplay : public ::testing::TestWithParam<StopwatchCase> {};

TEST_P(StopwatchDisplay, ShowsElapsedTime) {
    timeWidget page;
    EXPECT_EQ(Stopwatch(&page), "00:00:00");
    page.on_pushbutton_timer_start_btn_clicked();
    Tick(&page, GetParam().ticks);
    EXPECT_EQ(Stopwatch(&page), QString::fromLatin1(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Times, StopwatchDisplay,
                         ::testing::Values(StopwatchCase{1, "00:00:01"}, StopwatchCase{59, "00:00:59"},
                                           StopwatchCase{60, "00:01:00"}, StopwatchCase{3599, "00:59:59"},
                                           StopwatchCase{3600, "01:00:00"}, StopwatchCase{36061, "10:01:01"},
                                           // The hour field counts modulo 60.
                                           StopwatchCase{60 * 3600, "00:00:00"}));

TEST(StopwatchClock, PauseKeepsTimeAndResetClearsIt) {
    timeWidget page;
    QSignalSpy started(&page, &timeWidget::timestart);
    QSignalSpy stopped(&page, &timeWidget::timestop);
    QPushButton* start = Button(&page, "pushbutton_timer_start_btn");

    page.on_pushbutton_timer_start_btn_clicked();
    EXPECT_EQ(start->text(), QStringLiteral("暂停"));
    EXPECT_TRUE(start->isChecked());
    Tick(&page, 5);
    page.on_pushbutton_timer_start_btn_clicked();  // pause
    EXPECT_EQ(page.timerId(), 0);
    EXPECT_FALSE(page.isRunning());
    EXPECT_EQ(start->text(), QStringLiteral("开始"));
    EXPECT_EQ(Stopwatch(&page), "00:00:05");

    page.on_pushbutton_timer_start_btn_clicked();  // resume continues
    Tick(&page, 3);
    EXPECT_EQ(Stopwatch(&page), "00:00:08");
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(stopped.count(), 1);

    // A tick of a timer that is not the page's clock changes nothing.
    QTimerEvent foreign(page.timerId() + 1000);
    QCoreApplication::sendEvent(&page, &foreign);
    EXPECT_EQ(Stopwatch(&page), "00:00:08");

    page.on_pushbutton_timer_reset_btn_clicked();
    EXPECT_EQ(Stopwatch(&page), "00:00:00");
    EXPECT_EQ(page.timerId(), 0);
    EXPECT_FALSE(start->isChecked());
    EXPECT_EQ(stopped.count(), 2);
    page.on_pushbutton_timer_start_btn_clicked();
    Tick(&page);
    EXPECT_EQ(Stopwatch(&page), "00:00:01");
}

// ---- Countdown -------------------------------------------------------------

struct CountdownCase {
    int ticks;
    const char* shown;
};

class CountdownDisplay : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(CountdownDisplay, ShowsRemainingTimeFromFiveMinutes) {
    Widget page;
    page.on_pushbutton_countdown_startBtn_clicked();
    Tick(&page, GetParam().ticks);
    EXPECT_EQ(Countdown(&page), QString::fromLatin1(GetParam().shown));
    EXPECT_TRUE(page.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Times, CountdownDisplay,
                         ::testing::Values(CountdownCase{0, "05:00"}, CountdownCase{1, "04:59"},
                                           CountdownCase{10, "04:50"}, CountdownCase{60, "04:00"},
                                           CountdownCase{241, "00:59"}, CountdownCase{299, "00:01"}));

TEST(CountdownClock, ReachingZeroStopsAndRestoresTheSpinners) {
    Widget page;
    QSignalSpy out(&page, &Widget::countdounout);
    QSignalSpy stopped(&page, &Widget::timestop);
    EXPECT_EQ(Countdown(&page), "05:00");
    page.on_pushbutton_countdown_startBtn_clicked();
    EXPECT_TRUE(SpinnersHidden(&page));
    Tick(&page, 299);
    EXPECT_EQ(out.count(), 0);
    Tick(&page);
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(Countdown(&page), "00:00");
    EXPECT_FALSE(page.isRunning());
    EXPECT_EQ(page.timerId(), 0);
    EXPECT_TRUE(SpinnersShown(&page));
    EXPECT_EQ(Button(&page, "pushbutton_countdown_startBtn")->text(), QStringLiteral("开始"));

    // Started again from 00:00 it wraps to 59:59 and runs a full hour.
    page.on_pushbutton_countdown_startBtn_clicked();
    Tick(&page);
    EXPECT_EQ(Countdown(&page), "59:59");
    Tick(&page, 3598);
    EXPECT_EQ(Countdown(&page), "00:01");
    EXPECT_EQ(out.count(), 1);
    Tick(&page);
    EXPECT_EQ(out.count(), 2);
    EXPECT_EQ(Countdown(&page), "00:00");
}

TEST(CountdownClock, SpinnersWrapAtTheirLimits) {
    struct Step {
        const char* button;
        const char* label;
        const char* shown;
    };
    // From 05:00.
    const Step steps[] = {
        {"m_minTenMinusBtn", "m_minTenLabel", "5"}, {"m_minTenPlusBtn", "m_minTenLabel", "0"},
        {"m_minTenPlusBtn", "m_minTenLabel", "1"},  {"m_minOnePlusBtn", "m_minOneLabel", "6"},
        {"m_secTenMinusBtn", "m_secTenLabel", "5"}, {"m_secTenPlusBtn", "m_secTenLabel", "0"},
        {"m_secOneMinusBtn", "m_secOneLabel", "9"}, {"m_secOnePlusBtn", "m_secOneLabel", "0"},
    };
    Widget page;
    for (const Step& step : steps) {
        Button(&page, step.button)->click();
        EXPECT_EQ(Text(&page, step.label), QString::fromLatin1(step.shown)) << step.button;
    }
    Widget nine;
    for (int i = 0; i < 4; ++i)
        Button(&nine, "m_minOnePlusBtn")->click();
    EXPECT_EQ(Text(&nine, "m_minOneLabel"), "9");
    Button(&nine, "m_minOnePlusBtn")->click();
    EXPECT_EQ(Text(&nine, "m_minOneLabel"), "0");
}

TEST(CountdownClock, ResetShowsTheDigitsOfTheLastStart) {
    Widget page;
    // 10:00 set but never started: reset goes back to the saved 05:00, while
    // the spinner values stay 1,0,0,0.
    Button(&page, "m_minTenPlusBtn")->click();
    for (int i = 0; i < 5; ++i)
        Button(&page, "m_minOneMinusBtn")->click();
    EXPECT_EQ(Countdown(&page), "10:00");
    page.on_pushbutton_countdown_resetBtn_clicked();
    EXPECT_EQ(Countdown(&page), "05:00");
    Button(&page, "m_minTenPlusBtn")->click();
    EXPECT_EQ(Text(&page, "m_minTenLabel"), "2");

    // Set 03:00 and run; pause and resume continue from what is displayed.
    Widget run;
    for (int i = 0; i < 2; ++i)
        Button(&run, "m_minOneMinusBtn")->click();
    run.on_pushbutton_countdown_startBtn_clicked();
    Tick(&run, 10);
    run.on_pushbutton_countdown_startBtn_clicked();  // pause
    EXPECT_FALSE(run.isRunning());
    EXPECT_EQ(Countdown(&run), "02:50");
    EXPECT_TRUE(SpinnersHidden(&run));
    run.on_pushbutton_countdown_startBtn_clicked();  // resume
    Tick(&run, 5);
    EXPECT_EQ(Countdown(&run), "02:45");
    run.on_pushbutton_countdown_resetBtn_clicked();
    EXPECT_EQ(Countdown(&run), "03:00");
    EXPECT_TRUE(SpinnersShown(&run));
    EXPECT_FALSE(run.isRunning());
    // Reset on an idle clock leaves it idle: the next start runs it.
    run.on_pushbutton_countdown_resetBtn_clicked();
    run.on_pushbutton_countdown_startBtn_clicked();
    EXPECT_TRUE(run.isRunning());
    Tick(&run);
    EXPECT_EQ(Countdown(&run), "02:59");
}

// ---- Dialog ----------------------------------------------------------------

class TimerDialogTest : public ::testing::Test {
protected:
    QSize Full() const { return ScaleFactor::Scaled(424, 366); }
    QSize Compact() const { return ScaleFactor::Scaled(265, 132); }
    void Click(QWidget* target, const QPoint& at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    }
    void Key(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    }
    Widgettest dialog;
};

TEST_F(TimerDialogTest, StartsOnTheCountdownAtFullSize) {
    EXPECT_EQ(dialog.stack()->currentIndex(), 0);
    EXPECT_EQ(Countdown(dialog.countdownPage()), "05:00");
    EXPECT_TRUE(Button(&dialog, "pushButton_timer_countdown")->isChecked());
    EXPECT_FALSE(Button(&dialog, "pushButton_timer_timer")->isChecked());
    EXPECT_EQ(dialog.size(), Full());
    EXPECT_FALSE(dialog.compactTimer()->isActive());
    // Esc with no clock ever run stays full size and arms nothing.
    Key(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.size(), Full());
    EXPECT_FALSE(dialog.compactTimer()->isActive());
    EXPECT_FALSE(dialog.isCountdownCompact());
}

TEST_F(TimerDialogTest, RunningClockGoesCompactAndAClickRestoresIt) {
    dialog.countdownPage()->on_pushbutton_countdown_startBtn_clicked();
    ASSERT_TRUE(dialog.compactTimer()->isActive());
    EXPECT_EQ(dialog.compactTimer()->interval(), 5000);

    dialog.slot_time_out();
    EXPECT_TRUE(dialog.isCountdownCompact());
    EXPECT_EQ(dialog.size(), Compact());
    EXPECT_NEAR(dialog.windowOpacity(), 0.7, 0.01);  // stored in 8 bits
    EXPECT_TRUE(Button(&dialog, "pushButton_timer_countdown")->isHidden());
    EXPECT_TRUE(dialog.findChild<QToolButton*>("quitbtn")->isHidden());
    EXPECT_TRUE(Button(dialog.countdownPage(), "pushbutton_countdown_startBtn")->isHidden());

    Click(&dialog, QPoint(10, 10));
    EXPECT_FALSE(dialog.isCountdownCompact());
    EXPECT_EQ(dialog.size(), Full());
    EXPECT_DOUBLE_EQ(dialog.windowOpacity(), 1.0);
    EXPECT_FALSE(Button(&dialog, "pushButton_timer_countdown")->isHidden());
    EXPECT_FALSE(Button(dialog.countdownPage(), "pushbutton_countdown_startBtn")->isHidden());
    // Still running, so it will shrink again.
    EXPECT_TRUE(dialog.compactTimer()->isActive());
    EXPECT_TRUE(dialog.countdownPage()->isRunning());
}

TEST_F(TimerDialogTest, DragInCompactModeMovesWithoutRestoring) {
    dialog.countdownPage()->on_pushbutton_countdown_startBtn_clicked();
    dialog.slot_time_out();
    const QPoint before = dialog.pos();
    const QPoint at(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, dialog.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &press);
    const QPoint to = at + QPoint(40, 25);
    QMouseEvent move(QEvent::MouseMove, to, dialog.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, dialog.mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &release);
    EXPECT_EQ(dialog.pos(), before + QPoint(40, 25));
    EXPECT_TRUE(dialog.isCountdownCompact());
    EXPECT_EQ(dialog.size(), Compact());
}

TEST_F(TimerDialogTest, CountdownEndBringsTheFullDialogBack) {
    Widget* page = dialog.countdownPage();
    page->on_pushbutton_countdown_startBtn_clicked();
    dialog.slot_time_out();
    ASSERT_EQ(dialog.size(), Compact());
    Tick(page, 300);
    EXPECT_EQ(Countdown(page), "00:00");
    EXPECT_EQ(dialog.size(), Full());
    EXPECT_DOUBLE_EQ(dialog.windowOpacity(), 1.0);
    EXPECT_FALSE(dialog.isCountdownCompact());
    EXPECT_FALSE(dialog.compactTimer()->isActive());
    EXPECT_FALSE(Button(&dialog, "pushButton_timer_countdown")->isHidden());
    EXPECT_FALSE(Button(page, "pushbutton_countdown_startBtn")->isHidden());
    EXPECT_TRUE(SpinnersShown(page));
}

TEST_F(TimerDialogTest, TabsResetTheOtherClock) {
    // Countdown running, stopwatch idle: a click on the countdown tab resets
    // the stopwatch, whose stop disarms the compact switch.
    dialog.countdownPage()->on_pushbutton_countdown_startBtn_clicked();
    ASSERT_TRUE(dialog.compactTimer()->isActive());
    Button(&dialog, "pushButton_timer_countdown")->click();
    EXPECT_FALSE(dialog.compactTimer()->isActive());
    EXPECT_TRUE(dialog.countdownPage()->isRunning());

    // The stopwatch tab shows page 1 and resets the countdown.
    Tick(dialog.countdownPage(), 3);
    Button(&dialog, "pushButton_timer_timer")->click();
    EXPECT_EQ(dialog.stack()->currentIndex(), 1);
    EXPECT_TRUE(Button(&dialog, "pushButton_timer_timer")->isChecked());
    EXPECT_FALSE(Button(&dialog, "pushButton_timer_countdown")->isChecked());
    EXPECT_FALSE(dialog.countdownPage()->isRunning());
    EXPECT_EQ(Countdown(dialog.countdownPage()), "05:00");

    // The stopwatch compacts on its own page; Esc restores it.
    dialog.stopwatchPage()->on_pushbutton_timer_start_btn_clicked();
    dialog.slot_time_out();
    EXPECT_TRUE(dialog.isStopwatchCompact());
    EXPECT_FALSE(dialog.isCountdownCompact());
    Key(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isStopwatchCompact());
    EXPECT_EQ(dialog.size(), Full());
    EXPECT_TRUE(dialog.compactTimer()->isActive());
}

TEST_F(TimerDialogTest, CloseButtonEndsTheDialog) {
    QSignalSpy exit(&dialog, &Widgettest::sg_timerexit);
    dialog.show();
    dialog.findChild<QToolButton*>("quitbtn")->click();
    EXPECT_EQ(exit.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
