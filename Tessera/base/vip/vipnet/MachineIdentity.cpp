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
    std::call_once(macOnce_, [this] { mac_ = MacAddressText(QNetworkInterface::allInterfaces()); });
    return mac_;
}

std::string MachineIdentity::DeviceName()
{
    std::call_once(nameOnce_, [this] { name_ = QHostInfo::localHostName().toStdString(); });
    return name_;
}

std::string MachineIdentity::MacAddressText(const QList<QNetworkInterface>& interfaces)
{
    for (const QNetworkInterface& iface : interfaces) {
        if (!iface.isValid()) continue;
        const std::string text = iface.hardwareAddress().toStdString();
        return text.empty() ? "unknown" : text;
    }
    return "unknown";
}
