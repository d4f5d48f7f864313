// Installation of a zip package: extract beside the installed application under a hidden
// name, then put the extracted bundle in place over it in one step (bundle_swap.h).
#pragma once

#include <string>
#include <vector>

#include "app_shell/auto_updater/auto_updater_mac.h"

namespace platform {
class FileManager;
}

namespace app_shell {

// Lists `folder` recursively as relative names below `prefix`, leaving out ".DS_Store";
// an "app", "framework" or "bundle" folder counts as one entry and is not entered.
// Returns the number of entries in `list`.
size_t ListPackageContents(const platform::FileManager& files, const std::string& folder,
                           const std::string& prefix, std::vector<std::string>* list);

// Works synchronously on the calling thread. Holds a reference to the file manager
// only.
class ZipPackageInstaller {
 public:
  explicit ZipPackageInstaller(const platform::FileManager& files) : files_(files) {}

  // Installs the package's one application bundle as ApplicationsDir()/install_dir.
  // Success reports OnInstallEnd (true); a failure reports OnInstallError (16, the
  // step's text) and leaves the installed application as it was. The extraction folder
  // is removed either way. First finishes or undoes an installation a kill interrupted;
  // the install journal lives in the package's folder.
  void Install(const std::string& package_path, const std::string& install_dir,
               InstallSink& sink) const;

 private:
  const platform::FileManager& files_;
};

}  // namespace app_shell
