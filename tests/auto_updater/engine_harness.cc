/*
 * Test fixture and doubles for the update engine. Build starts the global worker pool, a loopback
 * settings/package server and an analytics sink, then points a shell configuration at both origins
 * and hands it, the reporter, the runner and the recording delegate to each engine that
 * StartEngine creates. Engine callbacks run on the runner's sequence and go through
 * RecordingDelegate::Record, which appends lines under one mutex and wakes the waiters. Tests then
 * block in the Wait helpers until the lines they need arrive or the limit passes. Destroy tears
 * everything down with the engine first, so no callback reaches a freed delegate.
 */
#include "auto_updater/engine_harness.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app_shell/auto_updater/package_location.h"
#include "runtime/md5.h"
#include "runtime/switches.h"
#include "runtime/task/task_location.h"
#include "runtime/task/task_traits.h"
#include "runtime/task/worker_pool.h"

namespace engine_testing {

using app_shell::AutoUpdaterOptions;
using app_shell::AutoUpdaterParams;
using app_shell::UpdateInfo;

namespace {

// Bounds every wait, so a stalled engine fails the test after two minutes rather than hanging it.
constexpr auto kWaitLimit = std::chrono::minutes(2);

// Only the priority is set; the other traits keep their defaults.
runtime::TaskTraits UserBlocking() {
  runtime::TaskTraits traits;
  traits.priority = runtime::TaskPriority::kUserBlocking;
  return traits;
}

}  // namespace

TestMainThreadRunner::TestMainThreadRunner()
    : sequence_(runtime::SequencedRunner::Create(UserBlocking())) {}

// All posted tasks share one sequence, so the engine's main steps run one at a time in the order
// they were posted.
void TestMainThreadRunner::PostTask(runtime::OnceTask task) {
  sequence_->PostTask(FETCHKIT_HERE, std::move(task));
}

void RecordingDelegate::OnError(int code, const std::string& message) {
  Record("error " + std::to_string(code) + " " + message);
}

void RecordingDelegate::OnCheckingForUpdate() { Record("checking"); }

void RecordingDelegate::OnUpdateAvailable(const UpdateInfo& info) {
  Record("available " + info.version);
}

void RecordingDelegate::OnUpdateNotAvailable() { Record("not available"); }

void RecordingDelegate::OnDownloadProgress(int percent, uint64_t total, uint64_t done) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The raw percentage is kept apart from the event lines, so ProgressValues can return the
    // exact sequence without parsing text.
    progress_.push_back(percent);
  }
  if (done > total) Record("progress beyond total");
  Record("progress " + std::to_string(percent));
}

void RecordingDelegate::OnUpdateDownloaded(const UpdateInfo& info) {
  Record("downloaded " + info.version);
}

void RecordingDelegate::OnInstallProgress(int percent) {
  Record("install progress " + std::to_string(percent));
}

void RecordingDelegate::OnInstallFinish(const std::string& path) {
  Record("install finish " + path);
}

void RecordingDelegate::OnDownloadTaskFinish(const std::string& url, const std::string& path,
                                             bool success) {
  Record("task finish " + url + " " + path + " " + (success ? "1" : "0"));
}

void RecordingDelegate::SetHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  hook_ = std::move(hook);
}

std::vector<std::string> RecordingDelegate::Events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

std::vector<std::string> RecordingDelegate::EventsWithoutProgress() const {
  std::vector<std::string> events;
  for (std::string& event : Events()) {
    // A prefix match at position zero, so "progress 40" is dropped while "error ..." or
    // "downloaded ..." are kept.
    if (event.rfind("progress ", 0) != 0) events.push_back(std::move(event));
  }
  return events;
}

std::vector<int> RecordingDelegate::ProgressValues() const {
  std::lock_guard<std::mutex> guard(lock_);
  return progress_;
}

