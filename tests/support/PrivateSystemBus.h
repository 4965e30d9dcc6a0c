// A D-Bus daemon of the test's own that the program takes for the system bus, and the
// stand-in for the system services on it (tests/systembus/SystemBusStandIn.cpp): bus
// names taken and given up, logind's PrepareForSleep signal, and logind's sleep locks
// (Manager.Inhibit), each reported when it is handed out and when it is let go.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace qjtest {

class PrivateSystemBus {
public:
    // Starts the daemon with its socket in folder, and points DBUS_SYSTEM_BUS_ADDRESS at
    // it (for connections made from then on).
    bool Start(const std::string& folder) {
        address_ = "unix:path=" + folder + "/system_bus_socket";
        if (!daemon_.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                            "--address=" + address_}))
            return false;
        std::string line;
        if (!daemon_.ReadLine(line, 10000))
            return false;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        return true;
    }
    const std::string& Address() const { return address_; }

private:
    TestProcess daemon_;
    std::string address_;
};

// One stand-in process on the bus DBUS_SYSTEM_BUS_ADDRESS names. Commands, answered
// "ok <command>" or "failed <command>":
//   own NAME | release NAME | sleep true|false
// Reports, whenever they happen:
//   taken N what=<what> mode=<mode> who=<who>   a lock was handed out (N counts from 1)
//   released N                                  every copy of lock N was closed
class SystemBusStandIn {
public:
    // enter: what runs it somewhere else (a test node's Enter), given the stand-in's own
    // command line; none runs it here.
    bool Start(const std::function<std::vector<std::string>(const std::vector<std::string>&)>& enter = nullptr) {
        const std::vector<std::string> argv = {std::string(QJ_TESTS_BIN_DIR) + "/qj-system-bus-standin"};
        std::string line;
        return process_.Start(enter ? enter(argv) : argv) && process_.ReadLine(line, 10000) && line == "ready";
    }
    // Runs one command and waits for its answer; reports read meanwhile are kept.
    bool Run(const std::string& command) {
        if (!process_.WriteLine(command))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        while (ReadLine(line, deadline)) {
            if (line == "ok " + command)
                return true;
            if (line == "failed " + command)
                return false;
            reports_.push_back(line);
        }
        return false;
    }
    // The next report (kept or new) that starts with prefix, within timeoutMs; reports
    // before it that do not match are dropped. False when none came.
    bool WaitReport(const std::string& prefix, std::string* report, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (!reports_.empty()) {
                const std::string line = reports_.front();
                reports_.pop_front();
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    if (report)
                        *report = line;
                    return true;
                }
            }
            std::string line;
            if (!ReadLine(line, deadline))
                return false;
            reports_.push_back(line);
        }
    }

private:
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return process_.ReadLine(line, int(left > 0 ? left : 1));
    }

    TestProcess process_;
    std::deque<std::string> reports_;
};

}  // namespace qjtest
