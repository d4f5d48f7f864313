// Installation of a verified package into the applications folder, and the launch of
// what was installed.
//
// A disk-image package is attached, its application bundle put into the applications
// folder (with administrator rights when plain file operations are refused), its
// quarantine attribute removed and the image ejected; that work runs on the utility
// dispatch queue. A zip package is extracted beside the installed application and put in
// place on the caller's thread. Either way the application's name only ever holds a
// complete bundle (bundle_swap.h), and a journal in the package's folder lets the next
// run finish or undo an installation a kill interrupted (install_recovery.h).
//
// The caller reports the beginning of the installation itself; every later outcome
// goes to an InstallSink.
#pragma once

#include <memory>
#include <string>

namespace platform {
class DispatchQueue;
class FileManager;
}  // namespace platform

namespace app_shell {

struct InstallRequest {
  // The downloaded and verified package file.
  std::string package_path;
  // The package's URL; the (at most) three characters after its last "." name the
  // package type ("dmg" or "zip").
  std::string url;
  // Zip packages: the bundle's name in the applications folder, e.g. "Name.app".
  std::string install_dir;
  // Disk images: install without asking. When clear, the image is only attached and
  // opened for the user.
  bool silent_install = false;
};

// Receives an installation's outcome, on the thread that does the work: the caller's
// for zip packages and refusals, a utility-queue worker for disk images. Must be
// thread-safe; it is kept alive by the installation until the work is done.
class InstallSink {
 public:
  virtual ~InstallSink() = default;

  virtual void OnInstallProgress(int percent) = 0;
  // A failure for the host: a code of UpdaterError and its text, or for kInstallStep the
  // failing step's text.
  virtual void OnInstallError(int code, const std::string& message) = 0;
  // The end of the installation stage, for stage reporting.
  virtual void OnInstallEnd(bool success, int code, const std::string& message) = 0;
  // A disk-image installation put the application at `installed_path`.
  virtual void OnInstallFinish(const std::string& installed_path) = 0;
};

// Installs packages. Holds references only; the file manager and the queue must
// outlive every installation started through it. Thread-safe.
class PackageInstaller {
 public:
  // The real file system and the process-wide utility queue.
  PackageInstaller();
  PackageInstaller(const platform::FileManager& files, platform::DispatchQueue& queue);

  void Install(const InstallRequest& request, std::shared_ptr<InstallSink> sink) const;

 private:
  const platform::FileManager& files_;
  platform::DispatchQueue& queue_;
};

// PackageInstaller().Install(request, sink).
void Install(const InstallRequest& request, std::shared_ptr<InstallSink> sink);

// Starts the application the last successful disk-image installation put in place.
// False when there is none or it cannot be started.
bool LaunchInstalledApp();

// The path of the application the last successful disk-image installation put in
// place; empty before. Thread-safe.
std::string GetInstalledAppPath();
void SetInstalledAppPath(const std::string& path);

}  // namespace app_shell
