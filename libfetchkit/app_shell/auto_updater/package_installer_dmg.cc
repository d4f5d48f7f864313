#include "app_shell/auto_updater/package_installer_dmg.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app_shell/auto_updater/package_installer_elevation.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "platform/disk_images.h"
#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/shell_quote.h"
#include "platform/subprocess.h"
#include "platform/xattr.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

constexpr char kHdiutil[] = "/usr/bin/hdiutil";
constexpr char kQuarantineAttribute[] = "com.apple.quarantine";

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The command as a person would type it, for the log.
std::string AttachCommandText(const std::string& package_path, const char* option) {
  std::string text = "hdiutil attach " + platform::ShellQuote(package_path);
  if (option != nullptr) text += std::string(" ") + option;
  return text;
}

// Ejects the attached image when the installation is over, whichever way it ended.
class ScopedEject {
 public:
  explicit ScopedEject(std::string mount_path) : mount_path_(std::move(mount_path)) {}
  ~ScopedEject() {
    if (platform::EjectVolume(mount_path_)) {
      LOG(INFO) << "detach dmg success, path: " << mount_path_;
    } else {
      LOG(ERROR) << "detach dmg failed, path: " << mount_path_;
    }
  }
  ScopedEject(const ScopedEject&) = delete;
  ScopedEject& operator=(const ScopedEject&) = delete;

 private:
  std::string mount_path_;
};

void Fail(InstallSink& sink, UpdaterError error) {
  const std::string text = UpdaterErrorText(error);
  sink.OnInstallError(ToCode(error), text);
  sink.OnInstallEnd(false, ToCode(error), text);
}

// "<folder>/.<name><suffix>" beside `path`: hidden, and never taken for an application.
std::string HiddenSibling(const std::string& path, const char* suffix) {
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + suffix;
}

void RemoveQuarantine(const std::string& target) {
  const int error = platform::RemoveXattr(target, kQuarantineAttribute, /*follow_links=*/false);
  if (error == 0) return;
  if (error == platform::kXattrNotFound) {
    LOG(INFO) << "no attr.";
  } else {
    const std::string text = std::error_code(error, std::generic_category()).message();
    if (text.empty()) {
      LOG(ERROR) << "error: move attr error.";
    } else {
      LOG(ERROR) << "error: move attr error, desc:" << text;
    }
  }
}

}  // namespace

void DiskImageInstaller::InstallSilently(const std::string& package_path, InstallSink& sink) const {
  // No shell: the path reaches the tool as one argument, whatever it holds.
  const std::string command = AttachCommandText(package_path, nullptr);
  platform::ProcessOptions options;
  options.capture_output = true;
  const platform::ProcessResult attach =
      platform::RunProcess({platform::ResolveTool(kHdiutil), "attach", package_path}, options);
  LOG(INFO) << "[auto_updater] run command end:" << command;
  sink.OnInstallProgress(20);

  const std::string mount_path = platform::ParseAttachMountPath(attach.output);
  LOG(INFO) << "[auto_updater] dmg mount path: " << mount_path;
  std::optional<ScopedEject> eject;
  if (!attach.succeeded()) {
    LOG(ERROR) << "[auto_updater] failed to get contents of dmg mount path: hdiutil attach "
               << (attach.spawn_error != 0
                       ? "could not be started"
                       : "exited with status " + std::to_string(attach.exit_status));
    Fail(sink, UpdaterError::kInstallMountPath);
    return;
  }
  if (!mount_path.empty()) eject.emplace(mount_path);

  std::vector<std::string> names;
  if (platform::FileError error = files_.ContentsOfDirectory(mount_path, &names); !error.ok()) {
    LOG(ERROR) << "[auto_updater] failed to get contents of dmg mount path: " << error.reason;
    Fail(sink, UpdaterError::kInstallMountPath);
    return;
  }
  std::string app_name;
  for (const std::string& name : names) {
    if (EndsWith(name, ".app") && name.size() > 4) {
      app_name = name;
      break;
    }
  }
  if (app_name.empty()) {
    LOG(ERROR) << "[auto_updater] app file not exist in mount path!";
    Fail(sink, UpdaterError::kInstallAppNotFound);
    return;
  }

  LOG(INFO) << "[auto_updater] app file name: " << app_name;
  const std::string applications = platform::ApplicationsDir();
  const std::string source = mount_path + "/" + app_name;
  const std::string target = applications + "/" + app_name;
  LOG(INFO) << "[auto_updater] app path: " << source;
  LOG(INFO) << "[auto_updater] install path: " << target;
  sink.OnInstallProgress(60);

  // A previous version is replaced only once a complete copy of the new one sits beside
  // it, so a copy that fails half-way (a full disk) leaves the previous version as it was.
  bool placed = false;
  if (files_.Exists(target)) {
    const std::optional<ReplaceOutcome> outcome = ReplaceWithStagedCopy(source, target, sink);
    if (outcome == ReplaceOutcome::kFailed) return;
    placed = outcome == ReplaceOutcome::kReplaced;
  }
  if (!placed && !ReplaceInPlace(source, target, applications, sink)) return;

  RemoveQuarantine(target);

  sink.OnInstallProgress(100);
  SetInstalledAppPath(target);
  LOG(INFO) << "[auto_updater] copy app file to application finish.";
  sink.OnInstallEnd(true, 0, "");
  sink.OnInstallFinish(target);
}

