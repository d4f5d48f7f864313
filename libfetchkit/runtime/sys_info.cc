#include "runtime/sys_info.h"

#include "platform/device_facts.h"

namespace runtime {
namespace {

// The brand text is read into a 256-byte buffer on the original platform; longer texts were
// cut there, so the machine GUID derived from it stays the same only if we cut them too.
constexpr size_t kCpuModelNameMaxBytes = 255;

}  // namespace

std::string OperatingSystemVersion() { return platform::OsProductVersion(); }

std::string OperatingSystemArchitecture() {
  return platform::IsProcessTranslated() ? "arm64" : "x86_64";
}

std::string CpuModelName() {
  std::string name = platform::CpuBrandString();
  if (name.size() > kCpuModelNameMaxBytes) name.resize(kCpuModelNameMaxBytes);
  return name;
}

std::string PlatformSerialNumber() { return platform::HardwareSerial(); }

int NumberOfProcessors() { return platform::LogicalProcessorCount(); }

}  // namespace runtime
