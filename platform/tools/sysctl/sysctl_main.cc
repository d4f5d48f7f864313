// Stand-in for the macOS "sysctl" tool for the keys the installer and the registration
// library read, answered from this machine's facts in the tool's "key: value" layout.
//
//   sysctl [-n] key ...
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "platform/device_facts.h"
#include "platform/enroll_machine_model.h"

namespace {

// The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
// NUL-terminated even if cut short. A failing call gives an empty value.
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Built on the first call and never freed, so the table outlives static destruction. Each entry is
// a function that runs only when its key is asked for.
const std::map<std::string, std::function<std::string()>>& Keys() {
  static const auto* keys = new std::map<std::string, std::function<std::string()>>{
      {"kern.ostype", platform::KernelName},
      {"kern.osrelease", platform::KernelRelease},
      // The BSD revision macOS reports; there is no such number here.
      {"kern.osrevision", [] { return std::string("199506"); }},
      {"kern.uuid", platform::KernelBuildUuid},
      {"kern.osproductversion", platform::OsProductVersion},
      {"kern.osversion", platform::OsBuildVersion},
      {"kern.hostname", HostName},
      {"machdep.cpu.brand_string", platform::CpuBrandString},
      {"sysctl.proc_translated",
       [] { return std::string(platform::IsProcessTranslated() ? "1" : "0"); }},
      {"hw.ncpu", [] { return std::to_string(platform::LogicalProcessorCount()); }},
      {"hw.logicalcpu", [] { return std::to_string(platform::LogicalProcessorCount()); }},
      {"hw.memsize", [] { return std::to_string(platform::PhysicalMemoryBytes()); }},
      {"hw.model", platform::MachineModel},
  };
  return *keys;
}

}  // namespace

int main(int argc, char** argv) {
  bool values_only = false;
  int first = 1;
  // Options must come before the keys. -n is the only one accepted, and any other argument
  // starting with a dash ends with the usage text.
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-n") == 0) {
      values_only = true;
    } else {
      std::fprintf(stderr, "usage: sysctl [-n] name ...\n");
      return 1;
    }
  }
  if (first == argc) {
    std::fprintf(stderr, "usage: sysctl [-n] name ...\n");
    return 1;
  }
  int status = 0;
  // An unknown key is reported and sets the exit status to 1, but the other keys are still
  // answered. For example, "sysctl hw.ncpu foo" prints the hw.ncpu line and exits 1.
  for (int i = first; i < argc; ++i) {
    const auto key = Keys().find(argv[i]);
    if (key == Keys().end()) {
      std::fprintf(stderr, "sysctl: unknown oid '%s'\n", argv[i]);
      status = 1;
      continue;
    }
    const std::string value = key->second();
    if (values_only) {
      std::printf("%s\n", value.c_str());
    } else {
      std::printf("%s: %s\n", argv[i], value.c_str());
    }
  }
  return status;
}
