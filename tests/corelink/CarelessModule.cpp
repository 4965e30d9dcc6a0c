// A module linked without the bridge's module settings: its `CD` and its
// references to it are ordinary default-visibility symbols.
#include <cstring>

#include "corelink.h"

bg::Interface* CD = nullptr;

namespace {

class CarelessComponent : public bg::Bridge_B {
public:
    bool Init() override { return true; }
    bool Start() override { return true; }
    bool Uninit() override { return true; }
    bg::Value OnCall(const char*, int, const bg::Value&, bg::Callback) override { return bg::Value(); }
};

}  // namespace

extern "C" bg::Interface* get_component(bg::Admin* admin) {
    auto* component = new CarelessComponent;
    CD = component;
    strncpy(component->name, "QjCareless", sizeof component->name - 1);
    component->name[sizeof component->name - 1] = '\0';
    component->admin = admin;
    return component;
}
