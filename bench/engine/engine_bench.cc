// Drives the update engine for the benchmarks and prints how long its part took, in
// nanoseconds, on standard output.
//
//   engine_bench verify <work folder> <package file> <its md5>
//     Links the package file to where the engine keeps its package (so both sides of the
//     comparison read the same cached pages) and times the engine's MD5 check of it:
//     Download finds the file and verifies it.
//   engine_bench fetch <work folder> <settings origin>
//     Times a whole check, download and verification against a settings origin (which may
//     carry a query and then names the settings answer directly).
//
// Analytics go to a closed loopback port, so they cost a refused connection each.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app_shell/auto_updater/auto_update_delegate.h"
#include "app_shell/auto_updater/auto_update_reporter.h"
#include "app_shell/auto_updater/auto_updater.h"
#include "app_shell/auto_updater/main_thread_runner.h"
#include "app_shell/data_reporter/shell_data_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/file_util.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/task_location.h"
#include "runtime/task/worker_pool.h"

namespace {

using app_shell::UpdateInfo;

class Runner : public app_shell::AutoUpdaterMainThreadRunner {
 public:
  Runner() {
    runtime::TaskTraits traits;
    traits.priority = runtime::TaskPriority::kUserBlocking;
    sequence_ = runtime::SequencedRunner::Create(traits);
  }
  void PostTask(runtime::OnceTask task) override {
    sequence_->PostTask(FETCHKIT_HERE, std::move(task));
  }

 private:
  std::shared_ptr<runtime::SequencedRunner> sequence_;
};

// Ends the run on the first of: downloaded, not available, an error. Starts the download
// when an update is offered.
class Delegate : public app_shell::AutoUpdateDelegate {
 public:
  explicit Delegate(app_shell::AutoUpdater** engine) : engine_(engine) {}
  std::string Outcome() { return outcome_.get_future().get(); }

  void OnError(int code, const std::string& message) override {
    Finish("error " + std::to_string(code) + " " + message);
  }
  void OnCheckingForUpdate() override {}
  void OnUpdateAvailable(const UpdateInfo&) override { (*engine_)->Download(); }
  void OnUpdateNotAvailable() override { Finish("not available"); }
  void OnDownloadProgress(int, uint64_t, uint64_t) override {}
  void OnUpdateDownloaded(const UpdateInfo&) override { Finish("downloaded"); }
  void OnInstallProgress(int) override {}
  void OnInstallFinish(const std::string&) override {}
  void OnDownloadTaskFinish(const std::string&, const std::string&, bool) override {}

 private:
  void Finish(const std::string& outcome) {
    std::call_once(once_, [&] { outcome_.set_value(outcome); });
  }

  app_shell::AutoUpdater** engine_;
  std::once_flag once_;
  std::promise<std::string> outcome_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: engine_bench verify <work folder> <package file> <md5>\n"
               "       engine_bench fetch <work folder> <settings origin>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  const std::string work = argv[2];
  if (!(mode == "verify" && argc == 5) && !(mode == "fetch" && argc == 4)) return Usage();

  runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
  nlohmann::json text = nlohmann::json::parse(app_shell::kDefaultShellConfigJson);
  text["appSettingHost"] = mode == "fetch" ? argv[3] : "http://127.0.0.1:1";
  text["tulmoReportHost"] = "http://127.0.0.1:1";
  app_shell::ShellConfig config(text.dump(), /*apply_environment=*/false);
  app_shell::AppShellReporter holder(config);
  app_shell::AutoUpdateReporter reporter(
      config, [&holder]() -> app_shell::AppShellReporter& { return holder; });

  app_shell::AutoUpdaterOptions options;
  options.config = &config;
  options.stage_reporter = &reporter;
  options.app_data_dir = runtime::FilePath(work);
  app_shell::AutoUpdater* engine_pointer = nullptr;
  auto engine = std::make_unique<app_shell::AutoUpdater>(options);
  engine_pointer = engine.get();
  Delegate delegate(&engine_pointer);
  engine->SetDelegate(&delegate);
  app_shell::AutoUpdaterParams params;
  params.aid = "1001";
  params.shell_version_code = "100";
  params.shell_did = "3105";
  engine->Init(params, std::make_shared<Runner>());

  std::chrono::steady_clock::time_point start;
  if (mode == "verify") {
    UpdateInfo info;
    info.enable = 1;
    info.version = "2.0.0";
    info.md5 = argv[4];
    engine->SetUpdateInfo(info);
    if (!runtime::CreateDirectory(engine->CacheFolder())) {
      std::perror("engine_bench: create the cache folder");
      return 1;
    }
    if (::link(argv[3], engine->PackagePath().value().c_str()) != 0) {
      std::perror("engine_bench: link");
      return 1;
    }
    start = std::chrono::steady_clock::now();
    engine->Download();
  } else {
    start = std::chrono::steady_clock::now();
    engine->CheckForDownloads(nullptr);
  }
  const std::string outcome = delegate.Outcome();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  engine->SetDelegate(nullptr);
  engine->Stop();
  engine.reset();
  runtime::WorkerPool::ShutdownGlobal();
  if (outcome != "downloaded") {
    std::fprintf(stderr, "engine_bench: %s\n", outcome.c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
  return 0;
}
