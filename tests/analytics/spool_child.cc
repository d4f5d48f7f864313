// One "run" of an application that reports analytics events, for the tests of two runs at
// once: replays the event spool of $XDG_DATA_HOME, reports its own events, and exits once
// everything has left.
//
//   analytics_spool_child <collection url> <event name prefix> <event count>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app_shell/data_reporter/event_outbox.h"
#include "app_shell/data_reporter/tulmo_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/task/worker_pool.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  runtime::WorkerPool::CreateAndStartGlobal("spool_child");
  app_shell::DeliveryOptions options;
  options.first_retry_delay = std::chrono::milliseconds(20);
  options.max_retry_delay = std::chrono::milliseconds(100);
  app_shell::SetDeliveryOptionsForTesting(options);

  const app_shell::ShellConfig config(app_shell::kDefaultShellConfigJson,
                                      /*apply_environment=*/false);
  auto reporter =
      std::make_unique<app_shell::TulmoReporter>("1001", argv[1], "beta", "ab", "", &config);
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    reporter->ReportEvent(std::string(argv[2]) + "_" + std::to_string(i), "{}");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reporter->outbox()->idle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool idle = reporter->outbox()->idle();
  reporter.reset();
  runtime::WorkerPool::ShutdownGlobal();
  return idle ? 0 : 1;
}
