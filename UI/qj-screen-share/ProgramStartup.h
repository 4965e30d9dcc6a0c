#pragma once

#include <functional>

class QJScreenShare;

// The program's entry sequence: bridge and identity, locale, the single
// instance, the event loop, shut-down and the restart on exit code 1000.
class ProgramStartup {
public:
    static constexpr int kRestartCode = 1000;

    struct Hooks {
        // Runs in the primary instance right before the event loop starts.
        std::function<void(QJScreenShare&)> beforeLoop;
    };

    static int Run(int argc, char** argv, const Hooks& hooks = Hooks());

    // Hands the program's identity and the account module's configuration to the bridge.
    static void ApplyIdentity();
};
