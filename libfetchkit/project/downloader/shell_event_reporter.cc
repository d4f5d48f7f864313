/*
 * Sends the host's analytics events to a DownloaderReporter. Events reported before Init, or while
 * older held events are still waiting, go into `held_`. A single delayed task on a best-effort,
 * block-shutdown sequence drains `held_` once Init has run. `held_task_pending_` makes sure at
 * most one such task is queued, and it sends new events behind older ones so the reporting order
 * is kept. Once the queue has drained, Report delivers directly on the caller's thread.
 */
#include "project/downloader/shell_event_reporter.h"

#include <utility>

#include "app_shell/data_reporter/downloader_reporter.h"
#include "runtime/task/task_location.h"
#include "runtime/task/task_traits.h"

namespace downloader {
namespace {

runtime::TaskTraits SequenceTraits() {
  runtime::TaskTraits traits;
  traits.priority = runtime::TaskPriority::kBestEffort;
  // Block-shutdown means pool shutdown waits for a drain task that is already queued.
  traits.shutdown_behavior = runtime::ShutdownBehavior::kBlockShutdown;
  return traits;
}

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

ShellEventReporter::ShellEventReporter()
    : sequence_(runtime::SequencedRunner::Create(SequenceTraits())) {}

ShellEventReporter::~ShellEventReporter() {
  // Held events die with the object: invalidation waits for a hand-over in progress.
  weak_factory_.InvalidateWeakRefs();
}

bool ShellEventReporter::IsInited() { return inited_.load(std::memory_order_acquire); }

// Init may be called again; each call replaces the reporter. `inited_` is set under the lock, so
// Report and the drain task see it together with the new reporter.
void ShellEventReporter::Init(const ShellEventReporterInitInfo* info) {
  if (info == nullptr) return;
  auto reporter = std::make_shared<app_shell::DownloaderReporter>(
      Text(info->aid), Text(info->report_url), Text(info->channel), Text(info->guid),
      Text(info->install_id), Text(info->rom_version), Text(info->web_info));
  reporter->SetField(app_shell::TulmoReporter::Field::kDeviceId, Text(info->device_id));
  reporter->SetField(app_shell::TulmoReporter::Field::kInstallAppVersion, Text(info->app_version));
  if (info->use_test_url) reporter->SetSecondaryUrl(true, Text(info->test_url));

  std::shared_ptr<app_shell::DownloaderReporter> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(reporter_, std::move(reporter));
    inited_.store(true, std::memory_order_release);
  }
  // `previous` goes here, or with the last delivery still using it.
}

// The value argument is ignored. For example, before Init the first event is queued and posts the
// drain task, while a second event is queued without posting another.
void ShellEventReporter::Report(const char* event, const char* params, int /*value*/) {
  bool held = false;
  bool post_task = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Even after Init, an event still queues while a drain is pending, so it cannot overtake the
    // held events.
    if (!inited_.load(std::memory_order_relaxed) || held_task_pending_) {
      held_.push_back(HeldEvent{Text(event), Text(params)});
      held = true;
      post_task = !std::exchange(held_task_pending_, true);
    }
  }
  if (post_task) PostHeldEventsTask(FETCHKIT_HERE);
  if (!held) Deliver(Text(event), Text(params));
}

// Swaps the queue out and delivers it outside the lock, then repeats until the queue is empty. A
// Report that arrives meanwhile therefore joins the next round. If Init has not run yet, it looks
// again after kDeferDelay.
void ShellEventReporter::ReportEventCopyParam() {
  for (;;) {
    std::deque<HeldEvent> events;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!inited_.load(std::memory_order_relaxed)) break;
      if (held_.empty()) {
        // The pending flag is cleared under the same lock that Report checks. A concurrent event
        // has therefore either already joined the queue or will be delivered directly.
        held_task_pending_ = false;
        return;
      }
      events.swap(held_);
    }
    for (const HeldEvent& held : events) Deliver(held.event, held.params);
  }
  PostHeldEventsTask(FETCHKIT_HERE);
}

void ShellEventReporter::PostHeldEventsTask(const runtime::TaskLocation& location) {
  // The weak binding skips the task if the reporter has been destroyed before the task runs.
  sequence_->PostDelayedTask(
      location,
      runtime::BindWeak(weak_factory_.GetWeakRef(), &ShellEventReporter::ReportEventCopyParam),
      kDeferDelay);
}

void ShellEventReporter::Deliver(const std::string& event, const std::string& params) {
  std::shared_ptr<app_shell::DownloaderReporter> reporter;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Copying the pointer keeps this reporter alive for the whole delivery, even if Init replaces
    // it at the same time.
    reporter = reporter_;
  }
  if (reporter) reporter->ReportHostEvent(event, params);
}

}  // namespace downloader
