/*
 * Checks, on the offscreen platform, that a SpaceKeyFilter installed on the application stops
 * Space from pressing or clicking a push button, while mouse clicks, Return on a default button
 * and Space typed into a line edit still work. One QApplication serves the whole suite; each test
 * gets a fresh dialog, a new filter and a click counter. The last test removes the filter to prove
 * the button does react to Space without it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "SpaceKeyFilter.h"

namespace {

class SpaceKeyFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the QApplication is built, so no display is needed.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "space_filter_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override {
        dialog_ = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(dialog_.get());
        button_ = new QPushButton("press", dialog_.get());
        edit_ = new QLineEdit(dialog_.get());
        layout->addWidget(button_);
        layout->addWidget(edit_);
        QObject::connect(button_, &QPushButton::clicked, [this] { ++clicks_; });
        filter_ = new SpaceKeyFilter(app_);
        app_->installEventFilter(filter_);
        dialog_->show();
        button_->setFocus();
    }
    void TearDown() override {
        delete filter_;
        dialog_.reset();
    }

    static QApplication* app_;
    std::unique_ptr<QDialog> dialog_;
    QPushButton* button_ = nullptr;
    QLineEdit* edit_ = nullptr;
    SpaceKeyFilter* filter_ = nullptr;
    int clicks_ = 0;
};

QApplication* SpaceKeyFilterTest::app_ = nullptr;

TEST_F(SpaceKeyFilterTest, SpaceDoesNotPressAPushButton) {
    QTest::keyClick(button_, Qt::Key_Space);
    // A press alone is checked too, since an unfiltered button goes down on press, before any
    // release.
    QTest::keyPress(button_, Qt::Key_Space);
    EXPECT_FALSE(button_->isDown());
    QTest::keyRelease(button_, Qt::Key_Space);
    EXPECT_EQ(clicks_, 0);
}

TEST_F(SpaceKeyFilterTest, MouseAndEnterStillWork) {
    QTest::mouseClick(button_, Qt::LeftButton);
    EXPECT_EQ(clicks_, 1);
    button_->setDefault(true);
    // Return in a dialog clicks only its default button, taking the count from 1 to 2.
    QTest::keyClick(dialog_.get(), Qt::Key_Return);
    EXPECT_EQ(clicks_, 2);
}

TEST_F(SpaceKeyFilterTest, OtherWidgetsStillReceiveSpace) {
    edit_->setFocus();
    QTest::keyClicks(edit_, "a b");
    EXPECT_EQ(edit_->text(), QString("a b"));
}

TEST_F(SpaceKeyFilterTest, WithoutTheFilterSpaceWouldClick) {
    // Guards the test itself: the button does react to Space when unfiltered.
    app_->removeEventFilter(filter_);
    QTest::keyClick(button_, Qt::Key_Space);
    EXPECT_EQ(clicks_, 1);
}

}  // namespace
