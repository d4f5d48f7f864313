#include "app_shell/auto_updater/install_preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "app_shell/auto_updater/auto_updater_mac.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "platform/paths.h"
#include "platform/privileged_task.h"
#include "platform/processes.h"
#include "runtime/file_path.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

// Error 41's text for `bundle`, logged.
std::string AppRunningText(const std::string& bundle) {
  std::string text = UpdaterErrorText(UpdaterError::kInstallAppRunning) + ": " + bundle;
  LOG(ERROR) << "[auto_updater] " << text;
  return text;
}

// Whether this user can create names in `folder`; a folder not made yet counts as
// writable when the nearest folder above it that exists is, since the installer makes
// the missing ones.
bool CanCreateIn(std::string folder) {
  while (true) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
      // The effective ids decide, as they do for the installation itself.
      return S_ISDIR(st.st_mode) &&
             ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    std::string parent = runtime::FilePath(folder).DirName().value();
    if (parent == folder) return false;
    folder = std::move(parent);
  }
}

}  // namespace

PreflightResult PreflightInstall(const PreflightRequest& request) {
  PreflightResult result;
  if (request.package_size >= 0) {
    result.unpacked_size_estimate = EstimatedUnpackedSize(request.package_size);
    result.required_free_bytes = request.package_size + result.unpacked_size_estimate;
  }

  const std::string folder =
      request.applications_dir.empty() ? platform::ApplicationsDir() : request.applications_dir;
  if (!CanCreateIn(folder)) {
    if (!platform::PrivilegedTask::IsAvailable()) {
      result.code = ToCode(UpdaterError::kInstallFolderNotWritable);
      result.message = UpdaterErrorText(UpdaterError::kInstallFolderNotWritable) + ": " + folder;
      LOG(ERROR) << "[auto_updater] " << result.message;
      return result;
    }
    result.needs_administrator = true;
  }

  if (!request.bundle_name.empty()) {
    const std::string bundle = folder + "/" + request.bundle_name;
    result.running_processes = platform::ProcessesRunningFrom(bundle);
    if (!result.running_processes.empty()) {
      result.code = ToCode(UpdaterError::kInstallAppRunning);
      result.message = AppRunningText(bundle);
    }
  }
  return result;
}

std::optional<std::string> RefuseWhileRunning(const std::string& bundle, InstallSink& sink) {
  if (platform::ProcessesRunningFrom(bundle).empty()) return std::nullopt;
  std::string text = AppRunningText(bundle);
  sink.OnInstallError(ToCode(UpdaterError::kInstallAppRunning), text);
  return text;
}

}  // namespace app_shell
