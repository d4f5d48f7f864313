// System facts the library reports about the machine it runs on.
//
// Thin, stateless wrappers over the platform layer under the names the rest of the library
// uses. Every function is thread-safe and re-reads its source on each call.
#pragma once

#include <string>

namespace runtime {

// "major.minor.patch" of the running operating system, e.g. "12.0.0".
std::string OperatingSystemVersion();

// "arm64" when this x86-64 process runs translated on an arm64 machine, else "x86_64".
std::string OperatingSystemArchitecture();

// The CPU's brand text, at most 255 bytes (the size of the buffer it is read into on the
// original platform, without its terminating zero). Empty when unknown.
std::string CpuModelName();

// The machine's serial number; empty when unknown.
std::string PlatformSerialNumber();

// Number of logical processors online, at least 1.
int NumberOfProcessors();

}  // namespace runtime
