// The library's main-thread runner for the update engine.
#pragma once

#include <memory>

#include "app_shell/auto_updater/main_thread_runner.h"
#include "runtime/task/sequenced_runner.h"

namespace downloader {

// Runs the engine's main steps and every delegate callback on one user-blocking sequence of
// the worker pool (not the host's main thread: the host moves its own UI work). Tasks posted
// after the pool has shut down are dropped. Thread-safe.
class AutoUpdaterThreadRunnerImpl : public app_shell::AutoUpdaterMainThreadRunner {
 public:
  // A new sequence on the process-wide pool.
  AutoUpdaterThreadRunnerImpl();
  explicit AutoUpdaterThreadRunnerImpl(std::shared_ptr<runtime::SequencedRunner> sequence);
  ~AutoUpdaterThreadRunnerImpl() override;

  void PostTask(runtime::OnceTask task) override;

  bool RunsTasksInCurrentSequence() const;

 private:
  const std::shared_ptr<runtime::SequencedRunner> sequence_;
};

}  // namespace downloader