std::optional<DiskImageInstaller::ReplaceOutcome> DiskImageInstaller::ReplaceWithStagedCopy(
    const std::string& source, const std::string& target, InstallSink& sink) const {
  const std::string staged = HiddenSibling(target, ".installing");
  const std::string previous = HiddenSibling(target, ".previous");
  for (const std::string& leftover : {staged, previous}) {
    if (files_.Exists(leftover)) files_.RemoveItem(leftover);
  }

  if (platform::FileError error = files_.CopyItem(source, staged); !error.ok()) {
    LOG(ERROR) << "[auto_updater] copy app file to application failed: " << error.reason;
    if (error.code == platform::kFileWriteNoPermissionError) return std::nullopt;
    Fail(sink, UpdaterError::kInstallCopyApp);
    return ReplaceOutcome::kFailed;
  }
  if (platform::FileError error = files_.MoveItem(target, previous); !error.ok()) {
    files_.RemoveItem(staged);
    LOG(ERROR) << "[auto_updater] delete exist app file failed: " << error.reason;
    if (error.code == platform::kFileWriteNoPermissionError) return std::nullopt;
    Fail(sink, UpdaterError::kInstallDeleteOldApp);
    return ReplaceOutcome::kFailed;
  }
  sink.OnInstallProgress(80);
  if (platform::FileError error = files_.MoveItem(staged, target); !error.ok()) {
    LOG(ERROR) << "[auto_updater] copy app file to application failed: " << error.reason;
    files_.MoveItem(previous, target);
    files_.RemoveItem(staged);
    Fail(sink, UpdaterError::kInstallCopyApp);
    return ReplaceOutcome::kFailed;
  }
  if (platform::FileError error = files_.RemoveItem(previous); !error.ok()) {
    LOG(ERROR) << "[auto_updater] delete exist app file failed: " << error.reason;
    if (error.code != platform::kFileWriteNoPermissionError ||
        !RemoveWithAdministratorRights(previous)) {
      // The new version is in place; only the old copy is left over.
      LOG(ERROR) << "[auto_updater] the previous app stays at " << previous;
    }
  }
  LOG(INFO) << "[auto_updater] delete exist app file finish!";
  return ReplaceOutcome::kReplaced;
}

bool DiskImageInstaller::ReplaceInPlace(const std::string& source, const std::string& target,
                                        const std::string& applications, InstallSink& sink) const {
  if (files_.Exists(target)) {
    if (platform::FileError error = files_.RemoveItem(target); !error.ok()) {
      LOG(ERROR) << "[auto_updater] delete exist app file failed: " << error.reason;
      if (error.code != platform::kFileWriteNoPermissionError ||
          !RemoveWithAdministratorRights(target)) {
        Fail(sink, UpdaterError::kInstallDeleteOldApp);
        return false;
      }
    }
    LOG(INFO) << "[auto_updater] delete exist app file finish!";
  }

  sink.OnInstallProgress(80);
  if (platform::FileError error = files_.CopyItem(source, target); !error.ok()) {
    LOG(ERROR) << "[auto_updater] copy app file to application failed: " << error.reason;
    if (error.code != platform::kFileWriteNoPermissionError ||
        !CopyWithAdministratorRights(source, applications)) {
      Fail(sink, UpdaterError::kInstallCopyApp);
      return false;
    }
  }
  return true;
}

void DiskImageInstaller::AttachAndOpen(const std::string& package_path) const {
  platform::RunProcess({platform::ResolveTool(kHdiutil), "attach", package_path, "-autoopen"});
  LOG(ERROR) << "[auto_updater] run command end:" << AttachCommandText(package_path, "-autoopen");
}

}  // namespace app_shell
