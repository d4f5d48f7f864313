#pragma once

#include "InstallFlowBridge.h"

class ShellDownloader;

// The install flow's bridge in the program: every call goes to the one ShellDownloader.
//
// Called on the GUI thread. Does not own the ShellDownloader, which must outlive it.
class ShellDownloaderFlowBridge : public InstallFlowBridge {
 public:
  explicit ShellDownloaderFlowBridge(ShellDownloader& downloader) : downloader_(downloader) {}

  void SetAppDelegate(DownloaderAppDelegate* delegate) override;
  void CheckForDownloads() override;
  void Download() override;
  void Install() override;
  void CancelDownload() override;
  bool IsDownloading() override;
  bool LaunchInstalledApp() override;
  void CleanUpCache() override;
  void SetLocalDownloadConfig() override;
  QString GetLocalSettingVersion() override;
  bool GetShowMultiLangBox() override;

  void ReportPopCancelWindow(PopuCancelWindowpAction action, int time, int progress) override;
  void ReportInstallsStatus(DownloaderStatus status, int time, int error_code,
                            const QString& reason) override;
  void ReportInstallTime(int seconds) override;
  void ReporLanguageSettingsPopupAction(MultiLangBoxAction action, const QString& language,
                                        bool is_default, long rank) override;
  void ReportClickLanguageSpecific(const QString& language, long rank) override;

 private:
  ShellDownloader& downloader_;
};
