// Test doubles and a fixture for the update engine: a main-thread runner on a sequence, a
// delegate that records every callback, a settings/package server and an analytics sink on
// loopback, and the engine's folders in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/analytics_sink.h"
#include "app_shell/auto_updater/auto_update_delegate.h"
#include "app_shell/auto_updater/auto_update_reporter.h"
#include "app_shell/auto_updater/auto_updater.h"
#include "app_shell/auto_updater/main_thread_runner.h"
#include "app_shell/data_reporter/shell_data_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/task/sequenced_runner.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/scoped_temp_dir.h"

namespace engine_testing {

// Runs the engine's main steps on a user-blocking sequence of the global pool, as the
// library's own runner does.
class TestMainThreadRunner : public app_shell::AutoUpdaterMainThreadRunner {
 public:
  TestMainThreadRunner();
  void PostTask(runtime::OnceTask task) override;
  bool RunsTasksInCurrentSequence() const { return sequence_->RunsTasksInCurrentSequence(); }

 private:
  const std::shared_ptr<runtime::SequencedRunner> sequence_;
};

// Records each callback as one line ("checking", "available 2.0.0", "progress 40",
// "error 5 <text>", ...). A callback that arrives off the runner's sequence is recorded as
// "off sequence". Thread-safe.
class RecordingDelegate : public app_shell::AutoUpdateDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<TestMainThreadRunner> runner)
      : runner_(std::move(runner)) {}

  void OnError(int code, const std::string& message) override;
  void OnCheckingForUpdate() override;
  void OnUpdateAvailable(const app_shell::UpdateInfo& info) override;
  void OnUpdateNotAvailable() override;
  void OnDownloadProgress(int percent, uint64_t total, uint64_t done) override;
  void OnUpdateDownloaded(const app_shell::UpdateInfo& info) override;
  void OnInstallProgress(int percent) override;
  void OnInstallFinish(const std::string& path) override;
  void OnDownloadTaskFinish(const std::string& url, const std::string& path, bool success) override;

  // Runs (on the runner) after each recorded line, with the line.
  void SetHook(std::function<void(const std::string&)> hook);

  std::vector<std::string> Events() const;
  // The events without the "progress ..." lines.
  std::vector<std::string> EventsWithoutProgress() const;
  std::vector<int> ProgressValues() const;
  // Waits (up to two minutes) until a line starting with `prefix` has been recorded.
  bool WaitForEvent(const std::string& prefix) const { return WaitForAnyEvent({prefix}); }
  bool WaitForAnyEvent(const std::vector<std::string>& prefixes) const;
  // Waits (up to two minutes) until `count` lines other than "progress ..." are recorded.
  bool WaitForEventsWithoutProgress(size_t count) const;

 private:
  void Record(std::string line);

  const std::shared_ptr<TestMainThreadRunner> runner_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<int> progress_;
  std::function<void(const std::string&)> hook_;
};

// Where the fixture's server answers the settings request and serves the package.
inline constexpr char kSettingsPath[] = "/service/settings/v3/";
inline constexpr char kPackagePath[] = "/packages/Studio.dmg";

// The answer of the settings server carrying `update` under the default settings key.
std::string SettingsAnswer(const nlohmann::json& update);

// The stage events an analytics sink received: "name" for begin events, "name success code"
// for end events.
std::vector<std::string> StageEvents(const testing_support::AnalyticsSink& sink);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  void TearDown() override { Destroy(); }
  // Replaces everything with fresh parts, for the next row of a table.
  void Rebuild() {
    Destroy();
    Build();
  }

  // The installer's identity used unless a test changes it: version "100".
  static app_shell::AutoUpdaterParams DefaultParams();
  // Short retry delays, the temporary folder, the fixture's configuration and reporter, no
  // trusted release key whatever the environment says.
  app_shell::AutoUpdaterOptions DefaultOptions();

  // Creates, initialises and attaches the engine (engine_, delegate_).
  void StartEngine(app_shell::AutoUpdaterParams params = DefaultParams());
  void StartEngine(app_shell::AutoUpdaterParams params, app_shell::AutoUpdaterOptions options);

  // Serves `content` as the package and returns the configuration that offers it
  // (version "2.0.0", its MD5, the package URL).
  nlohmann::json ServePackage(const std::string& content, testing_support::FileFaults faults = {});
  // Serves `update` as the settings answer.
  void ServeSettings(const nlohmann::json& update);

  // Runs a check and waits for its outcome: "available ...", "not available" or "error ...".
  void CheckAndWait();
  // Waits until the stage sink holds `count` events, then returns all it holds.
  std::vector<std::string> WaitForStageEvents(size_t count);

  std::string CacheFolder() const;
  std::string PackageFile() const;

  std::unique_ptr<testing_support::ScopedTempDir> temp_;
  std::unique_ptr<testing_support::ScopedEnv> data_home_;
  std::unique_ptr<testing_support::LoopbackServer> server_;
  std::unique_ptr<testing_support::AnalyticsSink> sink_;
  std::unique_ptr<app_shell::ShellConfig> config_;
  std::unique_ptr<app_shell::AppShellReporter> holder_;
  std::unique_ptr<app_shell::AutoUpdateReporter> reporter_;
  std::shared_ptr<TestMainThreadRunner> runner_;
  std::unique_ptr<RecordingDelegate> delegate_;
  std::unique_ptr<app_shell::AutoUpdater> engine_;

 private:
  void Build();
  void Destroy();
};

}  // namespace engine_testing
