// A module for the bridge's loading tests. It records what reaches OnCall and
// answers through the callback: cmd 1 echoes, cmd 2 emits a signal through
// the services the bridge filled in, every other number never calls back.
#include <cstring>

#include "corelink.h"

CORELINK_API bg::Interface* CD = nullptr;

namespace {

class TestComponent : public bg::Bridge_B {
public:
    bool Init() override {
        initCalls++;
        return true;
    }
    bool Start() override {
        startCalls++;
        // Uses the logger the bridge filled in.
        if (logger)
            logger->Write(bg::Logger::Info, "bg", "test module started");
        return true;
    }
    bool Uninit() override { return true; }

    bg::Value OnCall(const char* from, int cmd, const bg::Value& arg, bg::Callback callback) override {
        bg::ValueMap answer;
        answer["from"] = bg::Value(std::string(from ? from : ""));
        answer["cmd"] = bg::Value(cmd);
        answer["arg"] = arg;
        answer["init_calls"] = bg::Value(initCalls);
        answer["start_calls"] = bg::Value(startCalls);
        if (cmd == 1 && callback) {
            bg::Value result(answer);
            callback(result);
        } else if (cmd == 2 && signalBus) {
            signalBus->Emit("test_module_sig", arg);
        }
        return bg::Value(static_cast<void*>(this));
    }

    int initCalls = 0;
    int startCalls = 0;
};

TestComponent* g_component = nullptr;

}  // namespace

CORELINK_MODULE_EXPORT bg::Interface* get_component(bg::Admin* admin) {
    g_component = new TestComponent;
    CD = g_component;
    strncpy(g_component->name, "QjTest", sizeof g_component->name - 1);
    g_component->name[sizeof g_component->name - 1] = '\0';
    g_component->admin = admin;
    return g_component;
}
