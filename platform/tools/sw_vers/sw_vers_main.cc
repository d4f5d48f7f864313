// Stand-in for the macOS "sw_vers" tool: the product name, version and build of this
// system in the tool's layout ("Key:" followed by two tabs).
//
//   sw_vers [-productName | -productVersion | -buildVersion]
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/device_facts.h"

int main(int argc, char** argv) {
  const std::string name = platform::OsProductName();
  const std::string version = platform::OsProductVersion();
  const std::string build = platform::OsBuildVersion();
  if (argc == 1) {
    std::printf("ProductName:\t\t%s\nProductVersion:\t\t%s\nBuildVersion:\t\t%s\n", name.c_str(),
                version.c_str(), build.c_str());
    return 0;
  }
  if (argc == 2) {
    if (std::strcmp(argv[1], "-productName") == 0) return std::printf("%s\n", name.c_str()) < 0;
    if (std::strcmp(argv[1], "-productVersion") == 0) {
      return std::printf("%s\n", version.c_str()) < 0;
    }
    if (std::strcmp(argv[1], "-buildVersion") == 0) return std::printf("%s\n", build.c_str()) < 0;
  }
  std::fprintf(stderr, "Usage: sw_vers [-productName|-productVersion|-buildVersion]\n");
  return 1;
}
