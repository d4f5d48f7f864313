/*
 * Checks how the path functions build folders from environment variables. Each variable is set or
 * cleared by a ScopedEnv that puts back its earlier value when the scope ends, so later cases see
 * the outer setting again. The cases show trailing slashes dropped, an empty TMPDIR treated like
 * an unset one, and defaults under HOME when the XDG variables are absent. The log-file test walks
 * WritableLogFile through its fallbacks.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/scoped_temp_dir.h"

namespace {

using testing_support::ScopedEnv;

TEST(PlatformPaths, EnvironmentOverridesAndDefaults) {
  // HOME ends in a slash, so every expectation below also shows that the slash is not doubled, as
  // in "/home/someone/Applications".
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
    // An empty TMPDIR gives the same answer as no TMPDIR at all: "/tmp".
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(platform::TempDir(), "/tmp");
  }
}

// A program that runs from a read-only place still leaves a log, in the user's log folder.
TEST(PlatformPaths, LogFileBesideTheProgramElseInTheUsersLogFolder) {
  testing_support::ScopedTempDir dir;
  std::filesystem::create_directories(dir.Join("bin"));
  // Where a file stands in for the folder nothing can be written, whoever runs the test.
  std::ofstream(dir.Join("blocked")) << "not a folder";
  ScopedEnv home("HOME", dir.Join("home"));
  struct Case {
    const char* name;
    std::string beside;
    std::optional<std::string> state_home;
    std::string expected;
  };
  // The cases follow the fallback order. First comes the given path, when its folder is writable.
  // Next is XDG_STATE_HOME plus setupfront/logs, then HOME/.local/state, and last an empty answer
  // when the state folder also sits under the blocking file.
  const Case cases[] = {
      {"beside", dir.Join("bin/setupfront.log"), dir.Join("state"), dir.Join("bin/setupfront.log")},
      {"state home", dir.Join("blocked/setupfront.log"), dir.Join("state/"),
       dir.Join("state/setupfront/logs/setupfront.log")},
      {"no state home", dir.Join("blocked/setupfront.log"), std::nullopt,
       dir.Join("home/.local/state/setupfront/logs/setupfront.log")},
      {"nowhere", dir.Join("blocked/setupfront.log"), dir.Join("blocked/state"), ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A nullopt state_home unsets XDG_STATE_HOME for this case only.
    ScopedEnv state("XDG_STATE_HOME", test.state_home);
    EXPECT_EQ(platform::WritableLogFile(test.beside), test.expected);
    if (!test.expected.empty()) {
      // A non-empty answer must already exist as a regular file, so WritableLogFile creates the
      // file and its folders rather than only naming them.
      EXPECT_TRUE(std::filesystem::is_regular_file(test.expected));
    }
  }
}

TEST(PlatformPaths, LibraryAndToolNames) {
  // Only the .dylib suffix is swapped for .so; a name without it comes back unchanged.
  EXPECT_EQ(platform::LibraryFileName("libfetchkit.dylib"), "libfetchkit.so");
  EXPECT_EQ(platform::LibraryFileName("libenrollkit.dylib"), "libenrollkit.so");
  EXPECT_EQ(platform::LibraryFileName("plain"), "plain");

  ScopedEnv tools("FETCHKIT_TOOLS_DIR", "/nonexistent-tools");
  // Without a stand-in, a tool path runs as it is.
  EXPECT_EQ(platform::ResolveTool("/bin/sh"), "/bin/sh");
}

}  // namespace
