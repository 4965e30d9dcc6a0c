// Stand-in for the window-chrome module, loaded by the real bridge as
// "Tessera". It only notes each window handed over to it.
#include "StandInModule.h"

CORELINK_API bg::Interface* CD = nullptr;

namespace {

class ChromeStandIn : public bg::Bridge_B {
public:
    bool Init() override { return true; }
    bool Start() override { return true; }
    bool Uninit() override { return true; }

    bg::Value OnCall(const char* /*from*/, int cmd, const bg::Value& arg, bg::Callback /*callback*/) override
    {
        if (cmd == standin::kMakeFrameless)
            standin::NoteHandOver(static_cast<QWidget*>(arg.toVoid()));
        return bg::Value(static_cast<void*>(this));
    }
};

}  // namespace

CORELINK_MODULE_EXPORT bg::Interface* get_component(bg::Admin* admin)
{
    return standin::MakeComponent<ChromeStandIn>(admin);
}
