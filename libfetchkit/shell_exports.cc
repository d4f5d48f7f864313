// The library's exported functions. Everything else in the shared library is local
// (see exports.map).
#include "project/downloader/shell_downloader.h"
#include "project/downloader/shell_event_reporter.h"
#include "runtime/task/worker_pool.h"
#include "shell_downloader_api.h"
#include "shell_event_reporter_api.h"

namespace {

constexpr char kWorkerPoolName[] = "shell_downloader";

}  // namespace

extern "C" {

FETCHKIT_EXPORT downloader::IShellDownloader* CreateShellDownloader() {
  // Replaces a pool left from an earlier call.
  runtime::WorkerPool::CreateAndStartGlobal(kWorkerPoolName);
  return new downloader::ShellDownloader();
}

FETCHKIT_EXPORT void DestoryShellDownloader(downloader::IShellDownloader* downloader) {
  delete downloader;
}

FETCHKIT_EXPORT void SetShellDownloaderSettingsAttemptCallback(
    downloader::IShellDownloader* downloader, downloader::SettingsAttemptCallback callback,
    void* context) {
  if (downloader == nullptr) return;
  // Every downloader a host holds was made by CreateShellDownloader above.
  static_cast<downloader::ShellDownloader*>(downloader)
      ->SetSettingsAttemptCallback(callback, context);
}

FETCHKIT_EXPORT downloader::IShellEventReporter* CreateShellEventReporter() {
  return new downloader::ShellEventReporter();
}

FETCHKIT_EXPORT void DestoryShellEventReporter(downloader::IShellEventReporter* reporter) {
  delete reporter;
}

}  // extern "C"
