// Facts about this machine that macOS reads from the I/O registry, sysctl and friends,
// answered here from real Linux sources. Every function is thread-safe and re-reads its
// source on each call; callers that need a stable value per process cache it themselves.
#pragma once

#include <optional>
#include <string>

namespace platform {

// "IOPlatformUUID": the DMI product UUID when readable, else /etc/machine-id formatted as
// an upper-case 8-4-4-4-12 UUID. Empty when neither can be read.
std::string HardwareUuid();

// "IOPlatformSerialNumber": the DMI product serial when readable and meaningful, else a
// stable 12-character upper-case text derived from machine-id. Empty when neither exists.
std::string HardwareSerial();

// "machdep.cpu.brand_string": the first "model name" of /proc/cpuinfo, trimmed.
std::string CpuBrandString();

// "sysctl.proc_translated": a process here is never translated.
bool IsProcessTranslated();

// Link address of interface "en<index>": the index-th non-loopback interface (in name
// order) with a 6-byte hardware address, as lower-case "aa:bb:cc:dd:ee:ff".
std::optional<std::string> InterfaceMacAddress(int index);

// The name of the interface that stands for "en<index>", for diagnostics.
std::optional<std::string> InterfaceName(int index);

// The system time zone name: TZ, else /etc/timezone, else the zoneinfo name that
// /etc/localtime links to, else "UTC".
std::string SystemTimeZoneName();

struct DisplaySize {
  int width = 0;
  int height = 0;
};

// The primary display's size in pixels, 0 x 0 when no display is connected.
DisplaySize MainDisplaySize();

// Operating system version as "major.minor.patch" (from /etc/os-release VERSION_ID,
// missing parts as 0, e.g. "12.0.0").
std::string OsProductVersion();

// The OS's pretty name, e.g. "Debian GNU/Linux 12 (bookworm)".
std::string OsProductName();

// A build identifier: the kernel version string (uname -v) reduced to its first word.
std::string OsBuildVersion();

// uname -s and uname -r.
std::string KernelName();
std::string KernelRelease();

// Number of logical processors online (at least 1).
int LogicalProcessorCount();

}  // namespace platform
