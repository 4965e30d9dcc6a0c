// The bridge fixture of the sign-in tests, with a look into the settings and
// the bridge data store the stand-in account module writes.
#pragma once

#include <string>

#include "BridgeModuleTest.h"
#include "corelink.h"

namespace logintest {

class BridgeFixture : public dialogtest::BridgeModuleTest {
protected:
    static bg::Settings* Store() { return CD->settings; }
    static std::string Text(const char* key, bool* found = nullptr) { return Store()->GetText(key, found); }
    static bg::Value Noted(const char* key) { return CD->dataStore->Get(key); }
    static void SetNote(const char* key, const bg::Value& value) { CD->dataStore->Set(key, value); }
};

}  // namespace logintest
