// Finishing or undoing an installation that a kill, a crash or a power cut interrupted,
// and removing what such runs left behind.
#pragma once

#include <mutex>
#include <string>

#include "app_shell/auto_updater/bundle_swap.h"

namespace app_shell {

// Held by every installation for its file work and by recovery, so one process never
// recovers an installation it is running itself.
std::mutex& InstallLock();

// Reads the install journal in `cache_folder`. When it records an installation of a
// process that no longer runs (or of this one, found under InstallLock): detaches the
// image it attached, leaves one complete bundle at its target (the new one when it was
// complete and the old one is gone, else the old one, or nothing on a first install),
// removes every hidden folder of the installer's naming beside the target and, once
// nothing is left, the journal. Idempotent, and safe to interrupt: a later call carries
// on. Takes InstallLock. `operations` changes the applications folder.
void RecoverInterruptedInstall(const std::string& cache_folder, const BundleOperations& operations);

// Same, with plain file operations only (nothing asks the user): for the engine's start.
void RecoverInterruptedInstall(const std::string& cache_folder);

// The same as RecoverInterruptedInstall for the journal's record, when the caller holds
// InstallLock and knows the record is not a live run's.
bool RecoverRecord(const InstallRecord& record, const BundleOperations& operations);

// Removes the hidden folders of the installer's naming beside `target` whose process is
// gone (earlier releases' names too), renaming each to a removal name first. When
// nothing is at `target` but an earlier release left the complete previous bundle
// beside it, puts that back first. True when nothing of the kind is left. The caller
// holds InstallLock.
bool RemoveInstallLeftovers(const std::string& target, const BundleOperations& operations);

}  // namespace app_shell
