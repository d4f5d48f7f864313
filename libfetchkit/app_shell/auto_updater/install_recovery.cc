#include "app_shell/auto_updater/install_recovery.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/atomic_rename.h"
#include "platform/disk_images.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/subprocess.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

constexpr char kHdiutil[] = "/usr/bin/hdiutil";
constexpr int kAttachWaitMs = 60 * 1000;

bool Exists(const std::string& path) { return platform::IdentityOf(path).has_value(); }

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Whether a run recorded under `pid` may still be at work: another process that lives.
bool IsLiveRun(int64_t pid) {
  return pid != 0 && pid != ::getpid() && platform::IsProcessAlive(pid);
}

void Eject(const std::string& mount_path) {
  if (platform::EjectVolume(mount_path)) {
    LOG(INFO) << "detach dmg success, path: " << mount_path;
  } else {
    LOG(ERROR) << "detach dmg failed, path: " << mount_path;
  }
}

// Detaches every attachment of the interrupted run's image; the attach may have
// happened just before the kill, with no mount path recorded yet. True when none is
// left.
bool DetachImage(const InstallRecord& record) {
  if (record.package_path.empty()) return true;
  // An attach the killed run started may still be extracting; its image is only listed,
  // and detached whole, once it is done. The tool is known by its id when the run lived
  // to record it, else by its arguments.
  const auto attach_running = [&] {
    if (IsLiveRun(record.attach_pid)) return true;
    for (int64_t pid : platform::ProcessesWithArguments({"attach", record.package_path})) {
      if (IsLiveRun(pid)) return true;
    }
    return false;
  };
  for (int waited_ms = 0; waited_ms < kAttachWaitMs && attach_running(); waited_ms += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string image = RealPath(record.package_path);
  const auto attached_here = [&]() {
    platform::ProcessOptions options;
    options.capture_output = true;
    const platform::ProcessResult info =
        platform::RunProcess({platform::ResolveTool(kHdiutil), "info"}, options);
    std::vector<std::string> mounts;
    if (!info.succeeded()) return mounts;
    for (const platform::ImageInfoBlock& block : platform::ParseInfoOutput(info.output)) {
      if (block.image_path != image) continue;
      mounts.insert(mounts.end(), block.mount_paths.begin(), block.mount_paths.end());
    }
    return mounts;
  };
  for (const std::string& mount : attached_here()) Eject(mount);
  return attached_here().empty();
}

}  // namespace

std::mutex& InstallLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

bool RemoveInstallLeftovers(const std::string& target, const BundleOperations& operations) {
  const HiddenNames names(target);
  std::vector<std::string> entries;
  if (!platform::FileManager::Default().ContentsOfDirectory(names.folder(), &entries).ok()) {
    return false;
  }
  if (!Exists(target)) {
    // A previous bundle is only ever complete under its hidden name (its removal renames
    // it first), so with nothing at the target it is the one to put back.
    for (const std::string& entry : entries) {
      const std::optional<int64_t> owner = names.OwnerOf(entry);
      if (!owner || IsLiveRun(*owner) || !names.IsPrevious(entry)) continue;
      if (operations.Rename(names.folder() + "/" + entry, target).ok()) {
        LOG(INFO) << "[auto_updater] put the previous app back at " << target;
        break;
      }
    }
  }
  bool all_removed = true;
  for (const std::string& entry : entries) {
    const std::optional<int64_t> owner = names.OwnerOf(entry);
    if (!owner || IsLiveRun(*owner)) continue;
    const std::string path = names.folder() + "/" + entry;
    if (!Exists(path)) continue;  // The previous bundle just put back, or gone meanwhile.
    // Renamed first, so a removal cut short leaves a name no run would restore.
    std::string doomed = names.Removing(::getpid());
    if (!operations.Rename(path, doomed).ok()) doomed = path;
    if (platform::FileError error = operations.Remove(doomed); !error.ok()) {
      LOG(ERROR) << "[auto_updater] cannot remove the leftover " << path << ": " << error.reason;
      all_removed = false;
    } else {
      LOG(INFO) << "[auto_updater] removed the leftover " << path;
    }
  }
  return all_removed;
}

bool RecoverRecord(const InstallRecord& record, const BundleOperations& operations) {
  LOG(INFO) << "[auto_updater] recovering an installation interrupted at step "
            << InstallStepName(record.step) << ": " << record.target;
  bool settled = DetachImage(record);
  if (!record.target.empty()) {
    if (!Exists(record.target)) {
      // Only a bundle the journal recorded as complete is put in place, never a name
      // that was on its way to removal.
      std::string complete;
      if (record.new_bundle && platform::IdentityOf(record.staging) == record.new_bundle) {
        complete = record.staging;
      } else if (record.old_bundle && platform::IdentityOf(record.aside) == record.old_bundle) {
        complete = record.aside;
      }
      if (!complete.empty()) {
        if (platform::FileError error = operations.Rename(complete, record.target); !error.ok()) {
          LOG(ERROR) << "[auto_updater] cannot put " << complete << " back: " << error.reason;
          return false;
        }
      }
    }
    settled = RemoveInstallLeftovers(record.target, operations) && settled;
  }
  return settled;
}

void RecoverInterruptedInstall(const std::string& cache_folder,
                               const BundleOperations& operations) {
  std::lock_guard<std::mutex> lock(InstallLock());
  const InstallJournal journal(cache_folder);
  if (!Exists(journal.path())) return;
  const std::optional<InstallRecord> record = journal.Read();
  if (record && IsLiveRun(record->pid)) return;
  // A record that cannot be read is no guide to anything: the renames that write it
  // never leave half a record, so it is not ours to act on.
  if (!record || RecoverRecord(*record, operations)) journal.Remove();
}

void RecoverInterruptedInstall(const std::string& cache_folder) {
  RecoverInterruptedInstall(cache_folder, PlainBundleOperations(platform::FileManager::Default(),
                                                                /*elevate_removal=*/false));
}

}  // namespace app_shell
