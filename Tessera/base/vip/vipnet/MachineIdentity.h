#pragma once

#include <QList>
#include <QNetworkInterface>

#include <memory>
#include <mutex>
#include <string>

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

    // Hardware address of the first valid interface; "unknown" when there is none or it is empty.
    static std::string MacAddressText(const QList<QNetworkInterface>& interfaces);

private:
    std::unique_ptr<MachineIdSource> source_;
    std::once_flag codeOnce_, macOnce_, nameOnce_;
    std::string code_, mac_, name_;
};
