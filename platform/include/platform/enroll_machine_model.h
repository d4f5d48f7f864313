// Descriptive machine facts that the macOS registry listing carries beside the platform
// UUID and serial number, answered from DMI (/sys/class/dmi/id) and uname. Each function
// re-reads its source on every call and is thread-safe. Empty texts mean "unknown".
#pragma once

#include <string>

namespace platform {

// "manufacturer": DMI sys_vendor.
std::string MachineManufacturer();

// "model": DMI product_name, else the kernel name (e.g. "Linux").
std::string MachineModel();

// "board-id": DMI board_name.
std::string MachineBoardId();

// "version": DMI product_version.
std::string MachineVersion();

// "kern.uuid": a stable upper-case 8-4-4-4-12 UUID naming the running kernel build, derived
// from its release and version strings.
std::string KernelBuildUuid();

// "hw.memsize": physical memory in bytes.
unsigned long long PhysicalMemoryBytes();

}  // namespace platform
