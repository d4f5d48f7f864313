#pragma once

#include <QString>

#include "Downloader/InstallerEvents.h"

class DownloaderAppDelegate;

// What the install flow asks of the host bridge: the download operations and the installer's
// analytics events. The program hands the flow its ShellDownloader through
// ShellDownloaderFlowBridge; tests hand it a scripted stand-in.
//
// Called on the GUI thread only.
class InstallFlowBridge {
 public:
  virtual ~InstallFlowBridge() = default;

  virtual void SetAppDelegate(DownloaderAppDelegate* delegate) = 0;
  virtual void CheckForDownloads() = 0;
  virtual void Download() = 0;
  virtual void Install() = 0;
  virtual void CancelDownload() = 0;
  virtual bool IsDownloading() = 0;
  virtual bool LaunchInstalledApp() = 0;
  virtual void CleanUpCache() = 0;
  virtual void SetLocalDownloadConfig() = 0;
  virtual QString GetLocalSettingVersion() = 0;
  virtual bool GetShowMultiLangBox() = 0;

  virtual void ReportPopCancelWindow(PopuCancelWindowpAction action, int time, int progress) = 0;
  virtual void ReportInstallsStatus(DownloaderStatus status, int time, int error_code,
                                    const QString& reason) = 0;
  virtual void ReportInstallTime(int seconds) = 0;
  virtual void ReporLanguageSettingsPopupAction(MultiLangBoxAction action, const QString& language,
                                                bool is_default, long rank) = 0;
  virtual void ReportClickLanguageSpecific(const QString& language, long rank) = 0;
};
