// A pupil on a LAN where any PC may announce shares: the pupil's QJScreenShare on a
// desktop of its own in node B, and node A with an Avahi daemon whose announcements the
// test writes (StaticServices) and where the test runs whatever plays the other PCs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "GuiNode.h"
#include "SanitizerRuntime.h"
#include "StaticServices.h"

namespace guie2e {

class PupilLan {
public:
    // "" when all runs; *skip tells a machine that cannot make namespaces at all.
    std::string Start(bool* skip)
    {
        std::string error = nodes.Start(skip);
        if (!error.empty())
            return error;
        if (!desktop.Start(nodes.B()))
            return "the pupil's desktop did not start";
        return services.Start(nodes.A());
    }

    // The pupil's program, fresh, with these settings and environment; false when its
    // main window did not show.
    bool StartPupil(const std::string& settings, const std::map<std::string, std::string>& env = {})
    {
        pupil.Stop();
        std::ofstream(desktop.Get("XDG_CONFIG_HOME") + "/QJScreenShare.conf") << settings;
        if (!pupil.Start(nodes.B(), desktop, {std::string(QJ_PROGRAM_DIR) + "/QJScreenShare"}, env))
            return false;
        Widget main;
        return pupil.WaitWidget("MainWindow", &main, 30000);
    }

    // Programs started from here keep no freed memory in a sanitizer's quarantine, so
    // their resident size means what it says.
    qjtest::ChildrenFreeAtOnce freeAtOnce;
    NodePair nodes;
    Desktop desktop;
    StaticServices services;
    Program pupil;
};

// A test suite on one PupilLan, made by SetUpTestSuite through StartLan (whose error,
// or the reason to skip, each test then reports) and removed after the suite. Base is
// ::testing::Test or a ::testing::TestWithParam.
template <typename Base>
class PupilLanSuite : public WorldSuite<PupilLan, Base> {
protected:
    using Suite = WorldSuite<PupilLan, Base>;
    // False when the LAN is not there; Fail() tells why later.
    static bool StartLan()
    {
        bool skip = false;
        const std::string error = Suite::NewWorld().Start(&skip);
        return Suite::Made(error, skip);
    }
    static Program& Pupil() { return Suite::W().pupil; }
};

// A number from /proc/PID/status ("VmRSS:" in kB, "Threads:"), -1 when unreadable.
inline long ProcessStatus(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size(), field) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}
inline long ResidentKb(pid_t pid) { return ProcessStatus(pid, "VmRSS:"); }
inline int Threads(pid_t pid) { return static_cast<int>(ProcessStatus(pid, "Threads:")); }

}  // namespace guie2e
