/*
 * Puts a newly built application bundle at its target path so that the name only ever holds a
 * whole bundle, journaling each step before it is taken. Leftover copies use hidden sibling names
 * from HiddenNames, which carry the owning process id, and OwnerOf also recognises those names
 * after the file manager renames them for removal. Disk changes go through a BundleOperations:
 * plain file-manager calls, optionally retrying a refused removal with administrator rights, or
 * administrator-rights calls throughout. PlaceBundle journals kStage, builds, journals kSwap,
 * swaps, then journals kRemoveOld and discards the old copy.
 */
#include "app_shell/auto_updater/bundle_swap.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "app_shell/auto_updater/package_installer_elevation.h"
#include "platform/atomic_rename.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

constexpr char kOurMark[] = ".fk-";
constexpr const char* kKinds[] = {"staging", "unzip", "previous", "removing"};
// The file manager renames a folder it removes to ".<name>.removing-<pid>-<n>" first.
constexpr char kRemovalMark[] = ".removing-";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "<digits>" or "<digits>-<digits>" making up all of `text`: the first number.
std::optional<int64_t> LeadingPid(const std::string& text, bool allow_counter) {
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // More than ten digits is refused, which keeps the value within int64_t for strtoll; with
  // allow_counter, "123-4" gives 123, while "123-", "-4" and "12a" give nothing.
  if (i == 0 || i > 10) return std::nullopt;
  if (i != text.size()) {
    if (!allow_counter || text[i] != '-' || i + 1 == text.size()) return std::nullopt;
    for (size_t j = i + 1; j < text.size(); ++j) {
      if (text[j] < '0' || text[j] > '9') return std::nullopt;
    }
  }
  return std::strtoll(text.substr(0, i).c_str(), nullptr, 10);
}

platform::FileError Refused(const std::string& what) {
  // The administrator calls report only success or failure, so EPERM is returned along with the
  // operation's name.
  return {platform::kFileWriteUnknownError, EPERM, what + " with administrator privileges failed"};
}

}  // namespace

HiddenNames::HiddenNames(std::string target) : target_(std::move(target)) {
  // "/Applications/Name.app" gives folder "/Applications" and name "Name.app"; a bare "Name.app"
  // gets folder ".".
  const size_t slash = target_.rfind('/');
  folder_ = slash == std::string::npos ? "." : target_.substr(0, slash);
  name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
}

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string HiddenNames::Make(const char* kind, int64_t pid) const {
  // For target /Applications/Name.app, kind "staging" and pid 42 this gives
  // "/Applications/.Name.app.fk-staging-42".
  return folder_ + "/." + name_ + kOurMark + kind + "-" + std::to_string(pid);
}

std::string HiddenNames::Removing(int64_t pid) const {
  // The counter is shared by the whole process, so each call gives a new name:
  // ".Name.app.fk-removing-42-0", then "-1".
  static std::atomic<unsigned> counter{0};
  return Make("removing", pid) + "-" + std::to_string(counter.fetch_add(1));
}

std::optional<int64_t> HiddenNames::OwnerOf(const std::string& entry) const {
  const std::string base = "." + name_;
  // A name of ours that the file manager renamed on its way to removal.
  if (StartsWith(entry, "." + base)) {
    // The removal rename adds a second leading dot: for "..Name.app.fk-staging-42.removing-7-3"
    // the inner ".Name.app.fk-staging-42" must itself be ours, and 7, the pid in the removal mark,
    // is returned.
    const size_t mark = entry.rfind(kRemovalMark);
    if (mark == std::string::npos) return std::nullopt;
    if (!OwnerOf(entry.substr(1, mark - 1))) return std::nullopt;
    return LeadingPid(entry.substr(mark + sizeof(kRemovalMark) - 1), /*allow_counter=*/true);
  }
  if (!StartsWith(entry, base)) return std::nullopt;
  const std::string rest = entry.substr(base.size());
  // These names carry no pid, so 0 is returned as their owner.
  if (rest == ".installing" || rest == ".previous") return 0;  // Earlier releases.
  if (!StartsWith(rest, kOurMark)) return std::nullopt;
  for (const char* kind : kKinds) {
    const std::string prefix = std::string(kOurMark) + kind + "-";
    if (StartsWith(rest, prefix)) {
      // Only removing names may carry the trailing counter that Removing appends.
      return LeadingPid(rest.substr(prefix.size()), std::string(kind) == "removing");
    }
  }
  return std::nullopt;
}

bool HiddenNames::IsPrevious(const std::string& entry) const {
  const std::string base = "." + name_;
  return entry == base + ".previous" || StartsWith(entry, base + kOurMark + "previous-");
}

platform::FileError PlainBundleOperations::Copy(const std::string& source,
                                                const std::string& to) const {
  return files_.CopyItem(source, to);
}

platform::FileError PlainBundleOperations::Exchange(const std::string& a,
                                                    const std::string& b) const {
  return files_.ExchangeItems(a, b);
}

platform::FileError PlainBundleOperations::Rename(const std::string& from,
                                                  const std::string& to) const {
  return files_.RenameItem(from, to);
}

