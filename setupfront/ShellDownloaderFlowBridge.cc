/*
 * Implements the install flow's bridge by passing every call to the ShellDownloader held by
 * reference. Each method first asserts that it runs on the GUI thread, then forwards its arguments
 * unchanged and in the same order. Any result is returned just as the downloader gives it. The
 * bridge adds no state, caching or conversion, so what each operation does, and how it handles bad
 * input, is decided entirely by the downloader. Note that the reference is bound at construction
 * and never reseated.
 */
#include "ShellDownloaderFlowBridge.h"

#include "Downloader/ShellDownloader.h"
#include "GuiThread.h"

void ShellDownloaderFlowBridge::SetAppDelegate(DownloaderAppDelegate* delegate) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The delegate pointer is handed over as given; whether null is accepted is up to the
  // downloader.
  downloader_.SetAppDelegate(delegate);
}

void ShellDownloaderFlowBridge::CheckForDownloads() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.CheckForDownloads();
}

void ShellDownloaderFlowBridge::Download() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.Download();
}

void ShellDownloaderFlowBridge::Install() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.Install();
}

void ShellDownloaderFlowBridge::CancelDownload() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.CancelDownload();
}

bool ShellDownloaderFlowBridge::IsDownloading() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The downloader's answer is returned directly with nothing cached here, so each call asks
  // again.
  return downloader_.IsDownloading();
}

bool ShellDownloaderFlowBridge::LaunchInstalledApp() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The downloader's success flag is passed back to the caller without change.
  return downloader_.LaunchInstalledApp();
}

void ShellDownloaderFlowBridge::CleanUpCache() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.CleanUpCache();
}

void ShellDownloaderFlowBridge::SetLocalDownloadConfig() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.SetLocalDownloadConfig();
}

QString ShellDownloaderFlowBridge::GetLocalSettingVersion() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  return downloader_.GetLocalSettingVersion();
}

bool ShellDownloaderFlowBridge::GetShowMultiLangBox() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  return downloader_.GetShowMultiLangBox();
}

void ShellDownloaderFlowBridge::ReportPopCancelWindow(PopuCancelWindowpAction action, int time,
                                                      int progress) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The action, time and progress values go across untouched; their units are the downloader's.
  downloader_.ReportPopCancelWindow(action, time, progress);
}

void ShellDownloaderFlowBridge::ReportInstallsStatus(DownloaderStatus status, int time,
                                                     int error_code, const QString& reason) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The status, time, error code and reason pass through as received, the reason by const
  // reference.
  downloader_.ReportInstallsStatus(status, time, error_code, reason);
}

void ShellDownloaderFlowBridge::ReportInstallTime(int seconds) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.ReportInstallTime(seconds);
}

void ShellDownloaderFlowBridge::ReporLanguageSettingsPopupAction(MultiLangBoxAction action,
                                                                 const QString& language,
                                                                 bool is_default, long rank) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The language, default flag and rank reach the downloader exactly as the language box reported
  // them.
  downloader_.ReporLanguageSettingsPopupAction(action, language, is_default, rank);
}

void ShellDownloaderFlowBridge::ReportClickLanguageSpecific(const QString& language, long rank) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  downloader_.ReportClickLanguageSpecific(language, rank);
}
