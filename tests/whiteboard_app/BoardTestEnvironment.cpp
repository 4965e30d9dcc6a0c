// One QApplication for the board tests, with a private settings folder and a
// live liveness block so the tool bar's tick never ends the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "MarkerBlock.h"
#include "TempDir.h"

static void InitBoardResources() {
    Q_INIT_RESOURCE(whiteboard);
}

namespace {

class BoardTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(config_.Create("qj-whiteboard-board"));
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ASSERT_TRUE(block_.Create(kLaunchMarkerText));
        static int argc = 1;
        static char name[] = "whiteboard_board_app_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        InitBoardResources();
    }
    void TearDown() override {
        app_.reset();
        block_.Remove();
    }

private:
    qjtest::TempDir config_;
    MarkerBlock block_;
    std::unique_ptr<QApplication> app_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new BoardTestEnvironment);

}  // namespace
