#include "app_shell/auto_updater/install_preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_shell/auto_updater/updater_errors.h"
#include "platform/paths.h"
#include "platform/privileged_task.h"
#include "platform/processes.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
    const std::string parent = ParentOf(folder);
    if (parent == folder) return false;
    folder = parent;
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
      result.message = UpdaterErrorText(UpdaterError::kInstallAppRunning) + ": " + bundle;
      LOG(ERROR) << "[auto_updater] " << result.message;
    }
  }
  return result;
}

}  // namespace app_shell
