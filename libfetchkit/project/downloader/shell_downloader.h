// The downloader the host drives: the library's IShellDownloader.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "deviceregister/shell_deviceregister.h"
#include "project/downloader/shell_downloader_delegate.h"
#include "runtime/task/weak_ref.h"
#include "shell_downloader_api.h"

namespace app_shell {
class AutoUpdater;
}  // namespace app_shell

namespace downloader {

class AutoUpdaterThreadRunnerImpl;

// Drives the update engine for the host and adapts the engine's callbacks to the host's
// delegate. Init, SetDelegate and Uninit come from the host's main thread and do not overlap
// other calls; every other operation may be called from any thread. The engine serialises
// its own work; the few members touched here from several threads sit behind `lock_`.
class ShellDownloader : public IShellDownloader,
                        private shell_deviceregister::DeviceRegisterDelegate {
 public:
  // Needs the process-wide worker pool (CreateShellDownloader starts it).
  ShellDownloader();
  // Detaches the host delegate and releases the engine; does not Uninit.
  ~ShellDownloader() override;
  ShellDownloader(const ShellDownloader&) = delete;
  ShellDownloader& operator=(const ShellDownloader&) = delete;

  void Init(const ShellDownloaderInitInfo* info) override;
  void SetDelegate(IShellDownloaderDelegate* delegate) override;
  void CheckForDownloads() override;
  void Download() override;
  void Install() override;
  void CancelDownload() override;
  bool IsDownloading() override;
  void Uninit() override;
  void CleanUpCache() override;
  bool IsAvailable() override;
  bool LaunchInstalledApp() override;
  void GetUpdateVersion(char* buffer, int size) override;
  void GetGuid(char* buffer, int size) override;
  uint32_t ComputeShellDid(const char* text) override;
  void GetUpdateExtension(char* buffer, int size) override;
  bool RegisterDevice(const DeviceRegisterParams* params) override;
  void DownloadResource(const char* url) override;
  void SetLocalPackage(const LocalPackageInfo* info) override;
  void SetUpdateInfo(const UpdateInfoRecord* info) override;
  void SetSignedUpdateInfo(const UpdateInfoRecord* info, const ReleaseInfoRecord* release) override;

  // The exported SetShellDownloaderSettingsAttemptCallback; the host's main thread, like
  // SetDelegate.
  void SetSettingsAttemptCallback(SettingsAttemptCallback callback, void* context);

 private:
  // Hands the engine a new adapter for `host` and `attempt`, replacing the previous one.
  void AttachAdapter(IShellDownloaderDelegate* host,
                     ShellDownloaderDelegate::AttemptCallback attempt);
  void OnDeviceRegisterResult(bool success, uint64_t did, uint64_t iid) override;

  // Reports a resource download that was refused before it started, through the runner like
  // every other callback.
  void RefuseResource(const std::string& url);
  void DeliverRefusedResource(std::string url);

  const std::shared_ptr<app_shell::AutoUpdater> engine_;

  // Never held while the host is called.
  std::mutex lock_;
  std::shared_ptr<ShellDownloaderDelegate> adapter_;           // Guarded by lock_.
  IShellDownloaderDelegate* host_delegate_ = nullptr;          // Guarded by lock_.
  ShellDownloaderDelegate::AttemptCallback attempt_callback_;  // Guarded by lock_.
  std::shared_ptr<AutoUpdaterThreadRunnerImpl> runner_;        // Guarded by lock_; set by Init.

  runtime::WeakRefFactory<ShellDownloader> weak_factory_{this};  // Last member.
};

// The file name a resource URL is stored under (app_shell::ResourceFileName). Empty when the
// URL names no file that may be written into a folder ("", "." or "..").
std::string ResourceFileNameFromUrl(const std::string& url);

// Copies min(text length, size) bytes of `text` into `buffer`, without a terminator.
void CopyToBuffer(const std::string& text, char* buffer, int size);

}  // namespace downloader
