// The host's analytics events: the library's IShellEventReporter.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/sequenced_runner.h"
#include "runtime/task_scheduler.h"
#include "runtime/weak_ref.h"
#include "shell_event_reporter_api.h"

namespace app_shell {
class DownloaderReporter;
}  // namespace app_shell

namespace downloader {

// Sends the host's events through a DownloaderReporter configured by Init. Events reported
// before the first Init wait on the object's own sequence and are looked at again every
// kDeferDelay until Init has run; they are dropped only when the object is destroyed or the
// worker pool shuts down.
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
  // On the sequence: delivers a deferred event, or defers it again.
  void ReportEventCopyParam(std::string event, std::string params, int value);
  void PostDeferred(const runtime::TaskLocation& location, std::string event, std::string params,
                    int value);
  void Deliver(const std::string& event, const std::string& params);

  std::atomic<bool> inited_{false};
  std::mutex lock_;
  std::shared_ptr<app_shell::DownloaderReporter> reporter_;  // Guarded by lock_.
  const std::shared_ptr<runtime::SequencedRunner> sequence_;

  runtime::WeakRefFactory<ShellEventReporter> weak_factory_{this};  // Last member.
};

}  // namespace downloader
