// Installation of a disk-image package: attach, copy the application bundle into the
// applications folder, eject.
#pragma once

#include <memory>
#include <optional>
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
  // folder with the image's, removes its quarantine attribute and ejects the image. An
  // existing application is replaced only after a complete copy of the new one was made
  // beside it, so a failed copy leaves it untouched.
  // Reports progress 20, 60, 80 and 100, then OnInstallEnd and OnInstallFinish; a
  // failure reports OnInstallError and OnInstallEnd with code 22 to 25.
  void InstallSilently(const std::string& package_path, InstallSink& sink) const;

  // Attaches the image and opens it for the user; nothing is installed.
  void AttachAndOpen(const std::string& package_path) const;

 private:
  enum class ReplaceOutcome { kReplaced, kFailed };

  // Copies `source` beside the existing `target`, then swaps the two. Nothing when the
  // folder refuses plain changes (the caller then goes the administrator way); kFailed
  // after reporting the failure.
  std::optional<ReplaceOutcome> ReplaceWithStagedCopy(const std::string& source,
                                                      const std::string& target,
                                                      InstallSink& sink) const;
  // Removes `target` if present and copies `source` there, each step falling back to
  // administrator rights when refused. False after reporting the failure.
  bool ReplaceInPlace(const std::string& source, const std::string& target,
                      const std::string& applications, InstallSink& sink) const;

  const platform::FileManager& files_;
};

}  // namespace app_shell
