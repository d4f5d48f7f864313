/*
 * Installs a zip update package as one application bundle in the applications folder. Install
 * checks the install name, stops while the target runs, and finishes or undoes an install a kill
 * interrupted, using the journal in the package's folder. Then, under the shared install lock, it
 * extracts the package into a hidden folder beside the target. A lambda hands PlaceBundle the path
 * of the one bundle found by ListPackageContents. The extraction is removed afterwards, and
 * PlaceBundle's result picks the single report made to the sink.
 */
#include "app_shell/auto_updater/package_installer_zip.h"

#include <strings.h>
#include <unistd.h>

#include <mutex>

#include "app_shell/auto_updater/bundle_swap.h"
#include "app_shell/auto_updater/install_preflight.h"
#include "app_shell/auto_updater/install_recovery.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "platform/file_manager.h"
#include "platform/paths.h"
#include "runtime/file_path.h"
#include "runtime/logging.h"
#include "runtime/zip_reader.h"

namespace app_shell {
namespace {

// Text after the last dot of the last path component, or empty: "dir/Foo.app" gives "app",
// "A.app/x" gives "" because the dot lies before the slash, and ".DS_Store" gives "DS_Store".
std::string Extension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot + 1);
}

void Fail(InstallSink& sink, const std::string& text) {
  LOG(ERROR) << "[auto_updater] " << text;
  sink.OnInstallError(ToCode(UpdaterError::kInstallStep), text);
}

// Makes `path` an empty folder.
bool MakeFreshFolder(const platform::FileManager& files, const std::string& path) {
  // Whatever already sits at `path` is removed first, so files from an earlier extraction cannot
  // mix into this one; a failed removal stops here.
  if (files.Exists(path) && !files.RemoveItem(path).ok()) return false;
  return files.CreateDirectory(path).ok();
}

}  // namespace

// Walks depth first, so a folder's entry always comes before its children's. The count is the size
// of the whole `list`, which includes entries it held before the call.
size_t ListPackageContents(const platform::FileManager& files, const std::string& folder,
                           const std::string& prefix, std::vector<std::string>* list) {
  std::vector<std::string> names;
  files.ContentsOfDirectory(folder, &names);
  for (const std::string& name : names) {
    if (::strcasecmp(name.c_str(), ".DS_Store") == 0) continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    const std::string path = folder + "/" + name;
    const std::string extension = Extension(name);
    // Decided on the name alone, before the existence check, so even a plain file named "x.app"
    // counts as a bundle.
    if (extension == "app" || extension == "framework" || extension == "bundle") {
      list->push_back(relative);
      continue;
    }
    // A name that does not exist when checked is left out entirely.
    if (!files.Exists(path)) continue;
    list->push_back(relative);
    if (files.IsDirectory(path)) ListPackageContents(files, path, relative, list);
  }
  return list->size();
}

void ZipPackageInstaller::Install(const std::string& package_path, const std::string& install_dir,
                                  InstallSink& sink) const {
  // The name is joined directly onto the applications folder, so it must be one name and not a
  // path.
  if (!IsSingleName(install_dir)) {
    LOG(ERROR) << "[auto_updater] install dir error";
    sink.OnInstallError(ToCode(UpdaterError::kInstallStep), "install dir error");
    return;
  }
  const std::string target = platform::ApplicationsDir() + "/" + install_dir;
  if (RefuseWhileRunning(target, sink)) return;
  // The package's own folder serves as the cache folder for the journal and recovery.
  const std::string cache_folder = runtime::FilePath(package_path).DirName().value();
  const PlainBundleOperations operations(files_);
  RecoverInterruptedInstall(cache_folder, operations);

  // Held until Install returns, so leftover removal, placement, cleanup and the report never
  // overlap with another install holding the same lock.
  std::lock_guard<std::mutex> lock(InstallLock());
  RemoveInstallLeftovers(target, operations);
  const InstallJournal journal(cache_folder);
  const HiddenNames hidden(target);
  InstallRecord record;
  // The process id makes the hidden aside and extraction names differ between processes.
  record.pid = ::getpid();
  record.package_path = package_path;
  record.target = target;
  record.aside = hidden.Aside(record.pid);
  // Extracted beside the target, so the bundle inside is put in place by a rename.
  const std::string extraction = hidden.Unzip(record.pid);
  // Replaced by the bundle's path once the extraction has been checked.
  record.staging = extraction;

  std::string failure;
  // A default FileError means success; any refusal also sets `failure`, the text that the
  // kBuildFailed case reports.
  const auto extract = [&]() -> platform::FileError {
    const platform::FileError refused{platform::kFileWriteUnknownError, 0, "not extracted"};
    if (!MakeFreshFolder(files_, extraction) || !runtime::Unzip(package_path, extraction + "/")) {
      failure = "zip dir error";
      return refused;
    }
    std::vector<std::string> entries;
    if (ListPackageContents(files_, extraction, "", &entries) == 0) {
      failure = "zip dir null";
      return refused;
    }
    // Anything but one bundle at the top leaves no clear choice of what to install.
    if (entries.size() != 1 || Extension(entries.front()) != "app") {
      failure = "zip package does not hold exactly one app";
      return refused;
    }
    record.staging = extraction + "/" + entries.front();
    return {};
  };
  const PlaceOutcome placed = PlaceBundle(journal, &record, operations, extract);
  // Removed whatever PlaceBundle returned; the bundle renamed into place is no longer inside it.
  if (files_.Exists(extraction)) operations.Remove(extraction);
  // Kept while the old bundle hangs on a hidden name, so a later run puts it back.
  if (IsTargetSettled(record)) journal.Remove();

  switch (placed.result) {
    case PlaceResult::kPlaced:
      sink.OnInstallEnd(true, 0, "");
      return;
    case PlaceResult::kBuildFailed:
      Fail(sink, failure);
      return;
    case PlaceResult::kSwapFailed:
      LOG(ERROR) << "[auto_updater] cannot put the app in place: " << placed.error.reason;
      Fail(sink, "moveItemAtPath zipfrom to app fail");
      return;
  }
}

}  // namespace app_shell
