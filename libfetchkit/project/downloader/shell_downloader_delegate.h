// Turns the update engine's callbacks into the host's.
#pragma once

#include <cstdint>
#include <string>

#include "app_shell/auto_updater/auto_update_delegate.h"
#include "shell_downloader_api.h"

namespace downloader {

// Forwards each engine callback to one host delegate (possibly null: then every callback is
// dropped). Runs wherever the engine delivers, the main-thread runner's sequence; holds no
// state besides the fixed host pointer.
class ShellDownloaderDelegate : public app_shell::AutoUpdateDelegate {
 public:
  explicit ShellDownloaderDelegate(IShellDownloaderDelegate* host) : host_(host) {}
  ShellDownloaderDelegate(const ShellDownloaderDelegate&) = delete;
  ShellDownloaderDelegate& operator=(const ShellDownloaderDelegate&) = delete;

  void OnError(int code, const std::string& message) override;
  void OnCheckingForUpdate() override;
  void OnUpdateAvailable(const app_shell::UpdateInfo& info) override;
  void OnUpdateNotAvailable() override;
  void OnDownloadProgress(int percent, uint64_t total, uint64_t done) override;
  void OnUpdateDownloaded(const app_shell::UpdateInfo& info) override;
  void OnInstallProgress(int percent) override;
  void OnInstallFinish(const std::string& path) override;
  void OnDownloadTaskFinish(const std::string& url, const std::string& path, bool success) override;

 private:
  IShellDownloaderDelegate* const host_;
};

}  // namespace downloader
