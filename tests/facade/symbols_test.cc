// The shared libraries export their documented functions and nothing else.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "facade/host_process.h"

namespace facade_test {
namespace {

struct Exports {
  std::set<std::string> functions;  // Defined text symbols and data.
  std::set<std::string> unique;     // GNU unique objects ("u").
  std::set<std::string> other;      // Anything else.
};

Exports DefinedDynamicSymbols(const std::string& library) {
  std::string listing;
  EXPECT_EQ(RunProgram({"nm", "-D", "--defined-only", library}, &listing), 0) << library;
  Exports exports;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "T") {
      exports.functions.insert(name);
    } else if (type == "u") {
      exports.unique.insert(name);
    } else {
      exports.other.insert(type + " " + name);
    }
  }
  return exports;
}

// GNU unique objects cannot be made local by a version script; the only ones allowed are the
// standard library's own function-local statics (mangled under std or __gnu_cxx), which the
// inline parts of the C++ runtime bring into every library that uses them.
void ExpectOnlyStandardLibraryUniqueObjects(const Exports& exports) {
  for (const std::string& name : exports.unique) {
    EXPECT_TRUE(name.rfind("_ZZNSt", 0) == 0 || name.rfind("_ZZN9__gnu_cxx", 0) == 0) << name;
  }
}

TEST(Symbols, FetchkitExportsOnlyItsInterface) {
  const Exports exports = DefinedDynamicSymbols(FETCHKIT_LIBRARY_PATH);
  EXPECT_EQ(exports.functions,
            (std::set<std::string>{"CreateShellDownloader", "DestoryShellDownloader",
                                   "SetShellDownloaderSettingsAttemptCallback",
                                   "CreateShellEventReporter", "DestoryShellEventReporter"}));
  EXPECT_TRUE(exports.other.empty()) << testing::PrintToString(exports.other);
  ExpectOnlyStandardLibraryUniqueObjects(exports);
}

TEST(Symbols, EnrollkitExportsOnlyItsInterface) {
  const Exports exports = DefinedDynamicSymbols(ENROLLKIT_LIBRARY_PATH);
  EXPECT_EQ(exports.functions,
            (std::set<std::string>{"kx_ug_dr_init", "kx_ug_dr_get_version_code",
                                   "kx_ug_dr_get_version_name", "kx_ug_dr_get_platform",
                                   "kx_ug_dr_set_log_priority", "kx_ug_dr_log",
                                   "kx_ug_dr_log_set_prio", "kx_ug_dr_read_exec_cmd"}));
  EXPECT_TRUE(exports.other.empty()) << testing::PrintToString(exports.other);
  ExpectOnlyStandardLibraryUniqueObjects(exports);
}

}  // namespace
}  // namespace facade_test
