#include "platform/paths.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/scoped_env.h"

namespace {

using testing_support::ScopedEnv;

TEST(PlatformPaths, EnvironmentOverridesAndDefaults) {
  ScopedEnv home("HOME", "/home/someone/");
  {
    ScopedEnv apps("FETCHKIT_APPLICATIONS_DIR", std::nullopt);
    EXPECT_EQ(platform::ApplicationsDir(), "/home/someone/Applications");
  }
  {
    ScopedEnv apps("FETCHKIT_APPLICATIONS_DIR", "/tmp/apps/");
    EXPECT_EQ(platform::ApplicationsDir(), "/tmp/apps");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv keychain("FETCHKIT_KEYCHAIN_FILE", std::nullopt);
    EXPECT_EQ(platform::AppSupportDir(), "/home/someone/.local/share");
    EXPECT_EQ(platform::KeychainFile(), "/home/someone/.local/share/fetchkit/keychain");
  }
  {
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(platform::TempDir(), "/tmp");
  }
}

TEST(PlatformPaths, LibraryAndToolNames) {
  EXPECT_EQ(platform::LibraryFileName("libfetchkit.dylib"), "libfetchkit.so");
  EXPECT_EQ(platform::LibraryFileName("libenrollkit.dylib"), "libenrollkit.so");
  EXPECT_EQ(platform::LibraryFileName("plain"), "plain");

  ScopedEnv tools("FETCHKIT_TOOLS_DIR", "/nonexistent-tools");
  // Without a stand-in, a tool path runs as it is.
  EXPECT_EQ(platform::ResolveTool("/bin/sh"), "/bin/sh");
}

}  // namespace
