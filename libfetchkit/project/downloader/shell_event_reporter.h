// The host's analytics events: the library's IShellEventReporter.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/task/pending_task.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/weak_ref.h"
#include "shell_event_reporter_api.h"

namespace app_shell {
class DownloaderReporter;
}  // namespace app_shell

namespace downloader {

// Sends the host's events through a DownloaderReporter configured by Init. Events reported
// before the first Init are held in a queue that one task on the object's own sequence looks
// at every kDeferDelay; once Init has run they are handed to the reporter in the order they
// were reported (later events wait behind them). Held events are dropped only when the object
// is destroyed or the worker pool shuts down.
//
// Thread-safety: every operation may be called from any thread. Init may replace the
// reporter while deliveries run: a delivery keeps the reporter it started with alive.
class ShellEventReporter : public IShellEventReporter {
 public:
  static constexpr runtime::TimeDelta kDeferDelay = std::chrono::milliseconds(1200);

  // Needs the process-wide worker pool (CreateShellDownloader starts it).
  ShellEventReporter();
  ~ShellEventReporter() override;
  ShellEventReporter(const ShellEventReporter&) = delete;
  ShellEventReporter& operator=(const ShellEventReporter&) = delete;

  bool IsInited() override;
  void Init(const ShellEventReporterInitInfo* info) override;
  void Report(const char* event, const char* params, int value) override;

 private:
  struct HeldEvent {
    std::string event;
    std::string params;
  };

  // On the sequence: hands the held events over once configured, else looks again later.
  void ReportEventCopyParam();
  void PostHeldEventsTask(const runtime::TaskLocation& location);
  void Deliver(const std::string& event, const std::string& params);

  std::atomic<bool> inited_{false};
  std::mutex lock_;
  std::shared_ptr<app_shell::DownloaderReporter> reporter_;  // Guarded by lock_.
  std::deque<HeldEvent> held_;                               // Guarded by lock_.
  // A task for the held events is queued or running; new events queue behind them.
  bool held_task_pending_ = false;  // Guarded by lock_.
  const std::shared_ptr<runtime::SequencedRunner> sequence_;

  runtime::WeakRefFactory<ShellEventReporter> weak_factory_{this};  // Last member.
};

}  // namespace downloader
