/*
 * Drives PrivilegedTask and RunShellScriptAsAdministrator through a shell script that the tests
 * write and name in FETCHKIT_PRIVILEGED_HELPER. The script logs its working directory and each
 * argument, one per line, to helper.log, then runs a body chosen per test, so a test decides
 * whether the tool runs and which exit status comes back. SetUp saves the variable and TearDown
 * restores or unsets it, so one test's helper does not leak into the next. The folder name holds
 * an apostrophe, spaces and a dollar sign, so the log shows whether paths arrive as single,
 * unexpanded arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/admin_script.h"
#include "platform/paths.h"
#include "platform/privileged_task.h"
#include "platform/shell_quote.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

class PrivilegedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_helper_ = platform::GetEnv("FETCHKIT_PRIVILEGED_HELPER");
    folder_ = temp_.Join("it's a $folder");
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (saved_helper_) {
      ::setenv("FETCHKIT_PRIVILEGED_HELPER", saved_helper_->c_str(), 1);
    } else {
      ::unsetenv("FETCHKIT_PRIVILEGED_HELPER");
    }
  }

  // A helper script with the given body after its argument log.
  void UseHelper(const std::string& body) {
    const std::string helper = temp_.Join("helper");
    // The log line is written before the body runs, so the log exists even when the body exits at
    // once; mode 0755 lets the helper be run directly.
    WriteTextFile(helper,
                  "#!/bin/sh\nprintf '%s\\n' \"$(pwd)\" \"$@\" > " +
                      platform::ShellQuote(temp_.Join("helper.log")) + "\n" + body + "\n",
                  0755);
    ::setenv("FETCHKIT_PRIVILEGED_HELPER", helper.c_str(), 1);
  }

  testing_support::ScopedTempDir temp_;
  std::string folder_;
  std::optional<std::string> saved_helper_;
};

TEST_F(PrivilegedTest, LaunchMapsTheHelpersAnswer) {
  struct Case {
    const char* label;
    const char* helper_body;
    int32_t expected;
    bool tool_ran;
  };
  // Exit 126 and 127 both map to kAuthorizationCanceled, while any other status passes through, as
  // the 3 from the last case shows even though touch did run.
  const Case cases[] = {
      {"granted", "exec \"$@\"", platform::kAuthorizationSuccess, true},
      {"dismissed", "exit 126", platform::kAuthorizationCanceled, false},
      {"not authorised", "exit 127", platform::kAuthorizationCanceled, false},
      {"tool failed", "\"$@\"; exit 3", 3, true},
  };
  const std::string made = folder_ + "/made by tool";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removed first so fs::exists reflects only the current case.
    fs::remove(made);
    UseHelper(c.helper_body);
    platform::PrivilegedTask task;
    task.SetLaunchPath("/usr/bin/touch");
    task.SetArguments({made});
    task.SetCurrentDirectoryPath(folder_);
    EXPECT_EQ(task.Launch(), c.expected);
    task.WaitUntilExit();
    EXPECT_EQ(fs::exists(made), c.tool_ran);
    // The helper gets the working directory set by SetCurrentDirectoryPath, then the launch path
    // and each argument, in every case including the refused ones.
    EXPECT_EQ(ReadTextFile(temp_.Join("helper.log")), folder_ + "\n/usr/bin/touch\n" + made + "\n");
  }
}

TEST_F(PrivilegedTest, MissingHelperIsUnavailableAndFailsToLaunch) {
  ::setenv("FETCHKIT_PRIVILEGED_HELPER", temp_.Join("no-such-helper").c_str(), 1);
  EXPECT_FALSE(platform::PrivilegedTask::IsAvailable());
  platform::PrivilegedTask task;
  task.SetLaunchPath("/bin/true");
  EXPECT_EQ(task.Launch(), platform::kAuthorizationToolExecuteFailure);

  UseHelper("exec \"$@\"");
  EXPECT_TRUE(platform::PrivilegedTask::IsAvailable());
  // The override wins over a helper that exists; nullopt then restores the real check for later
  // tests.
  platform::PrivilegedTask::SetAvailableForTesting(false);
  EXPECT_FALSE(platform::PrivilegedTask::IsAvailable());
  platform::PrivilegedTask::SetAvailableForTesting(std::nullopt);
}

TEST_F(PrivilegedTest, AdministratorScriptRunsQuotedShellText) {
  const std::string made = folder_ + "/made by script";
  const std::string script = "touch " + platform::ShellQuote(made);

  UseHelper("exec \"$@\"");
  platform::AdminScriptResult result = platform::RunShellScriptAsAdministrator(script);
  EXPECT_TRUE(result.succeeded) << result.error_message;
  EXPECT_TRUE(fs::exists(made));
  // Searched with find because the log starts with the working directory, which this test does not
  // fix.
  EXPECT_NE(ReadTextFile(temp_.Join("helper.log")).find("/bin/sh\n-c\n" + script + "\n"),
            std::string::npos);

  UseHelper("exit 126");
  result = platform::RunShellScriptAsAdministrator(script);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.error_message, "User canceled.");

  // Statuses other than 126 are reported as text carrying the number.
  UseHelper("exit 5");
  result = platform::RunShellScriptAsAdministrator(script);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.error_message, "The command exited with status 5.");
}

}  // namespace
