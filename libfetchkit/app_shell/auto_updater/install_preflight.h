// Checks before a package is fetched, so an installation that cannot succeed is refused
// before its download rather than after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_shell {

class InstallSink;

struct PreflightRequest {
  // The folder the application goes into; empty: the platform's applications folder.
  std::string applications_dir;
  // The application's bundle name there, e.g. "Name.app"; empty skips the running check.
  std::string bundle_name;
  // The package's size in bytes as the answer or the first response gives it; negative
  // when unknown.
  int64_t package_size = -1;
};

struct PreflightResult {
  // 0 when the installation may go ahead, else kInstallFolderNotWritable or
  // kInstallAppRunning with `message` (the code's text, then what it concerns).
  int32_t code = 0;
  std::string message;
  // The folder refuses plain changes but the privileged path is there to take them.
  bool needs_administrator = false;
  // The processes whose executable lies inside the installed bundle, ascending.
  std::vector<int64_t> running_processes;
  // The bundle's unpacked size, estimated as the package's size; negative when unknown.
  int64_t unpacked_size_estimate = -1;
  // Free space the installation needs: the package plus the unpacked bundle; negative
  // when unknown.
  int64_t required_free_bytes = -1;

  bool ok() const { return code == 0; }
};

// The bundle's unpacked size estimated from its package's: as much again. Negative (unknown)
// for a negative package size.
inline int64_t EstimatedUnpackedSize(int64_t package_size) { return package_size; }

// Answers the checks in this order: the folder is writable or the privileged path is
// available; the application is not running. Reads the file system and the process
// list only. Thread-safe.
PreflightResult PreflightInstall(const PreflightRequest& request);

// The running check again at install time, when the user may have started the application
// since: when a process runs from `bundle`, reports kInstallAppRunning naming it to `sink`
// and returns the error's text; nullopt when nothing runs from it.
std::optional<std::string> RefuseWhileRunning(const std::string& bundle, InstallSink& sink);

}  // namespace app_shell
