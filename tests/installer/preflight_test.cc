/*
 * Checks PreflightInstall, which decides before an install whether the applications folder can be
 * written plainly, only with administrator rights, or not at all. It also returns the size
 * estimate together with the free space needed, and it reports processes running from the target
 * bundle. Folder rights come from chmod, which is binding because the plain-rights environment
 * drops root's overrides. Privileged availability is forced through PrivilegedTask's testing
 * switch, and TearDown undoes both.
 */
#include "app_shell/auto_updater/install_preflight.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app_shell/auto_updater/updater_errors.h"
#include "platform/privileged_task.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;

const bool g_plain_rights = testing_support::InstallPlainRightsEnvironment();

class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = temp_.Join("Applications");
    fs::create_directories(apps_);
  }
  void TearDown() override {
    ::chmod(apps_.c_str(), 0755);
    platform::PrivilegedTask::SetAvailableForTesting(std::nullopt);
  }

  std::string apps_;
  testing_support::ScopedTempDir temp_;
};

TEST_F(PreflightTest, FolderRightsDecideBetweenPlainPrivilegedAndRefused) {
  struct Case {
    const char* label;
    std::string folder;
    mode_t mode;
    bool privileged;
    int32_t code;
    bool needs_administrator;
  };
  // Two levels below apps_, which do not exist; the expected codes show that preflight judges by
  // the nearest folder that does exist.
  const std::string missing = temp_.Join("Applications/not yet/there");
  // A read-only folder is usable only when the privileged path is there, and then
  // needs_administrator is set; otherwise the code is 40.
  const Case cases[] = {
      {"writable", apps_, 0755, false, 0, false},
      {"missing below a writable folder", missing, 0755, false, 0, false},
      {"read-only, privileged path there", apps_, 0555, true, 0, true},
      {"read-only, no privileged path", apps_, 0555, false, 40, false},
      {"missing below a read-only folder", missing, 0555, false, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::chmod(apps_.c_str(), c.mode);
    platform::PrivilegedTask::SetAvailableForTesting(c.privileged);
    const app_shell::PreflightResult result =
        app_shell::PreflightInstall({c.folder, "QEOverseas.app", 1000});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.needs_administrator, c.needs_administrator);
    if (c.code != 0) {
      EXPECT_EQ(result.message, "app updater application folder not writable: " + c.folder);
    }
    EXPECT_EQ(result.unpacked_size_estimate, 1000);
  }
}

TEST_F(PreflightTest, SizesFollowThePackage) {
  const auto known = app_shell::PreflightInstall({apps_, "", 365 << 20});
  // 365 << 20 is 382,730,240 bytes; twice that, 765,460,480, is the free space needed.
  EXPECT_EQ(known.unpacked_size_estimate, 365 << 20);
  EXPECT_EQ(known.required_free_bytes, int64_t{2} * (365 << 20));
  // An unknown size, -1, stays -1 for both values rather than being doubled.
  const auto unknown = app_shell::PreflightInstall({apps_, "", -1});
  EXPECT_EQ(unknown.unpacked_size_estimate, -1);
  EXPECT_EQ(unknown.required_free_bytes, -1);
}

TEST_F(PreflightTest, RunningApplicationIsReported) {
  const std::string bundle = apps_ + "/QEOverseas.app";
  fs::create_directories(bundle + "/Contents/MacOS");
  const std::string program = bundle + "/Contents/MacOS/QEOverseas";
  // A copy of sleep inside the bundle gives a process whose program lies in the target.
  fs::copy_file("/bin/sleep", program);
  // Nothing runs from the bundle yet, so preflight passes.
  EXPECT_TRUE(app_shell::PreflightInstall({apps_, "QEOverseas.app", 10}).ok());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  app_shell::PreflightResult result;
  // Polls up to 500 times, 10 ms apart, because the child may not have started the program yet.
  for (int i = 0; i < 500 && result.ok(); ++i) {
    result = app_shell::PreflightInstall({apps_, "QEOverseas.app", 10});
    if (result.ok()) ::usleep(10 * 1000);
  }
  EXPECT_EQ(result.code, app_shell::ToCode(app_shell::UpdaterError::kInstallAppRunning));
  EXPECT_EQ(result.message, "app updater application is running: " + bundle);
  // Exactly the child, and no other process, must be listed.
  EXPECT_EQ(result.running_processes, std::vector<int64_t>{child});
  // A different bundle name is not affected by the running program.
  EXPECT_TRUE(app_shell::PreflightInstall({apps_, "Other.app", 10}).ok());

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Once the child is killed and reaped, the bundle counts as free again.
  EXPECT_TRUE(app_shell::PreflightInstall({apps_, "QEOverseas.app", 10}).ok());
}

}  // namespace
