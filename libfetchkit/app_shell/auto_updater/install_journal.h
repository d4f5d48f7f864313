// The install journal: a small record in the cache folder of the installation under
// way, so the next run can finish or undo one that a kill or a power cut interrupted.
//
// The installer writes the record before each step it starts and removes it once the
// installation is over. Each write replaces the file in one step (written beside it,
// flushed, renamed over it, folder flushed), so a reader finds either the previous
// record or the new one, never a mixture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/atomic_rename.h"

namespace app_shell {

// The steps of an installation, in the order they run.
enum class InstallStep {
  kAttach,     // Attaching the disk image `package_path`.
  kStage,      // Building the new bundle at `staging`.
  kSwap,       // Putting the complete `staging` (identity `new_bundle`) at `target`.
  kRemoveOld,  // The new bundle is at `target`; removing the old one.
  kDetach,     // Detaching the image at `mount_path`.
};

const char* InstallStepName(InstallStep step);

struct InstallRecord {
  int64_t pid = 0;  // The installing process.
  InstallStep step = InstallStep::kAttach;
  std::string package_path;  // The image or archive being installed.
  int64_t attach_pid = 0;    // The attaching tool, while it may still run.
  std::string mount_path;    // Where the image is attached; empty when it is not.
  std::string target;        // The bundle's visible path; empty until known.
  std::string staging;       // Where the new bundle is built.
  std::string aside;         // The old bundle's name while it is moved aside.
  // The entries the old and the new bundle are, so a later run can tell which one a
  // name holds after the swap. Unset: no old bundle / the new one is not complete.
  std::optional<platform::FileIdentity> old_bundle;
  std::optional<platform::FileIdentity> new_bundle;
};

// One journal file in a folder. Holds the path only; methods may be called from any
// thread, but one installation writes it at a time.
class InstallJournal {
 public:
  explicit InstallJournal(const std::string& folder);

  const std::string& path() const { return path_; }

  // Replaces the record in one step. False (logged) when it cannot be written.
  // `durable`: flushed to the disk first. A fact that a power cut makes moot anyway (the
  // id of a running process) skips the flush, so the record is there within moments.
  bool Write(const InstallRecord& record, bool durable = true) const;
  // nullopt when there is no record or it cannot be read as one.
  std::optional<InstallRecord> Read() const;
  // True when no record is left.
  bool Remove() const;

 private:
  std::string folder_;
  std::string path_;
};

// Marks a point of an installation between two changes of the file system. Test builds
// end the process there with SIGKILL when FETCHKIT_INSTALL_KILL_AT names its ordinal
// (1 for the first point the process reaches); otherwise it only counts.
void ReachedInstallPoint();
// The number of points this process has reached.
int InstallPointsReached();

}  // namespace app_shell
