#include "NetPolicy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace NetPolicy {

bool LoopbackOnly() {
    const char* value = std::getenv("QJ_LOOPBACK_ONLY");
    return value && std::strcmp(value, "1") == 0;
}

bool IsLoopbackIPv4(const std::string& dotted) {
    in_addr addr{};
    if (inet_pton(AF_INET, dotted.c_str(), &addr) != 1) return false;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

bool AdmittedByTest(const std::string& interfaceName) {
    const char* value = std::getenv("QJ_TEST_ADMIT_ADAPTERS");
    if (!value || interfaceName.empty()) return false;
    const std::string list = std::string(",") + value + ",";
    return list.find("," + interfaceName + ",") != std::string::npos;
}

}  // namespace NetPolicy
