#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(PlatformPaths, EnvironmentOverridesAndDefaults) {
  EnvGuard home("HOME", "/home/someone/");
  {
    EnvGuard apps("FETCHKIT_APPLICATIONS_DIR", nullptr);
    EXPECT_EQ(platform::ApplicationsDir(), "/home/someone/Applications");
  }
  {
    EnvGuard apps("FETCHKIT_APPLICATIONS_DIR", "/tmp/apps/");
    EXPECT_EQ(platform::ApplicationsDir(), "/tmp/apps");
  }
  {
    EnvGuard xdg("XDG_DATA_HOME", nullptr);
    EnvGuard keychain("FETCHKIT_KEYCHAIN_FILE", nullptr);
    EXPECT_EQ(platform::AppSupportDir(), "/home/someone/.local/share");
    EXPECT_EQ(platform::KeychainFile(), "/home/someone/.local/share/fetchkit/keychain");
  }
  {
    EnvGuard tmp("TMPDIR", "");
    EXPECT_EQ(platform::TempDir(), "/tmp");
  }
}

TEST(PlatformPaths, LibraryAndToolNames) {
  EXPECT_EQ(platform::LibraryFileName("libfetchkit.dylib"), "libfetchkit.so");
  EXPECT_EQ(platform::LibraryFileName("libenrollkit.dylib"), "libenrollkit.so");
  EXPECT_EQ(platform::LibraryFileName("plain"), "plain");

  EnvGuard tools("FETCHKIT_TOOLS_DIR", "/nonexistent-tools");
  // Without a stand-in, a tool path runs as it is.
  EXPECT_EQ(platform::ResolveTool("/bin/sh"), "/bin/sh");
}

}  // namespace
