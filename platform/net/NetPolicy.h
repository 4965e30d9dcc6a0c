// The process-wide switch that keeps every network part on the loopback interface.
#pragma once

#include <string>

namespace NetPolicy {

// True when QJ_LOOPBACK_ONLY is "1": nothing may be sent to an address outside 127.0.0.0/8.
bool LoopbackOnly();

// True for dotted IPv4 text inside 127.0.0.0/8.
bool IsLoopbackIPv4(const std::string& dotted);

// True when interfaceName is listed in QJ_TEST_ADMIT_ADAPTERS (names separated by commas).
// A test switch only: tests that join network namespaces by a veth pair list the veth,
// so that the adapter list calls it a plain adapter and the LAN announcement sweeps it.
bool AdmittedByTest(const std::string& interfaceName);

}  // namespace NetPolicy
