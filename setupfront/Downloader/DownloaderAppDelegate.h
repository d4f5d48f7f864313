#pragma once

#include <QString>
#include <QtGlobal>

#include "UxBannerResItem.h"

// What the installer window hears from the host bridge. The bridge calls these on whichever
// library thread delivered the event; an implementation moves its window work to the GUI
// thread itself.
class DownloaderAppDelegate {
 public:
  virtual ~DownloaderAppDelegate() = default;

  virtual void OnError(int code, const QString& message) = 0;
  virtual void updateDownloadProgress(int percent, qint64 total_bytes, qint64 done_bytes) = 0;
  virtual void OnUpdateAvailable(const QString& version) = 0;
  virtual void OnUpdateNotAvailable() = 0;
  virtual void OnUpdateDownloaded() = 0;
  virtual void OnInstallProgress(int percent) = 0;
  virtual void OnInstallFinish(const QString& installed_path) = 0;
  virtual void OnBannerResReady(const UxBannerResList& banners) = 0;
  // A settings request attempt starts (`attempt` from 1 to `max_attempts`). Only when the
  // library tells; nothing depends on it.
  virtual void OnSettingsAttempt(int /*attempt*/, int /*max_attempts*/) {}
};
