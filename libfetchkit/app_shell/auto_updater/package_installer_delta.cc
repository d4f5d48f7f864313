/*
 * Installs a delta update by building the new bundle beside the installed one and swapping it in.
 * Install checks the target name, refuses while the application runs, and finishes any interrupted
 * installation recorded in the delta folder's journal. Then, under InstallLock, it clears
 * leftovers and fills an InstallRecord with hidden staging and aside names. It hands PlaceBundle a
 * build step that applies the delta into staging. The result is installed, not applied (the caller
 * falls back to the full package) or failed with an error report.
 */
#include "app_shell/auto_updater/package_installer_delta.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "app_shell/auto_updater/bundle_swap.h"
#include "app_shell/auto_updater/install_preflight.h"
#include "app_shell/auto_updater/install_recovery.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "app_shell/delta/delta_apply.h"
#include "platform/file_manager.h"
#include "platform/paths.h"
#include "runtime/file_path.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

DeltaInstallOutcome NotApplied(std::string reason) {
  return {DeltaInstallOutcome::Result::kNotApplied, std::move(reason)};
}

}  // namespace

DeltaInstallOutcome DeltaPackageInstaller::Install(const std::string& delta_path,
                                                   const std::string& install_dir,
                                                   InstallSink& sink,
                                                   const std::atomic<bool>* cancel) const {
  // Only a single name is joined onto the applications folder; anything else falls back to the
  // full package.
  if (!IsSingleName(install_dir)) {
    return NotApplied("the answer names no installed bundle to patch");
  }
  const std::string target = platform::ApplicationsDir() + "/" + install_dir;
  // The full package could not replace a running application either.
  if (std::optional<std::string> refused = RefuseWhileRunning(target, sink)) {
    return {DeltaInstallOutcome::Result::kFailed, std::move(*refused)};
  }
  const std::string cache_folder = runtime::FilePath(delta_path).DirName().value();
  const PlainBundleOperations operations(files_);
  // Runs before the lock below is taken, because RecoverInterruptedInstall takes InstallLock
  // itself and a std::mutex cannot be locked twice by one thread.
  RecoverInterruptedInstall(cache_folder, operations);

  std::lock_guard<std::mutex> lock(InstallLock());
  // May put back a previous bundle left beside the target, so the directory check below sees it.
  RemoveInstallLeftovers(target, operations);
  if (!files_.IsDirectory(target)) return NotApplied("no installed bundle at " + target);

  const InstallJournal journal(cache_folder);
  const HiddenNames hidden(target);
  InstallRecord record;
  // The pid goes into the hidden names, so recovery can tell a dead run's folders from a live
  // one's.
  record.pid = ::getpid();
  record.package_path = delta_path;
  record.target = target;
  record.aside = hidden.Aside(record.pid);
  record.staging = hidden.Staging(record.pid);

  sink.OnInstallProgress(20);
  std::string failure;
  // Keeps the reason in `failure`, so a failed build becomes kNotApplied with that text instead of
  // an error report.
  const auto build = [&]() -> platform::FileError {
    const delta::ApplyResult applied =
        delta::ApplyDelta(delta_path, target, record.staging, cancel);
    if (applied.ok) return {};
    failure = applied.reason.empty() ? "the delta could not be applied" : applied.reason;
    return {platform::kFileWriteUnknownError, 0, failure};
  };
  const PlaceOutcome placed = PlaceBundle(journal, &record, operations, build);
  // Kept while the old bundle hangs on a hidden name, so a later run puts it back.
  if (IsTargetSettled(record)) journal.Remove();

  switch (placed.result) {
    case PlaceResult::kPlaced:
      // As a disk image's installation ends: the host may start what was installed.
      sink.OnInstallProgress(100);
      SetInstalledAppPath(target);
      sink.OnInstallEnd(true, 0, "");
      sink.OnInstallFinish(target);
      return {DeltaInstallOutcome::Result::kInstalled, std::string()};
    case PlaceResult::kBuildFailed:
      return NotApplied(failure);
    case PlaceResult::kSwapFailed:
      LOG(ERROR) << "[auto_updater] cannot put the app in place: " << placed.error.reason;
      sink.OnInstallError(ToCode(UpdaterError::kInstallStep), "moveItemAtPath zipfrom to app fail");
      return {DeltaInstallOutcome::Result::kFailed, placed.error.reason};
  }
  // Reached only for a result outside the three listed cases.
  return {DeltaInstallOutcome::Result::kFailed, std::string()};
}

}  // namespace app_shell
