#include "app_shell/auto_updater/package_installer_dmg.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "app_shell/auto_updater/bundle_swap.h"
#include "app_shell/auto_updater/install_recovery.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "platform/disk_images.h"
#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/shell_quote.h"
#include "platform/subprocess.h"
#include "platform/xattr.h"
#include "runtime/file_path.h"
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

bool Eject(const std::string& mount_path) {
  if (platform::EjectVolume(mount_path)) {
    LOG(INFO) << "detach dmg success, path: " << mount_path;
    return true;
  }
  LOG(ERROR) << "detach dmg failed, path: " << mount_path;
  return false;
}

void Fail(InstallSink& sink, UpdaterError error, const std::string& detail) {
  std::string text = UpdaterErrorText(error);
  if (!detail.empty()) text += ": " + detail;
  sink.OnInstallError(ToCode(error), text);
  sink.OnInstallEnd(false, ToCode(error), text);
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

struct DiskImageInstaller::Outcome {
  std::optional<UpdaterError> error;  // Unset: the application is at `target`.
  std::string target;
  std::string detail;  // What the error concerns, appended to its text; may be empty.
};

void DiskImageInstaller::InstallSilently(const std::string& package_path, InstallSink& sink) const {
  const std::string cache_folder = runtime::FilePath(package_path).DirName().value();
  RecoverInterruptedInstall(cache_folder, PlainBundleOperations(files_));

  std::lock_guard<std::mutex> lock(InstallLock());
  const InstallJournal journal(cache_folder);
  InstallRecord record;
  record.pid = ::getpid();
  record.package_path = package_path;
  const Outcome outcome = AttachAndPlace(journal, &record, sink);

  // The image goes before the host hears of the end: a host that quits at once must not
  // leave it attached.
  bool settled = true;
  if (!record.mount_path.empty()) {
    record.step = InstallStep::kDetach;
    journal.Write(record);
    ReachedInstallPoint();
    settled = Eject(record.mount_path);
  }
  // Kept when the image stayed attached or the old bundle hangs on a hidden name, so a
  // later run finishes the job.
  if (settled && IsTargetSettled(record)) journal.Remove();
  ReachedInstallPoint();

  if (outcome.error) {
    Fail(sink, *outcome.error, outcome.detail);
    return;
  }
  sink.OnInstallProgress(100);
  SetInstalledAppPath(outcome.target);
  LOG(INFO) << "[auto_updater] copy app file to application finish.";
  sink.OnInstallEnd(true, 0, "");
  sink.OnInstallFinish(outcome.target);
}

DiskImageInstaller::Outcome DiskImageInstaller::AttachAndPlace(const InstallJournal& journal,
                                                               InstallRecord* record,
                                                               InstallSink& sink) const {
  // The journal names the image before it is attached: a kill right after the attach
  // still leaves a record of what to detach.
  record->step = InstallStep::kAttach;
  journal.Write(*record);
  ReachedInstallPoint();

  // No shell: the path reaches the tool as one argument, whatever it holds.
  const std::string command = AttachCommandText(record->package_path, nullptr);
  platform::ProcessOptions options;
  options.capture_output = true;
  // An attach outlives a killed installer; the next run waits for it before detaching.
  // Written at once, without a flush: no process outlives a power cut.
  options.on_started = [&](int64_t pid) {
    record->attach_pid = pid;
    journal.Write(*record, /*durable=*/false);
    ReachedInstallPoint();
  };
  const platform::ProcessResult attach = platform::RunProcess(
      {platform::ResolveTool(kHdiutil), "attach", record->package_path}, options);
  LOG(INFO) << "[auto_updater] run command end:" << command;
  sink.OnInstallProgress(20);

  const std::string mount_path = platform::ParseAttachMountPath(attach.output);
  LOG(INFO) << "[auto_updater] dmg mount path: " << mount_path;
  if (!attach.succeeded()) {
    LOG(ERROR) << "[auto_updater] failed to get contents of dmg mount path: hdiutil attach "
               << (attach.spawn_error != 0
                       ? "could not be started"
                       : "exited with status " + std::to_string(attach.exit_status));
    return {UpdaterError::kInstallMountPath, "", ""};
  }
  record->mount_path = mount_path;
  ReachedInstallPoint();

  std::vector<std::string> names;
  if (platform::FileError error = files_.ContentsOfDirectory(mount_path, &names); !error.ok()) {
    LOG(ERROR) << "[auto_updater] failed to get contents of dmg mount path: " << error.reason;
    return {UpdaterError::kInstallMountPath, "", ""};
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
    return {UpdaterError::kInstallAppNotFound, "", ""};
  }

  LOG(INFO) << "[auto_updater] app file name: " << app_name;
  const std::string source = mount_path + "/" + app_name;
  const std::string target = platform::ApplicationsDir() + "/" + app_name;
  LOG(INFO) << "[auto_updater] app path: " << source;
  LOG(INFO) << "[auto_updater] install path: " << target;
  // Replacing a running application would pull its files from under it; the host shows
  // the error with Retry once the user quit it.
  if (!platform::ProcessesRunningFrom(target).empty()) {
    LOG(ERROR) << "[auto_updater] the application is running: " << target;
    return {UpdaterError::kInstallAppRunning, "", target};
  }
  sink.OnInstallProgress(60);

  const PlainBundleOperations plain(files_);
  RemoveInstallLeftovers(target, plain);
  const HiddenNames hidden(target);
  record->target = target;
  record->staging = hidden.Staging(record->pid);
  record->aside = hidden.Aside(record->pid);

  sink.OnInstallProgress(80);
  // Plain file operations first; a folder that refuses them gets the same steps with
  // administrator rights.
  PlaceOutcome placed =
      PlaceBundle(journal, record, plain, [&] { return plain.Copy(source, record->staging); });
  if (placed.result != PlaceResult::kPlaced &&
      placed.error.code == platform::kFileWriteNoPermissionError) {
    LOG(ERROR) << "[auto_updater] copy app file to application failed: " << placed.error.reason;
    const AdministratorBundleOperations administrator;
    placed = PlaceBundle(journal, record, administrator,
                         [&] { return administrator.Copy(source, record->staging); });
  }
  switch (placed.result) {
    case PlaceResult::kPlaced:
      break;
    case PlaceResult::kBuildFailed:
      LOG(ERROR) << "[auto_updater] copy app file to application failed: " << placed.error.reason;
      return {UpdaterError::kInstallCopyApp, "", ""};
    case PlaceResult::kSwapFailed:
      LOG(ERROR) << "[auto_updater] delete exist app file failed: " << placed.error.reason;
      return {UpdaterError::kInstallDeleteOldApp, "", ""};
  }

  RemoveQuarantine(target);
  return {std::nullopt, target, ""};
}

void DiskImageInstaller::AttachAndOpen(const std::string& package_path) const {
  platform::RunProcess({platform::ResolveTool(kHdiutil), "attach", package_path, "-autoopen"});
  LOG(ERROR) << "[auto_updater] run command end:" << AttachCommandText(package_path, "-autoopen");
}

}  // namespace app_shell
