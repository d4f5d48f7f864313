// Kill soak: a helper process installs the application (disk image, zip or a delta from
// 1.0.0, over an installed version or onto nothing) and is killed with SIGKILL, once right after
// each journal point and a number of times at random instants (every third time its rerun, which
// starts by recovering, is killed as well). After every kill the application's name must hold a
// bundle byte-identical to the old or the new version (or nothing, on a first install); then the
// engine's start-up recovery, or simply the next installation, must end with the new version, no
// hidden folder of ours, no attached image and no journal.
//
// FETCHKIT_KILL_SOAK_RANDOM sets the number of random kills (default 8); the seed is
// printed and can be given back with FETCHKIT_KILL_SOAK_SEED.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/auto_updater/install_recovery.h"
#include "app_shell/delta/delta_create.h"
#include "platform/disk_images.h"
#include "platform/subprocess.h"
#include "runtime/zip_reader.h"
#include "support/file_digest.h"
#include "support/scoped_env.h"
#include "support/scoped_temp_dir.h"
#include "support/tree_snapshot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kAppName[] = "QEOverseas.app";

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

// Every entry of a bundle by relative path: kind, mode and content or link target.
using Manifest = std::map<std::string, std::string>;
using testing_support::TreeSnapshot;

// Starts the helper with `extra` added to this process's environment.
pid_t SpawnHelper(const std::string& package, const std::string& kind,
                  const std::vector<std::string>& extra) {
  std::vector<std::string> env_text(extra);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = FETCHKIT_INSTALL_KILL_HELPER;
  std::string package_arg = package;
  std::string kind_arg = kind;
  char* argv[] = {program.data(), package_arg.data(), kind_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct Scenario {
  const char* label;
  const char* kind;  // "dmg", "zip" or "delta"
  bool over_old;
};

struct Tally {
  int kills = 0;
  int old_intact = 0;
  int new_complete = 0;
  int nothing = 0;
  int broken = 0;
  int leftovers_after_rerun = 0;
};

class InstallKillTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new testing_support::ScopedTempDir();
    for (const char* version : {"1.0.0", "2.0.0"}) {
      const std::string out = temp_->Join(std::string("demo-") + version);
      const auto built = platform::RunProcess(
          {"/bin/sh", FETCHKIT_DEMO_PACKAGE_SCRIPT, "--version", version, out});
      ASSERT_TRUE(built.succeeded()) << "demo package script failed";
      const std::string bundles = temp_->Join(std::string("bundle-") + version);
      ASSERT_TRUE(runtime::Unzip(out + "/QEOverseas.zip", bundles));
    }
    app_shell::delta::DeltaStats stats;
    std::string error;
    ASSERT_TRUE(app_shell::delta::CreateDelta(OldBundle(), temp_->Join("bundle-2.0.0/") + kAppName,
                                              temp_->Join("demo-2.0.0/QEOverseas.delta"), &stats,
                                              &error))
        << error;
    old_manifest_ = new Manifest(TreeSnapshot(OldBundle()));
    new_manifest_ = new Manifest(TreeSnapshot(temp_->Join("bundle-2.0.0/") + kAppName));
  }
  static void TearDownTestSuite() {
    delete old_manifest_;
    delete new_manifest_;
    delete temp_;
  }

  void SetUp() override {
    apps_ = run_dir_.Join("Applications");
    cache_ = run_dir_.Join("cache");
    volumes_ = run_dir_.Join("Volumes");
    apps_env_.emplace("FETCHKIT_APPLICATIONS_DIR", apps_);
    volumes_env_.emplace("FETCHKIT_VOLUMES_DIR", volumes_);
  }

  static std::string OldBundle() { return temp_->Join("bundle-1.0.0/") + kAppName; }
  std::string Target() const { return apps_ + "/" + kAppName; }

  // A clean applications folder (with 1.0.0 when `over_old`) and the 2.0.0 package in
  // the cache folder.
  std::string Prepare(const Scenario& s) {
    for (const std::string& dir : {apps_, cache_, volumes_}) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      fs::create_directories(dir);
    }
    if (s.over_old) {
      EXPECT_TRUE(platform::RunProcess({"cp", "-a", OldBundle(), Target()}).succeeded());
    }
    const std::string package = cache_ + "/app_shell_cache_1." + s.kind;
    fs::copy_file(temp_->Join("demo-2.0.0/QEOverseas.") + s.kind, package);
    return package;
  }

  // What the kill left: counted, and a failure unless old or new is whole.
  void CheckAfterKill(const Scenario& s, const std::string& what, Tally* tally) {
    ++tally->kills;
    if (!fs::exists(Target())) {
      ++(s.over_old ? tally->broken : tally->nothing);
      EXPECT_FALSE(s.over_old) << what << ": nothing at the application's name";
      return;
    }
    const Manifest visible = TreeSnapshot(Target());
    if (visible == *new_manifest_) {
      ++tally->new_complete;
    } else if (s.over_old && visible == *old_manifest_) {
      ++tally->old_intact;
    } else {
      ++tally->broken;
      ADD_FAILURE() << what << ": the application's name holds a partial bundle";
    }
  }

  // Hidden folders beside the application, attached images, the journal.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(apps_)) {
      if (entry.path().filename().string()[0] == '.') found.push_back(entry.path().string());
    }
    for (const platform::AttachedImage& image : platform::ListAttachedImages()) {
      found.push_back("attached " + image.mount_path);
    }
    if (fs::exists(volumes_)) {
      for (const auto& entry : fs::directory_iterator(volumes_)) {
        if (entry.is_directory()) found.push_back("volume " + entry.path().string());
      }
    }
    if (fs::exists(cache_ + "/install.journal")) found.push_back("journal");
    return found;
  }

  // Recovers the way the next run would (the engine's start, or straight away the next
  // installation), then installs to the end and checks that all is clean.
  void RecoverAndRerun(const Scenario& s, const std::string& package, bool engine_start,
                       const std::string& what, Tally* tally) {
    if (engine_start) {
      app_shell::RecoverInterruptedInstall(cache_);
      std::vector<std::string> left = Leftovers();
      EXPECT_TRUE(left.empty()) << what << ": after start-up recovery: " << left.front();
      if (fs::exists(Target())) {
        const Manifest visible = TreeSnapshot(Target());
        EXPECT_TRUE(visible == *new_manifest_ || (s.over_old && visible == *old_manifest_))
            << what << ": start-up recovery left a partial bundle";
      }
    }
    if (std::string(s.kind) == "delta" && fs::exists(Target()) &&
        TreeSnapshot(Target()) == *new_manifest_) {
      // The new version is complete: a delta from 1.0.0 no longer fits it (the engine would
      // fall back to the package), so only the recovery is left to do.
      app_shell::RecoverInterruptedInstall(cache_);
    } else {
      const pid_t pid = SpawnHelper(package, s.kind, {});
      ASSERT_GT(pid, 0);
      const int status = Wait(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": rerun failed";
    }
    EXPECT_EQ(TreeSnapshot(Target()), *new_manifest_) << what << ": rerun";
    const std::vector<std::string> left = Leftovers();
    tally->leftovers_after_rerun += static_cast<int>(left.size());
    EXPECT_TRUE(left.empty()) << what << ": after the rerun: " << left.front();
  }

  static testing_support::ScopedTempDir* temp_;
  static Manifest* old_manifest_;
  static Manifest* new_manifest_;

  testing_support::ScopedTempDir run_dir_;
  std::optional<testing_support::ScopedEnv> apps_env_;
  std::optional<testing_support::ScopedEnv> volumes_env_;
  std::string apps_;
  std::string cache_;
  std::string volumes_;
};

