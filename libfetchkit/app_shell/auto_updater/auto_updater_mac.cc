/*
 * Routes an install request by the package type read from its URL. Disk images go to
 * DiskImageInstaller work posted on the dispatch queue, zip packages go to ZipPackageInstaller on
 * the caller's thread, and any other type is refused through the sink. The installed application's
 * path is one process-wide string behind a mutex, which LaunchInstalledApp reads.
 */
#include "app_shell/auto_updater/auto_updater_mac.h"

#include <mutex>
#include <utility>

#include "app_shell/auto_updater/package_installer_dmg.h"
#include "app_shell/auto_updater/package_installer_zip.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "platform/bundles.h"
#include "platform/dispatch.h"
#include "platform/file_manager.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

// Sent as the error text both when the URL has no '.' and when its type is neither dmg nor zip.
constexpr char kNoUpdateText[] = "No update available, can't quit and install";

std::mutex g_installed_path_lock;
std::string& InstalledPathStorage() {
  // Allocated and never deleted, so no destructor runs at exit and the string stays usable during
  // static destruction.
  static std::string* const path = new std::string();
  return *path;
}

// Returns the text after the last '.' of the final path component, or empty: "/tmp/p.zip" gives
// "zip", while "/a.b/pkg" gives "" because its dot lies before the last slash.
std::string FileExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

}  // namespace

PackageInstaller::PackageInstaller()
    : PackageInstaller(platform::FileManager::Default(), platform::UtilityQueue()) {}

PackageInstaller::PackageInstaller(const platform::FileManager& files,
                                   platform::DispatchQueue& queue)
    : files_(files), queue_(queue) {}

void PackageInstaller::Install(const InstallRequest& request,
                               std::shared_ptr<InstallSink> sink) const {
  const size_t dot = request.url.rfind('.');
  if (dot == std::string::npos) {
    LOG(ERROR) << "[auto_updater] build";
    sink->OnInstallError(ToCode(UpdaterError::kInstallStep), kNoUpdateText);
    return;
  }
  const std::string type = request.url.substr(dot + 1, 3);

  if (type == "dmg") {
    // Copied into locals so the posted tasks capture the file manager and the path, not this
    // installer, which Install below creates as a temporary.
    const platform::FileManager& files = files_;
    const std::string package_path = request.package_path;
    if (request.silent_install) {
      LOG(INFO) << "[auto_updater] dmg silence installing.";
      // The sink is moved into the task, keeping it alive until the silent install reports from
      // the queue thread.
      queue_.Post([&files, package_path, sink = std::move(sink)] {
        DiskImageInstaller(files).InstallSilently(package_path, *sink);
      });
      return;
    }
    queue_.Post([&files, package_path] { DiskImageInstaller(files).AttachAndOpen(package_path); });
    // Success is reported at once, before the posted attach runs; that task holds no sink and
    // reports nothing.
    sink->OnInstallEnd(true, 0, "");
    return;
  }

  if (type == "zip") {
    // The downloaded file itself must end in .zip, not only the URL.
    if (FileExtension(request.package_path) != "zip") {
      LOG(ERROR) << "[auto_updater] package path error";
      sink->OnInstallError(ToCode(UpdaterError::kInstallStep), "package path error");
      return;
    }
    ZipPackageInstaller(files_).Install(request.package_path, request.install_dir, *sink);
    return;
  }

  LOG(ERROR) << "[auto_updater] build";
  sink->OnInstallError(ToCode(UpdaterError::kInstallStep), kNoUpdateText);
}

void Install(const InstallRequest& request, std::shared_ptr<InstallSink> sink) {
  PackageInstaller().Install(request, std::move(sink));
}

bool LaunchInstalledApp() {
  const std::string path = GetInstalledAppPath();
  if (path.empty()) {
    LOG(ERROR) << "[auto_updater] install path is null!";
    return false;
  }
  const platform::LaunchResult result = platform::LaunchApplication(path);
  if (!result.launched) {
    LOG(ERROR) << "[auto_updater] failed to launch app: " << path
               << " reason: " << result.failure_reason;
    return false;
  }
  LOG(INFO) << "[auto_updater] launch app finish!";
  return true;
}

std::string GetInstalledAppPath() {
  std::lock_guard<std::mutex> lock(g_installed_path_lock);
  return InstalledPathStorage();
}

void SetInstalledAppPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_installed_path_lock);
  InstalledPathStorage() = path;
}

}  // namespace app_shell
