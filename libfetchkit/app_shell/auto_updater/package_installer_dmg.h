// Installation of a disk-image package: attach, put the application bundle into the
// applications folder, eject.
#pragma once

#include <string>

#include "app_shell/auto_updater/auto_updater_mac.h"
#include "app_shell/auto_updater/install_journal.h"

namespace platform {
class FileManager;
}

namespace app_shell {

// Works synchronously on the calling thread (the installer runs it on a utility-queue
// worker). Holds a reference to the file manager only; one object may run several
// installations, also from several threads: they take turns (InstallLock).
class DiskImageInstaller {
 public:
  explicit DiskImageInstaller(const platform::FileManager& files) : files_(files) {}

  // Attaches the image, puts the image's application in the applications folder (over
  // the one of the same name, see bundle_swap.h), removes its quarantine attribute and
  // ejects the image, then reports: progress 20, 60, 80 and 100, OnInstallEnd and
  // OnInstallFinish; a failure reports OnInstallError and OnInstallEnd with code 22 to
  // 25. First finishes or undoes an installation a kill interrupted (install_recovery.h).
  // The install journal lives in the package's folder.
  void InstallSilently(const std::string& package_path, InstallSink& sink) const;

  // Attaches the image and opens it for the user; nothing is installed.
  void AttachAndOpen(const std::string& package_path) const;

 private:
  struct Outcome;

  // Everything up to the eject. Sets record->mount_path once the image is attached.
  Outcome AttachAndPlace(const InstallJournal& journal, InstallRecord* record,
                         InstallSink& sink) const;

  const platform::FileManager& files_;
};

}  // namespace app_shell
