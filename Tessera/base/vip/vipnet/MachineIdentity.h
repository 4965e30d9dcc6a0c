#pragma once

#include <QList>
#include <QNetworkInterface>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MachineIdSource;

// The identity texts every login and version request carries. Each is
// worked out at its first use and then kept, whichever thread asks first.
class MachineIdentity {
public:
    explicit MachineIdentity(std::unique_ptr<MachineIdSource> source);
    ~MachineIdentity();

    // Host configuration "global_machineid" when set, else the digest of
    // volume serial + "@_@" + CPU signature.
    std::string MachineCode();
    std::string MacAddress();
    std::string DeviceName();

    // What the choice of "mac_addr" looks at in one network interface.
    struct InterfaceInfo {
        bool valid = false;
        bool up = false;
        bool loopback = false;
        std::string hardwareAddress;  // Qt's text form, "" when none
    };
    static std::vector<InterfaceInfo> Describe(const QList<QNetworkInterface>& interfaces);

    // Hardware address of the first interface that is up, is not loopback and
    // has a non-zero address (the loopback device, listed first on Linux, has
    // only zeros). Without such an interface: the address of the first valid
    // one, "unknown" when there is none or its address is empty.
    static std::string MacAddressText(const std::vector<InterfaceInfo>& interfaces);

private:
    std::unique_ptr<MachineIdSource> source_;
    std::once_flag codeOnce_, macOnce_, nameOnce_;
    std::string code_, mac_, name_;
};