testing_support::ScopedTempDir* InstallKillTest::temp_ = nullptr;
Manifest* InstallKillTest::old_manifest_ = nullptr;
Manifest* InstallKillTest::new_manifest_ = nullptr;

TEST_F(InstallKillTest, EveryKillLeavesOneCompleteBundleAndTheRerunCleansUp) {
  const Scenario scenarios[] = {
      {"disk image over 1.0.0", "dmg", true},
      {"zip over 1.0.0", "zip", true},
      {"delta from 1.0.0", "delta", true},
      {"disk image, first install", "dmg", false},
  };
  Tally tally;
  int run = 0;

  // One kill right after each point the installation passes.
  // How long each whole installation takes, so random kills fall inside it.
  std::map<const Scenario*, long> duration_us;
  for (const Scenario& s : scenarios) {
    const std::string package = Prepare(s);
    const auto start = std::chrono::steady_clock::now();
    platform::ProcessOptions capture;
    capture.capture_output = true;
    const platform::ProcessResult counted =
        platform::RunProcess({FETCHKIT_INSTALL_KILL_HELPER, package, s.kind}, capture);
    duration_us[&s] = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    ASSERT_TRUE(counted.succeeded()) << s.label << ": " << counted.output;
    const size_t at = counted.output.rfind("points=");
    ASSERT_NE(at, std::string::npos);
    const int points = std::atoi(counted.output.c_str() + at + 7);
    ASSERT_GT(points, 3) << s.label;

    for (int point = 1; point <= points; ++point) {
      const std::string what = std::string(s.label) + ", killed at point " + std::to_string(point);
      SCOPED_TRACE(what);
      const std::string fresh = Prepare(s);
      const pid_t pid =
          SpawnHelper(fresh, s.kind, {"FETCHKIT_INSTALL_KILL_AT=" + std::to_string(point)});
      ASSERT_GT(pid, 0);
      const int status = Wait(pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed";
      CheckAfterKill(s, what, &tally);
      RecoverAndRerun(s, fresh, ++run % 2 == 0, what, &tally);
    }
  }

  // Kills at random instants of the installations over 1.0.0 (the first three scenarios).
  const long random_kills = EnvNumber("FETCHKIT_KILL_SOAK_RANDOM", 8);
  const unsigned seed = static_cast<unsigned>(
      EnvNumber("FETCHKIT_KILL_SOAK_SEED", static_cast<long>(std::random_device{}() & 0x7fffffff)));
  std::printf("kill soak: seed=%u (FETCHKIT_KILL_SOAK_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 random(seed);
  for (long i = 0; i < random_kills; ++i) {
    const Scenario& s = scenarios[i % 3];
    const long after_us =
        std::uniform_int_distribution<long>(0, std::max<long>(duration_us[&s], 1000))(random);
    const std::string what = std::string(s.label) + ", killed after " + std::to_string(after_us) +
                             " us (seed " + std::to_string(seed) + ", kill " + std::to_string(i) +
                             ")";
    SCOPED_TRACE(what);
    const std::string fresh = Prepare(s);
    const pid_t pid = SpawnHelper(fresh, s.kind, {});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(after_us));
    ::kill(pid, SIGKILL);
    const int status = Wait(pid);
    if (WIFSIGNALED(status)) {
      CheckAfterKill(s, what, &tally);
    }  // Else it had ended already: the rerun below still checks the end state.
    if (i % 3 == 2) {
      // The run that recovers is killed too, at the start, where its recovery works.
      const long recovery_us =
          std::uniform_int_distribution<long>(0, std::max<long>(duration_us[&s] / 4, 1000))(random);
      const pid_t second = SpawnHelper(fresh, s.kind, {});
      ASSERT_GT(second, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(recovery_us));
      ::kill(second, SIGKILL);
      if (WIFSIGNALED(Wait(second))) {
        CheckAfterKill(s, what + ", its rerun killed after " + std::to_string(recovery_us) + " us",
                       &tally);
      }
    }
    RecoverAndRerun(s, fresh, ++run % 2 == 0, what, &tally);
  }

  std::printf(
      "kill soak: kills=%d old_intact=%d new_complete=%d nothing_first_install=%d broken=%d "
      "leftovers_after_rerun=%d\n",
      tally.kills, tally.old_intact, tally.new_complete, tally.nothing, tally.broken,
      tally.leftovers_after_rerun);
  EXPECT_EQ(tally.broken, 0);
  EXPECT_EQ(tally.leftovers_after_rerun, 0);
}

}  // namespace
