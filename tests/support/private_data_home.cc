// Linked into every test program (see tests/CMakeLists.txt): each test process gets a data
// folder of its own, removed when the process ends. The library keeps what it could not send
// (analytics events) in the user's data folder and sends it first at its next start, to the
// address it was meant for; between tests that address is a loopback port another test's
// server may hold by then, so a shared folder would hand one test's events to another.
#include <stdlib.h>

#include <string>

#include "support/scoped_temp_dir.h"

namespace {

class PrivateDataHome {
 public:
  PrivateDataHome() {
    const char* shared = ::getenv("XDG_DATA_HOME");
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = shared != nullptr && *shared != '\0' ? shared
                          : tmp != nullptr && *tmp != '\0'     ? tmp
                                                               : "/tmp";
    pattern += "/test-process-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~PrivateDataHome() {
    if (!path_.empty()) testing_support::RemoveTestTree(path_);
  }
  PrivateDataHome(const PrivateDataHome&) = delete;
  PrivateDataHome& operator=(const PrivateDataHome&) = delete;

 private:
  std::string path_;
};

const PrivateDataHome g_private_data_home;

}  // namespace