platform::FileError PlainBundleOperations::Remove(const std::string& path) const {
  // A removal refused for lack of permission is retried with administrator rights only when
  // elevate_removal_ is set; if that retry also fails, the first error is returned.
  platform::FileError error = files_.RemoveItem(path);
  if (elevate_removal_ && error.code == platform::kFileWriteNoPermissionError &&
      RemoveWithAdministratorRights(path)) {
    return {};
  }
  return error;
}

platform::FileError AdministratorBundleOperations::Copy(const std::string& source,
                                                        const std::string& to) const {
  return CopyWithAdministratorRights(source, to) ? platform::FileError{} : Refused("copy");
}

platform::FileError AdministratorBundleOperations::Exchange(const std::string& a,
                                                            const std::string& b) const {
  // A file system that cannot swap gets EINVAL rather than the refusal error, so it can be told
  // apart from a denied request.
  switch (ExchangeWithAdministratorRights(a, b)) {
    case ElevatedResult::kDone:
      return {};
    case ElevatedResult::kCannotSwap:
      return {platform::kFileWriteUnknownError, EINVAL, "the file system cannot swap " + a};
    case ElevatedResult::kFailed:
      break;
  }
  return Refused("swap");
}

platform::FileError AdministratorBundleOperations::Rename(const std::string& from,
                                                          const std::string& to) const {
  return RenameWithAdministratorRights(from, to) ? platform::FileError{} : Refused("rename");
}

platform::FileError AdministratorBundleOperations::Remove(const std::string& path) const {
  return RemoveWithAdministratorRights(path) ? platform::FileError{} : Refused("delete");
}

bool IsTargetSettled(const InstallRecord& record) {
  // With no old bundle there is nothing to check; otherwise something must exist at the target
  // path.
  return !record.old_bundle || platform::IdentityOf(record.target).has_value();
}

PlaceOutcome PlaceBundle(const InstallJournal& journal, InstallRecord* record,
                         const BundleOperations& operations,
                         const std::function<platform::FileError()>& build) {
  const HiddenNames names(record->target);
  // Read before anything changes; it is absent when nothing is installed, and that later selects a
  // single rename over a swap.
  record->old_bundle = platform::IdentityOf(record->target);
  record->new_bundle.reset();
  record->step = InstallStep::kStage;
  // Journaled before build runs, so a kill during the build leaves a record that names the staging
  // folder.
  journal.Write(*record);
  ReachedInstallPoint();

  if (platform::FileError error = build(); !error.ok()) {
    // A partial build is removed only if something exists at the staging path.
    if (platform::IdentityOf(record->staging)) operations.Remove(record->staging);
    return {PlaceResult::kBuildFailed, error};
  }
  ReachedInstallPoint();

  // Only a bundle recorded as complete may ever be put in place by a later run.
  record->new_bundle = platform::IdentityOf(record->staging);
  record->step = InstallStep::kSwap;
  journal.Write(*record);
  ReachedInstallPoint();

  std::string old_location;
  if (record->old_bundle) {
    // Exchange swaps the two names in one step, after which the old bundle sits at the staging
    // path.
    platform::FileError error = operations.Exchange(record->staging, record->target);
    if (error.ok()) {
      old_location = record->staging;
    } else if (platform::IsExchangeUnsupported(error)) {
      // Two renames: the moment between them is covered by the journal, which names
      // both folders.
      if (error = operations.Rename(record->target, record->aside); error.ok()) {
        ReachedInstallPoint();
        // If this second rename fails, the old bundle is moved back from aside; error keeps this
        // rename's failure, and a failed move back is only logged.
        error = operations.Rename(record->staging, record->target);
        if (error.ok()) {
          old_location = record->aside;
        } else if (!operations.Rename(record->aside, record->target).ok()) {
          LOG(ERROR) << "[auto_updater] the previous app stays at " << record->aside;
        }
      }
    }
    if (!error.ok()) {
      // On any swap failure the staging path, which holds the new bundle, is removed; the target
      // keeps the old bundle unless the move back above failed.
      operations.Remove(record->staging);
      return {PlaceResult::kSwapFailed, error};
    }
  } else if (platform::FileError error = operations.Rename(record->staging, record->target);
             !error.ok()) {
    operations.Remove(record->staging);
    return {PlaceResult::kSwapFailed, error};
  }
  ReachedInstallPoint();

  if (!old_location.empty()) {
    // Journaled before the old copy is touched, so a later run knows that only its removal is
    // left.
    record->step = InstallStep::kRemoveOld;
    journal.Write(*record);
    ReachedInstallPoint();
    // Renamed first, so a removal cut short leaves a name that can only be removed.
    const std::string removing = names.Removing(record->pid);
    // If this rename fails, the copy stays at old_location; if the removal fails, it stays under
    // the removing name. Either way kPlaced is returned.
    platform::FileError error = operations.Rename(old_location, removing);
    if (error.ok()) {
      ReachedInstallPoint();
      error = operations.Remove(removing);
    }
    if (!error.ok()) {
      // The new version is in place; only the old copy is left over, for a later run.
      LOG(ERROR) << "[auto_updater] delete exist app file failed: " << error.reason;
    } else {
      LOG(INFO) << "[auto_updater] delete exist app file finish!";
    }
    ReachedInstallPoint();
  }
  return {PlaceResult::kPlaced, {}};
}

}  // namespace app_shell
