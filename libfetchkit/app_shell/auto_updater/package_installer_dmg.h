// Installation of a disk-image package: attach, copy the application bundle into the
// applications folder, eject.
#pragma once

#include <memory>
#include <string>

#include "app_shell/auto_updater/auto_updater_mac.h"

namespace platform {
class FileManager;
}

namespace app_shell {

// Works synchronously on the calling thread (the installer runs it on a utility-queue
// worker). Holds a reference to the file manager only; one object may run several
// installations, also concurrently.
class DiskImageInstaller {
 public:
  explicit DiskImageInstaller(const platform::FileManager& files) : files_(files) {}

  // Attaches the image, replaces the application of the same name in the applications
  // folder with the image's, removes its quarantine attribute and ejects the image.
  // Reports progress 20, 60, 80 and 100, then OnInstallEnd and OnInstallFinish; a
  // failure reports OnInstallError and OnInstallEnd with code 22 to 25.
  void InstallSilently(const std::string& package_path, InstallSink& sink) const;

  // Attaches the image and opens it for the user; nothing is installed.
  void AttachAndOpen(const std::string& package_path) const;

 private:
  const platform::FileManager& files_;
};

}  // namespace app_shell
