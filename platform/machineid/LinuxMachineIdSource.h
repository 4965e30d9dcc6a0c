#pragma once

#include "MachineIdSource.h"

// Linux: the installation's /etc/machine-id (first 32 bits) stands for the
// volume serial; CPUID comes from the processor itself.
class LinuxMachineIdSource : public MachineIdSource {
public:
    explicit LinuxMachineIdSource(std::string machineIdPath = "/etc/machine-id");
    std::string VolumeSerialText() override;
    std::string CpuIdText() override;

private:
    std::string machineIdPath_;
};
