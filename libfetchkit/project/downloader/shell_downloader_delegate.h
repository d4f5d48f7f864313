// Turns the update engine's callbacks into the host's.
#pragma once

#include <cstdint>
#include <string>

#include "app_shell/auto_updater/auto_update_delegate.h"
#include "shell_downloader_api.h"

namespace downloader {

// Forwards each engine callback to one host delegate (possibly null: then every callback is
// dropped). Runs wherever the engine delivers, the main-thread runner's sequence; holds no
// state besides the fixed host pointer and attempt callback.
class ShellDownloaderDelegate : public app_shell::AutoUpdateDelegate {
 public:
  // The host's optional settings-attempt callback, with the context it registered.
  struct AttemptCallback {
    SettingsAttemptCallback function = nullptr;
    void* context = nullptr;
  };

  explicit ShellDownloaderDelegate(IShellDownloaderDelegate* host)
      : ShellDownloaderDelegate(host, AttemptCallback()) {}
  ShellDownloaderDelegate(IShellDownloaderDelegate* host, AttemptCallback attempt)
      : host_(host), attempt_(attempt) {}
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
  void OnSettingsAttempt(int attempt, int max_attempts) override;

 private:
  IShellDownloaderDelegate* const host_;
  const AttemptCallback attempt_;
};

}  // namespace downloader
