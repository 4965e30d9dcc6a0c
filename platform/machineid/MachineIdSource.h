#pragma once

#include <memory>
#include <string>

// The two machine-bound texts the account requests derive their machine code
// from. Each is "" when the machine does not give it.
class MachineIdSource {
public:
    virtual ~MachineIdSource() = default;
    // Eight upper-case hexadecimal digits naming the system volume or installation.
    virtual std::string VolumeSerialText() = 0;
    // Processor signature: EDX then EAX of CPUID leaf 1, "%08X%08X".
    virtual std::string CpuIdText() = 0;
};

// The implementation for the running system.
std::unique_ptr<MachineIdSource> CreateMachineIdSource();