bool RecordingDelegate::WaitForAnyEvent(const std::vector<std::string>& prefixes) const {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate rescans every recorded line on each wake-up, so a matching line recorded before
  // the call returns true at once. The call returns false only when the limit passes with no
  // match, e.g. prefix "error" matches "error 30 ...".
  return changed_.wait_for(guard, kWaitLimit, [&] {
    for (const std::string& event : events_) {
      for (const std::string& prefix : prefixes) {
        if (event.rfind(prefix, 0) == 0) return true;
      }
    }
    return false;
  });
}

bool RecordingDelegate::WaitForEventsWithoutProgress(size_t count) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, kWaitLimit, [&] {
    const auto progress = std::count_if(events_.begin(), events_.end(), [](const std::string& e) {
      return e.rfind("progress ", 0) == 0;
    });
    // The "off sequence" lines count toward `count` like any other line that does not begin with
    // "progress ".
    return events_.size() - static_cast<size_t>(progress) >= count;
  });
}

void RecordingDelegate::Record(std::string line) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The sequence check runs inside the callback's own thread, and its marker is stored just
    // before the line it concerns.
    if (!runner_->RunsTasksInCurrentSequence()) events_.push_back("off sequence");
    events_.push_back(line);
    // The hook is copied under the lock and called after the lock is released, so a hook may call
    // Events or SetHook without deadlocking on this mutex.
    hook = hook_;
  }
  // Waiters are woken only after the lock is released, so they can take it at once to re-run their
  // predicates.
  changed_.notify_all();
  if (hook) hook(line);
}

std::string SettingsAnswer(const nlohmann::json& update) {
  // Nests the update as data.settings.mac_update, e.g. {"enable":1} becomes
  // {"data":{"settings":{"mac_update":{"enable":1}}}}.
  return nlohmann::json{{"data", {{"settings", {{"mac_update", update}}}}}}.dump();
}

std::vector<std::string> StageEvents(const testing_support::AnalyticsSink& sink) {
  std::vector<std::string> events;
  for (const nlohmann::json& envelope : sink.Envelopes()) {
    // Only the first event of each envelope is read.
    const std::string name = envelope["events"][0]["event"].get<std::string>();
    const nlohmann::json params = testing_support::EventParams(envelope);
    // Only end events carry "success"; both it and "code" are read as strings.
    if (params.contains("success")) {
      events.push_back(name + " " + params["success"].get<std::string>() + " " +
                       params["code"].get<std::string>());
    } else {
      events.push_back(name);
    }
  }
  return events;
}

void EngineTest::Build() {
  // The pool must exist before the runner below creates its sequence on it.
  runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
  runtime::SetCommandLineForTesting({"engine_tests"});
  // Clears the engine's global guard in case an earlier test left it set.
  app_shell::kUpdaterRunning.store(false);
  temp_ = std::make_unique<testing_support::ScopedTempDir>();
  // Analytics events a run could not send are spooled in the user's data folder and sent
  // first by the next run, to the address they were meant for. Between tests that address
  // is a loopback port another test's sink may have by then: each test keeps its own.
  data_home_ = std::make_unique<testing_support::ScopedEnv>("XDG_DATA_HOME", temp_->Join("data"));
  server_ = std::make_unique<testing_support::LoopbackServer>();
  sink_ = std::make_unique<testing_support::AnalyticsSink>();
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(sink_->Start());

  nlohmann::json text = nlohmann::json::parse(app_shell::kDefaultShellConfigJson);
  // Both hosts point at this test's loopback origins, and the environment is not applied, so the
  // settings request and the reports stay local.
  text["appSettingHost"] = server_->Origin();
  text["tulmoReportHost"] = sink_->Origin();
  config_ = std::make_unique<app_shell::ShellConfig>(text.dump(), /*apply_environment=*/false);
  holder_ = std::make_unique<app_shell::AppShellReporter>(*config_);
  reporter_ = std::make_unique<app_shell::AutoUpdateReporter>(
      *config_, [this]() -> app_shell::AppShellReporter& { return *holder_; });
  runner_ = std::make_shared<TestMainThreadRunner>();
  // The delegate keeps a shared reference to the runner so that Record can check the calling
  // sequence.
  delegate_ = std::make_unique<RecordingDelegate>(runner_);
}

