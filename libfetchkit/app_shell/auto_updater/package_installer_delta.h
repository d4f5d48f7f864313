// Installation from a delta: the new bundle is built beside the installed one from the
// installed bundle's files and the delta's patches and new contents (every file checked
// against the delta's manifest), then put in place as any package's bundle is
// (bundle_swap.h), journalled the same way.
#pragma once

#include <atomic>
#include <string>

#include "app_shell/auto_updater/auto_updater_mac.h"

namespace platform {
class FileManager;
}

namespace app_shell {

struct DeltaInstallOutcome {
  enum class Result {
    kInstalled,   // The new bundle is in place; OnInstallEnd(true) and OnInstallFinish were
                  // reported, and it is the app LaunchInstalledApp starts.
    kNotApplied,  // The delta did not fit the installed bundle; nothing changed and nothing
                  // was reported: the caller installs the full package instead.
    kFailed,      // OnInstallError was reported (the application runs, the swap failed);
                  // the installed application is as it was.
  };
  Result result = Result::kFailed;
  std::string reason;  // kNotApplied: why, for the fallback's log line.
};

// Works synchronously on the calling thread. Holds a reference to the file manager only.
class DeltaPackageInstaller {
 public:
  explicit DeltaPackageInstaller(const platform::FileManager& files) : files_(files) {}

  // Updates ApplicationsDir()/install_dir with `delta_path`. First finishes or undoes an
  // installation a kill interrupted; the install journal lives in the delta's folder.
  // `cancel` (may be null) stops the build between files.
  DeltaInstallOutcome Install(const std::string& delta_path, const std::string& install_dir,
                              InstallSink& sink, const std::atomic<bool>* cancel = nullptr) const;

 private:
  const platform::FileManager& files_;
};

}  // namespace app_shell
