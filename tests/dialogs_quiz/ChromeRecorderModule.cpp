// Stand-in for the window-chrome module, loaded by the real bridge as
// "Tessera". When a window is handed over it copies the header properties
// the window carries at that moment onto "seen_*" properties, so a test can
// tell the header was in place before the hand-over, and counts hand-overs.
#include <cstring>

#include <QVariant>
#include <QWidget>

#include "corelink.h"

CORELINK_API bg::Interface* CD = nullptr;

namespace {

const int kMakeFrameless = 100;

class ChromeRecorder : public bg::Bridge_B {
public:
    bool Init() override { return true; }
    bool Start() override { return true; }
    bool Uninit() override { return true; }

    bg::Value OnCall(const char* /*from*/, int cmd, const bg::Value& arg, bg::Callback /*callback*/) override
    {
        auto* window = static_cast<QWidget*>(arg.toVoid());
        if (cmd != kMakeFrameless || !window)
            return bg::Value(static_cast<void*>(this));
        window->setProperty("seen_handovers", window->property("seen_handovers").toInt() + 1);
        for (const char* name : {"header_btns", "header_visible", "header_height"})
            window->setProperty((QByteArray("seen_") + name).constData(), window->property(name));
        return bg::Value(static_cast<void*>(this));
    }
};

}  // namespace

CORELINK_MODULE_EXPORT bg::Interface* get_component(bg::Admin* admin)
{
    auto* component = new ChromeRecorder;
    CD = component;
    strncpy(component->name, "Tessera", sizeof component->name - 1);
    component->name[sizeof component->name - 1] = '\0';
    component->admin = admin;
    return component;
}