void EngineTest::Destroy() {
  // The engine goes first so that nothing it still runs can call into the delegate, reporter or
  // configuration freed below.
  engine_.reset();
  // Analytics requests still queued are dropped; none is in flight afterwards.
  runtime::WorkerPool::ShutdownGlobal();
  // The engine must not leave the guard closed behind it.
  EXPECT_FALSE(app_shell::kUpdaterRunning.load());
  // Reset even after a failed expectation, so one broken test cannot block the next.
  app_shell::kUpdaterRunning.store(false);
  delegate_.reset();
  runner_.reset();
  reporter_.reset();
  holder_.reset();
  config_.reset();
  sink_.reset();
  server_.reset();
  data_home_.reset();
  temp_.reset();
}

AutoUpdaterParams EngineTest::DefaultParams() {
  AutoUpdaterParams params;
  params.aid = "1001";
  params.shell_version_code = "100";
  params.shell_did = "3105";
  params.channel_id = "beta";
  params.guid = "ab";
  params.shell_application_name = "Video Studio";
  // The installed version is "1.0.0"; offers below it count as downgrades.
  params.install_app_version = "1.0.0";
  params.language_and_region = "en_US";
  return params;
}

AutoUpdaterOptions EngineTest::DefaultOptions() {
  AutoUpdaterOptions options;
  options.config_retry_delay = std::chrono::milliseconds(10);
  options.download_retry_delay = std::chrono::milliseconds(20);
  options.jitter_seed = 7;  // Jitter stays on, in a repeatable sequence.
  options.config = config_.get();
  options.stage_reporter = reporter_.get();
  options.app_data_dir = runtime::FilePath(temp_->Join("Application Support"));
  // Reports the same free space for every path and never sets the error text.
  options.free_disk_space = [](const runtime::FilePath&, std::string*) {
    return std::optional<int64_t>(100000);
  };
  // A default-constructed key set, so no signature is needed unless a test passes keys itself.
  options.trusted_keys = app_shell::TrustedKeys();
  return options;
}

void EngineTest::StartEngine(AutoUpdaterParams params) {
  StartEngine(std::move(params), DefaultOptions());
}

void EngineTest::StartEngine(AutoUpdaterParams params, AutoUpdaterOptions options) {
  // Replaces any earlier engine, which is destroyed here.
  engine_ = std::make_unique<app_shell::AutoUpdater>(std::move(options));
  // The delegate is attached before Init so that callbacks triggered during initialisation are
  // recorded.
  engine_->SetDelegate(delegate_.get());
  engine_->Init(params, runner_);
}

nlohmann::json EngineTest::ServePackage(const std::string& content,
                                        testing_support::FileFaults faults) {
  server_->AddFile(kPackagePath, content, faults);
  // The MD5 comes from the same bytes the server holds, so it matches unless `faults` change what
  // is delivered.
  return nlohmann::json{{"enable", 1},
                        {"version", "2.0.0"},
                        {"url", server_->Url(kPackagePath)},
                        {"md5", runtime::Md5Hex(content)}};
}

void EngineTest::ServeSettings(const nlohmann::json& update) {
  server_->AddStatus(kSettingsPath, 200, SettingsAnswer(update), "application/json");
}

void EngineTest::CheckAndWait() {
  // Passes no callback; the outcome is seen only through the delegate's lines.
  engine_->CheckForDownloads(nullptr);
  // An ASSERT in a void helper returns only from this helper; the calling test goes on unless it
  // checks for a fatal failure.
  ASSERT_TRUE(delegate_->WaitForAnyEvent({"available", "not available", "error"}));
}

std::vector<std::string> EngineTest::WaitForStageEvents(size_t count) {
  // A soft expectation, so on timeout the test still gets whatever arrived, and the message states
  // how many events that was.
  EXPECT_TRUE(sink_->WaitForEvents(count))
      << "stage events arrived: " << sink_->EventNames().size();
  return StageEvents(*sink_);
}

std::string EngineTest::CacheFolder() const { return engine_->CacheFolder().value(); }

std::string EngineTest::PackageFile() const { return engine_->PackagePath().value(); }

}  // namespace engine_testing
