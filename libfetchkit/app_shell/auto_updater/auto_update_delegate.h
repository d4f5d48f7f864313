// What the update engine tells its host.
#pragma once

#include <cstdint>
#include <string>

#include "app_shell/auto_updater/update_info.h"

namespace app_shell {

// Implemented by the host side of the engine (the library's facade adapter). The engine
// never calls it directly: every call is posted through the engine's main-thread runner and
// made there, one at a time and in posting order, with arguments copied at posting time.
// A callback whose engine is gone by the time it runs is dropped.
//
// The declaration order is part of the boundary with the facade; keep it.
class AutoUpdateDelegate {
 public:
  // Any step failed; `code` is one of UpdaterError (updater_errors.h).
  virtual void OnError(int code, const std::string& message) = 0;
  // A check passed its guard; the settings request starts.
  virtual void OnCheckingForUpdate() = 0;
  virtual void OnUpdateAvailable(const UpdateInfo& info) = 0;
  virtual void OnUpdateNotAvailable() = 0;
  // Whole percentages; each value once per transfer, 0 never.
  virtual void OnDownloadProgress(int percent, uint64_t total, uint64_t done) = 0;
  // The package is in the cache folder and its digest matched.
  virtual void OnUpdateDownloaded(const UpdateInfo& info) = 0;
  virtual void OnInstallProgress(int percent) = 0;
  virtual void OnInstallFinish(const std::string& path) = 0;
  // A resource download ended.
  virtual void OnDownloadTaskFinish(const std::string& url, const std::string& path,
                                    bool success) = 0;
  // A settings request attempt starts: `attempt` counts from 1 (the first request) to
  // `max_attempts` (the last retry). Only for showing; a delegate may ignore it.
  virtual void OnSettingsAttempt(int /*attempt*/, int /*max_attempts*/) {}

  virtual ~AutoUpdateDelegate() = default;
};

}  // namespace app_shell
