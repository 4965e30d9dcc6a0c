#include "LinuxMachineIdSource.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

LinuxMachineIdSource::LinuxMachineIdSource(std::string machineIdPath) : machineIdPath_(std::move(machineIdPath)) {}

std::string LinuxMachineIdSource::VolumeSerialText()
{
    std::ifstream in(machineIdPath_);
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    // A machine id is 32 hexadecimal digits; anything else is not trusted.
    if (line.size() < 32) return std::string();
    std::string text;
    for (size_t i = 0; i < 32; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return std::string();
        if (i < 8) text += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    }
    return text;
}

std::string LinuxMachineIdSource::CpuIdText()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return std::string();
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", edx, eax);
    return text;
#else
    return std::string();
#endif
}

std::unique_ptr<MachineIdSource> CreateMachineIdSource()
{
    return std::make_unique<LinuxMachineIdSource>();
}
