// Adapter filtering and choice of the host's address, over injected adapter lists.
#include "LocalAdapter.h"
#include "FixedNetAdapterSource.h"
#include "NetPolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// One row of the table below: the adapters the injected source reports, and what listing, choosing
// and the host's address tip should then yield.
struct SelectCase {
    const char* label;
    // Each entry holds a name, a description, an address and a DHCP flag, in the order the source
    // reports them.
    std::vector<NetAdapter> adapters;
    // These are the usable adapters in source order. Loopback and all-zero addresses are absent,
    // but excluded kinds such as virtual-machine or PPPoE adapters still appear.
    std::vector<std::string> listedIps;
    // This is empty when no adapter qualifies, and then the whole returned adapter is expected to
    // hold default values.
    std::string chosenIp;
    // What the host's address tip shows: the chosen address first, then the other usable ones.
    std::vector<std::string> hostIps;
};

class SelectLocalAdapterTest : public ::testing::TestWithParam<SelectCase> {};

// One source feeds all three calls, so for each case the listed, chosen and host results must
// agree with one another.
TEST_P(SelectLocalAdapterTest, ListsUsableAndChoosesOne) {
    FixedNetAdapterSource source(GetParam().adapters);
    std::vector<std::string> listed;
    for (const auto& a : ListLocalAdapters(source)) listed.push_back(a.ip.toStdString());
    EXPECT_EQ(listed, GetParam().listedIps);
    const LocalAdapter chosen = SelectLocalAdapter(source);
    EXPECT_EQ(chosen.ip.toStdString(), GetParam().chosenIp);
    std::vector<std::string> host;
    for (const QString& ip : HostAddresses(source)) host.push_back(ip.toStdString());
    EXPECT_EQ(host, GetParam().hostIps);
    // A failed choice must not carry over fields of a rejected adapter, such as the non-DHCP "vm"
    // entry of NothingUsable.
    if (GetParam().chosenIp.empty()) {
        EXPECT_TRUE(chosen.name.isEmpty());
        EXPECT_TRUE(chosen.description.isEmpty());
        EXPECT_FALSE(chosen.dhcp);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, SelectLocalAdapterTest,
    ::testing::Values(
        SelectCase{"UnusableAddressesAreDropped",
                   {{"lo", "lo (virtual)", "127.0.0.1", false},
                    {"eth9", "eth9", "0.0.0.0", true},
                    {"eth0", "Intel Ethernet", "192.168.1.23", false}},
                   {"192.168.1.23"},
                   "192.168.1.23",
                   {"192.168.1.23"}},
        SelectCase{"VirtualMachineAdaptersAreNotChosenFirst",
                   {{"vmnet8", "VMware Network Adapter VMnet8", "192.168.80.1", false},
                    {"vb0", "VirtualBox Host-Only", "192.168.56.1", false},
                    {"ppp0", "WAN Miniport (PPPOE)", "100.64.3.4", false},
                    {"eth0", "Realtek PCIe", "10.1.2.3", false}},
                   {"192.168.80.1", "192.168.56.1", "100.64.3.4", "10.1.2.3"},
                   "10.1.2.3",
                   {"10.1.2.3"}},
        SelectCase{"WiredAndWirelessAreBothTheHosts",
                   {{"eth0", "Intel Ethernet", "192.168.1.5", true}, {"wlan0", "Wireless", "10.0.0.7", true}},
                   {"192.168.1.5", "10.0.0.7"},
                   "192.168.1.5",
                   {"192.168.1.5", "10.0.0.7"}},
        SelectCase{"OnlyAVirtualDhcpAdapterIsStillChosen",
                   {{"vb0", "virtual switch", "10.0.2.15", true}},
                   {"10.0.2.15"},
                   "10.0.2.15",
                   {"10.0.2.15"}},
        SelectCase{"FirstDhcpAdapterWhenAllAreExcluded",
                   {{"vm", "VMWARE", "172.16.0.2", false},
                    {"ppp", "pppoe link", "100.64.0.9", true},
                    {"vb", "Virtual", "10.0.2.15", true}},
                   {"172.16.0.2", "100.64.0.9", "10.0.2.15"},
                   "100.64.0.9",
                   {"100.64.0.9"}},
        SelectCase{"NothingUsable",
                   {{"vm", "vmware", "172.16.0.2", false}, {"lo", "lo", "127.0.0.1", true}},
                   {"172.16.0.2"},
                   "",
                   {}},
        SelectCase{"NoAdapters", {}, {}, "", {}}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.label); });

TEST(SystemAdapters, LoopbackSwitchKeepsOnlyLoopbackAddresses) {
    // This relies on the environment that the test runner sets. Without it, the system source may
    // report real interfaces and the checks below would not hold.
    ASSERT_TRUE(NetPolicy::LoopbackOnly()) << "tests run with QJ_LOOPBACK_ONLY=1";
    // This reads the unfiltered system list, so loopback entries are expected here even though
    // listing drops them.
    auto adapters = NetAdapterSource::CreateSystem()->Adapters();
    for (const auto& a : adapters) EXPECT_TRUE(NetPolicy::IsLoopbackIPv4(a.ip)) << a.name << " " << a.ip;
    // The loopback address itself is never a usable adapter, so nothing is left to announce on.
    EXPECT_TRUE(ListLocalAdapters().isEmpty());
    // An empty address marks the failed choice.
    EXPECT_TRUE(SelectLocalAdapter().ip.isEmpty());
}

TEST(SystemAdapters, LoopbackInterfaceIsListedWithItsAddress) {
    auto adapters = NetAdapterSource::CreateSystem()->Adapters();
    bool found = false;
    for (const auto& a : adapters) found = found || (a.name == "lo" && a.ip == "127.0.0.1");
    EXPECT_TRUE(found);
}

TEST(NetPolicy, LoopbackAddresses) {
    // Only a full dotted four-part address whose first part is 127 counts. The edges 126.x and
    // 128.x, a three-part form, the IPv6 loopback, a host name and the empty string are all
    // rejected.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true}, {"127.255.255.254", true}, {"127.0.0.5", true}, {"126.255.255.255", false},
        {"128.0.0.1", false}, {"10.0.0.1", false},      {"", false},         {"127.0.0", false},
        {"::1", false},      {"localhost", false}};
    for (const auto& c : cases) EXPECT_EQ(NetPolicy::IsLoopbackIPv4(c.first), c.second) << c.first;
}

}  // namespace
