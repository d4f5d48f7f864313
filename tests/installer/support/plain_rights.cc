/*
 * Test support: a gtest environment that strips root's file-permission override capabilities, a
 * writer for a privileged-helper script that logs its arguments and then either refuses or runs
 * them with a folder unlocked, and plain file read and write helpers.
 */
#include "support/plain_rights.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/shell_quote.h"

namespace testing_support {
namespace {

class PlainRightsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { DropPermissionOverrides(); }
};

}  // namespace

void DropPermissionOverrides() {
  // Only root holds these overrides by default, so other users are left alone.
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{};
  // Version 3 uses two 32-bit data words per set, which is why data has _LINUX_CAPABILITY_U32S_3
  // entries.
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // If the current sets cannot be read, nothing is changed.
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // Word cap / 32, bit cap % 32; CAP_FOWNER, 3, clears bit 3 of word 0. Only the effective set
    // is cleared, while the permitted set keeps the bits.
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  ::syscall(SYS_capset, &header, data);
}

bool InstallPlainRightsEnvironment() {
  // Several test files of one program may ask; one environment is enough.
  static const bool installed = [] {
    ::testing::AddGlobalTestEnvironment(new PlainRightsEnvironment);
    return true;
  }();
  return installed;
}

void WritePrivilegedHelper(const std::string& path, HelperBehaviour behaviour,
                           const std::string& log_path, const std::string& unlock_folder) {
  using platform::ShellQuote;
  std::ostringstream script;
  script << "#!/bin/sh\n";
  // Each call logs "call" and then each argument on its own line, which the installer tests
  // search.
  script << "{ echo call; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> "
         << ShellQuote(log_path) << "\n";
  if (behaviour == HelperBehaviour::kRefuse) {
    // Refusal runs nothing and exits with 126.
    script << "exit 126\n";
  } else {
    // Unlocks the folder, runs the arguments as a command, locks the folder again and exits with
    // the command's status.
    script << "chmod u+w " << ShellQuote(unlock_folder) << "\n";
    script << "\"$@\"\n";
    script << "status=$?\n";
    script << "chmod u-w " << ShellQuote(unlock_folder) << "\n";
    script << "exit $status\n";
  }
  WriteTextFile(path, script.str(), 0755);
}

std::string ReadTextFile(const std::string& path) {
  // A missing file yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteTextFile(const std::string& path, const std::string& content, unsigned mode) {
  {
    // The inner scope closes the stream, so the content is written before chmod.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

}  // namespace testing_support
