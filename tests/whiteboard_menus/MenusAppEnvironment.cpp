// One QApplication for the whole test binary.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class MenusAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "whiteboard_menus_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new MenusAppEnvironment);

}  // namespace
