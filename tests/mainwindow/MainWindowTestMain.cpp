/*
 * Runs all registered tests after installing the app's global test environment.
 */
#include <gtest/gtest.h>

#include "AppTestEnv.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new apptest::AppEnvironment());
    return RUN_ALL_TESTS();
}
