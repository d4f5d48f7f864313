#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DownloaderAppDelegate.h"
#include "FetchkitLibrary.h"
#include "InstallerEvents.h"
#include "UxBannerResItem.h"
#include "shell_downloader_api.h"
#include "shell_event_reporter_api.h"

class GuiTaskQueue;
struct TicketChannel;

// The installer's one link to libfetchkit: loads the library at run time, drives its
// downloader, forwards every library callback to the window's DownloaderAppDelegate, fetches
// the configured banners, keeps two installer facts in the keychain and sends the installer's
// analytics events.
//
// Created once on the GUI thread at launch. Library callbacks arrive on library threads and
// are forwarded on the thread that delivered them; the banner list is guarded by its own lock.
class ShellDownloader : public downloader::IShellDownloaderDelegate {
 public:
  // Loads the library; a missing library or factory ends the process with status 1.
  ShellDownloader();
  ~ShellDownloader() override;

  ShellDownloader(const ShellDownloader&) = delete;
  ShellDownloader& operator=(const ShellDownloader&) = delete;

  // Not owned; the window outlives the bridge's use of it.
  void SetAppDelegate(DownloaderAppDelegate* delegate);

  void CheckForDownloads();
  void Download();
  void Install();
  void CancelDownload();
  bool IsDownloading();
  bool LaunchInstalledApp();
  void CleanUpCache();
  void Uninit();

  bool GetShowMultiLangBox() const;
  QString GetLocalSettingVersion() const;
  // Installs the built-in download configuration, used when the settings request failed.
  void SetLocalDownloadConfig();
  bool RegisterDevice(const QVariantMap& info, const QString& version);

  // Installer events.
  void ReportInstallTime(int seconds);
  void ReportPopInstalledWindow(PopInstalledWindowAction action);
  void ReportInstallsStatus(DownloaderStatus status, int time, int error_code,
                            const QString& reason);
  void ReportPopCancelWindow(PopuCancelWindowpAction action, int time, int progress);
  void ReportClickLanguageSpecific(const QString& language, long rank);
  void ReporLanguageSettingsPopupAction(MultiLangBoxAction action, const QString& language,
                                        bool is_default, long rank);

  // downloader::IShellDownloaderDelegate
  void OnError(int code, const char* message) override;
  void OnCheckingForUpdate() override;
  void OnDownloadProgress(int percent, int64_t total_bytes, int64_t done_bytes) override;
  void OnUpdateDownloaded() override;
  void OnUpdateAvailable() override;
  void OnUpdateNotAvailable() override;
  void OnInstallProgress(int percent) override;
  void OnInstallFinish(const char* installed_path) override;
  void OnDownloadTaskFinish(bool success, const char* url, const char* local_path) override;
  void OnDeviceRegisterResult(bool success, uint64_t did, uint64_t iid) override;

 private:
  // The library's settings-attempt callback; `context` is this bridge.
  static void OnSettingsAttempt(void* context, int attempt, int max_attempts);
  void OnFinishCheckUpdate();
  void DownloadBannerRes(const QVariantMap& banner_res);
  // Configures the event reporter; `install_id` and `guid` differ between the configuration
  // after the update check and the one after a registration.
  void InitReporter(const std::string& install_id, const std::string& guid);
  void QueueKeychainTasks();
  void Report(const char* event, const QJsonObject& params);
  std::string AppVersion() const;

  // Set once by the constructor; read-only afterwards.
  FetchkitLibrary library_;
  downloader::IShellDownloader* downloader_ = nullptr;
  // Onto the GUI thread, when there is an application object; null otherwise.
  std::unique_ptr<GuiTaskQueue> gui_tasks_;
  // Guarded by reporter_lock_: callbacks, the window's reports and Uninit may meet here.
  mutable std::mutex reporter_lock_;
  downloader::IShellEventReporter* reporter_ = nullptr;
  std::atomic<DownloaderAppDelegate*> app_delegate_{nullptr};
  mutable std::mutex banner_lock_;
  UxBannerResList banner_list_;
  int finished_count_ = 0;
  std::atomic<bool> show_multi_lang_box_{true};

  // Filled by the constructor; read-only afterwards.
  std::string guid_;
  std::string shell_did_;
  QString current_language_and_region_;

  mutable std::mutex state_lock_;
  std::string app_version_;  // Guarded by state_lock_.
  // The channel the keychain task read from the bundle, shared with tasks that may outlive
  // this object.
  std::shared_ptr<TicketChannel> ticket_channel_;
  std::atomic<bool> init_after_check_update_{false};
};
