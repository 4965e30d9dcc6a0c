#include "MachineIdentity.h"

#include "MachineIdSource.h"

#include <QHostInfo>

#include <utility>

#include "corelink.h"

MachineIdentity::MachineIdentity(std::unique_ptr<MachineIdSource> source) : source_(std::move(source)) {}

MachineIdentity::~MachineIdentity() = default;

std::string MachineIdentity::MachineCode()
{
    std::call_once(codeOnce_, [this] {
        if (CD && CD->appInfo) {
            const std::string configured = CD->appInfo->GetConfig("global_machineid", bg::Value("")).toStdString();
            if (!configured.empty()) {
                code_ = configured;
                return;
            }
        }
        const std::string text = source_->VolumeSerialText() + "@_@" + source_->CpuIdText();
        code_ = CD && CD->codec ? CD->codec->Digest(text) : std::string();
    });
    return code_;
}

std::string MachineIdentity::MacAddress()
{
    std::call_once(macOnce_, [this] { mac_ = MacAddressText(Describe(QNetworkInterface::allInterfaces())); });
    return mac_;
}

std::string MachineIdentity::DeviceName()
{
    std::call_once(nameOnce_, [this] { name_ = QHostInfo::localHostName().toStdString(); });
    return name_;
}

std::vector<MachineIdentity::InterfaceInfo> MachineIdentity::Describe(const QList<QNetworkInterface>& interfaces)
{
    std::vector<InterfaceInfo> infos;
    for (const QNetworkInterface& iface : interfaces) {
        InterfaceInfo info;
        info.valid = iface.isValid();
        info.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        info.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack) ||
                        iface.type() == QNetworkInterface::Loopback;
        info.hardwareAddress = iface.hardwareAddress().toStdString();
        infos.push_back(info);
    }
    return infos;
}

namespace {

bool HasNonZeroDigit(const std::string& address)
{
    for (char c : address)
        if (c != '0' && c != ':' && c != '-') return true;
    return false;
}

}  // namespace

std::string MachineIdentity::MacAddressText(const std::vector<InterfaceInfo>& interfaces)
{
    for (const InterfaceInfo& iface : interfaces) {
        if (iface.valid && iface.up && !iface.loopback && HasNonZeroDigit(iface.hardwareAddress))
            return iface.hardwareAddress;
    }
    for (const InterfaceInfo& iface : interfaces) {
        if (!iface.valid) continue;
        return iface.hardwareAddress.empty() ? "unknown" : iface.hardwareAddress;
    }
    return "unknown";
}
