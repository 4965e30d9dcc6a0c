#include "LinuxNetAdapterSource.h"

#include "NetPolicy.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace {

// Addresses that the kernel holds without a lifetime were configured by hand; a lease
// from DHCP (or SLAAC) carries one, so it lacks IFA_F_PERMANENT. Keyed by (ifindex, address).
std::set<std::pair<unsigned, uint32_t>> LeasedAddresses() {
    std::set<std::pair<unsigned, uint32_t>> leased;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return leased;
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        close(fd);
        return leased;
    }
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    while (!done) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR) continue;
            auto* msg = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
            uint32_t flags = msg->ifa_flags;
            uint32_t address = 0;
            bool haveAddress = false;
            int length = IFA_PAYLOAD(h);
            for (auto* a = IFA_RTA(msg); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
                    std::memcpy(&flags, RTA_DATA(a), sizeof flags);
                } else if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
                    std::memcpy(&address, RTA_DATA(a), 4);
                    haveAddress = true;
                } else if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 4 && !haveAddress) {
                    std::memcpy(&address, RTA_DATA(a), 4);
                    haveAddress = true;
                }
            }
            if (haveAddress && !(flags & IFA_F_PERMANENT)) leased.emplace(msg->ifa_index, address);
        }
    }
    close(fd);
    return leased;
}

bool IsVirtualInterface(const std::string& name) {
    if (NetPolicy::AdmittedByTest(name)) return false;
    // Bridges, veth pairs, tunnels and the loopback live under /sys/devices/virtual.
    std::string path = "/sys/devices/virtual/net/" + name;
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

std::vector<NetAdapter> LinuxNetAdapterSource::Adapters() const {
    std::vector<NetAdapter> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return adapters;
    auto leased = LeasedAddresses();
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
        std::string name = it->ifa_name;
        // Only the first address of each adapter counts.
        if (std::any_of(adapters.begin(), adapters.end(), [&](const NetAdapter& a) { return a.name == name; })) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        NetAdapter adapter;
        adapter.name = name;
        adapter.ip = text;
        adapter.description = IsVirtualInterface(name) ? name + " (virtual)" : name;
        adapter.dhcp = leased.count({if_nametoindex(name.c_str()), sin->sin_addr.s_addr}) > 0;
        if (loopbackOnly_ && !NetPolicy::IsLoopbackIPv4(adapter.ip)) continue;
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return adapters;
}
