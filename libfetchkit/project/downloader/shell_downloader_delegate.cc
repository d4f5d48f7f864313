/*
 * Each override passes one engine callback on to the host delegate. It converts std::string values
 * to C strings that are only valid for the duration of the call, and drops the UpdateInfo
 * payloads. When the host pointer is null, every callback is ignored.
 */
#include "project/downloader/shell_downloader_delegate.h"

namespace downloader {

void ShellDownloaderDelegate::OnError(int code, const std::string& message) {
  if (host_ != nullptr) host_->OnError(code, message.c_str());
}

void ShellDownloaderDelegate::OnCheckingForUpdate() {
  if (host_ != nullptr) host_->OnCheckingForUpdate();
}

void ShellDownloaderDelegate::OnUpdateAvailable(const app_shell::UpdateInfo& /*info*/) {
  // The host asks for the version itself (GetUpdateVersion).
  if (host_ != nullptr) host_->OnUpdateAvailable();
}

void ShellDownloaderDelegate::OnUpdateNotAvailable() {
  if (host_ != nullptr) host_->OnUpdateNotAvailable();
}

void ShellDownloaderDelegate::OnDownloadProgress(int percent, uint64_t total, uint64_t done) {
  if (host_ != nullptr) {
    // Converts the byte counts from unsigned to the host's signed 64-bit parameters.
    host_->OnDownloadProgress(percent, static_cast<int64_t>(total), static_cast<int64_t>(done));
  }
}

void ShellDownloaderDelegate::OnUpdateDownloaded(const app_shell::UpdateInfo& /*info*/) {
  if (host_ != nullptr) host_->OnUpdateDownloaded();
}

void ShellDownloaderDelegate::OnInstallProgress(int percent) {
  if (host_ != nullptr) host_->OnInstallProgress(percent);
}

void ShellDownloaderDelegate::OnInstallFinish(const std::string& path) {
  if (host_ != nullptr) host_->OnInstallFinish(path.c_str());
}

void ShellDownloaderDelegate::OnDownloadTaskFinish(const std::string& url, const std::string& path,
                                                   bool success) {
  // The host's signature takes the success flag first and the URL and path after it.
  if (host_ != nullptr) host_->OnDownloadTaskFinish(success, url.c_str(), path.c_str());
}

void ShellDownloaderDelegate::OnSettingsAttempt(int attempt, int max_attempts) {
  // Silenced with the rest when the host took its delegate away.
  if (host_ != nullptr && attempt_.function != nullptr) {
    attempt_.function(attempt_.context, attempt, max_attempts);
  }
}

}  // namespace downloader
