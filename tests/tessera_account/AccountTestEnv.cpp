#include "AccountTestEnv.h"

namespace {
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new accounttest::AccountTestEnv);
}
