// A stand-in for the window-chrome module, loaded by the bridge under the
// name "Tessera". On the make-frameless command it notes on the window what
// it found there at that moment, so a test can tell whether the header
// properties were set before the window was handed over.
#include <cstring>

#include <QVariant>
#include <QWidget>

#include "corelink.h"

CORELINK_API bg::Interface* CD = nullptr;

namespace {

class ChromeProbe : public bg::Bridge_B {
public:
    bool Init() override { return true; }
    bool Start() override { return true; }
    bool Uninit() override { return true; }

    bg::Value OnCall(const char* /*from*/, int cmd, const bg::Value& arg, bg::Callback /*callback*/) override
    {
        auto* window = static_cast<QWidget*>(arg.toVoid());
        if (cmd == 100 && window) {
            window->setProperty("probe_calls", window->property("probe_calls").toInt() + 1);
            window->setProperty("probe_header_height", window->property("header_height"));
            window->setProperty("probe_header_visible", window->property("header_visible"));
            window->setProperty("probe_header_btns", window->property("header_btns"));
        }
        return bg::Value(static_cast<void*>(this));
    }
};

}  // namespace

CORELINK_MODULE_EXPORT bg::Interface* get_component(bg::Admin* admin)
{
    auto* component = new ChromeProbe;
    CD = component;
    strncpy(component->name, "Tessera", sizeof component->name - 1);
    component->name[sizeof component->name - 1] = '\0';
    component->admin = admin;
    return component;
}
