#include "ShellDownloaderFlowBridge.h"

#include "Downloader/ShellDownloader.h"

void ShellDownloaderFlowBridge::SetAppDelegate(DownloaderAppDelegate* delegate) {
  downloader_.SetAppDelegate(delegate);
}
void ShellDownloaderFlowBridge::CheckForDownloads() { downloader_.CheckForDownloads(); }
void ShellDownloaderFlowBridge::Download() { downloader_.Download(); }
void ShellDownloaderFlowBridge::Install() { downloader_.Install(); }
void ShellDownloaderFlowBridge::CancelDownload() { downloader_.CancelDownload(); }
bool ShellDownloaderFlowBridge::IsDownloading() { return downloader_.IsDownloading(); }
bool ShellDownloaderFlowBridge::LaunchInstalledApp() { return downloader_.LaunchInstalledApp(); }
void ShellDownloaderFlowBridge::CleanUpCache() { downloader_.CleanUpCache(); }
void ShellDownloaderFlowBridge::SetLocalDownloadConfig() { downloader_.SetLocalDownloadConfig(); }
QString ShellDownloaderFlowBridge::GetLocalSettingVersion() {
  return downloader_.GetLocalSettingVersion();
}
bool ShellDownloaderFlowBridge::GetShowMultiLangBox() { return downloader_.GetShowMultiLangBox(); }

void ShellDownloaderFlowBridge::ReportPopCancelWindow(PopuCancelWindowpAction action, int time,
                                                      int progress) {
  downloader_.ReportPopCancelWindow(action, time, progress);
}
void ShellDownloaderFlowBridge::ReportInstallsStatus(DownloaderStatus status, int time,
                                                     int error_code, const QString& reason) {
  downloader_.ReportInstallsStatus(status, time, error_code, reason);
}
void ShellDownloaderFlowBridge::ReportInstallTime(int seconds) {
  downloader_.ReportInstallTime(seconds);
}
void ShellDownloaderFlowBridge::ReporLanguageSettingsPopupAction(MultiLangBoxAction action,
                                                                 const QString& language,
                                                                 bool is_default, long rank) {
  downloader_.ReporLanguageSettingsPopupAction(action, language, is_default, rank);
}
void ShellDownloaderFlowBridge::ReportClickLanguageSpecific(const QString& language, long rank) {
  downloader_.ReportClickLanguageSpecific(language, rank);
}
