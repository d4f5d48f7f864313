#include "app_shell/auto_updater/package_installer_zip.h"

#include <strings.h>

#include <utility>

#include "app_shell/auto_updater/updater_errors.h"
#include "platform/file_manager.h"
#include "platform/paths.h"
#include "runtime/logging.h"
#include "runtime/zip_reader.h"

namespace app_shell {
namespace {

constexpr char kTempFolderName[] = "updateTempFolder";

std::string Extension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot + 1);
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The bundle goes directly into the applications folder under this name. An empty
// name or one with a "/" would aim the backup step at the applications folder itself
// or at a place outside it.
bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Removes the temporary folder on every way out, unless it holds the only copy of the
// previous version.
class TemporaryFolder {
 public:
  TemporaryFolder(const platform::FileManager& files, std::string path)
      : files_(files), path_(std::move(path)) {}
  ~TemporaryFolder() { Remove(); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  void Remove() {
    if (!keep_ && files_.Exists(path_)) files_.RemoveItem(path_);
  }
  void Keep() { keep_ = true; }

 private:
  const platform::FileManager& files_;
  const std::string path_;
  bool keep_ = false;
};

void Fail(TemporaryFolder& temp, InstallSink& sink, const std::string& text) {
  temp.Remove();
  LOG(ERROR) << "[auto_updater] " << text;
  sink.OnInstallError(ToCode(UpdaterError::kInstallStep), text);
}

// Makes `path` an empty folder.
bool MakeFreshFolder(const platform::FileManager& files, const std::string& path) {
  if (files.Exists(path) && !files.RemoveItem(path).ok()) return false;
  return files.CreateDirectory(path).ok();
}

}  // namespace

size_t ListPackageContents(const platform::FileManager& files, const std::string& folder,
                           const std::string& prefix, std::vector<std::string>* list) {
  std::vector<std::string> names;
  files.ContentsOfDirectory(folder, &names);
  for (const std::string& name : names) {
    if (::strcasecmp(name.c_str(), ".DS_Store") == 0) continue;
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    const std::string path = folder + "/" + name;
    const std::string extension = Extension(name);
    if (extension == "app" || extension == "framework" || extension == "bundle") {
      list->push_back(relative);
      continue;
    }
    if (!files.Exists(path)) continue;
    list->push_back(relative);
    if (files.IsDirectory(path)) ListPackageContents(files, path, relative, list);
  }
  return list->size();
}

void ZipPackageInstaller::Install(const std::string& package_path, const std::string& install_dir,
                                  InstallSink& sink) const {
  if (!IsSingleName(install_dir)) {
    LOG(ERROR) << "[auto_updater] install dir error";
    sink.OnInstallError(ToCode(UpdaterError::kInstallStep), "install dir error");
    return;
  }
  const std::string target = platform::ApplicationsDir() + "/" + install_dir;

  TemporaryFolder temp(files_, DirName(package_path) + "/" + kTempFolderName);
  const std::string extraction = temp.path() + "/unzipFolder/";
  if (!MakeFreshFolder(files_, temp.path()) || !MakeFreshFolder(files_, extraction) ||
      !runtime::Unzip(package_path, extraction)) {
    Fail(temp, sink, "zip dir error");
    return;
  }

  std::vector<std::string> entries;
  if (ListPackageContents(files_, extraction, "", &entries) == 0) {
    Fail(temp, sink, "zip dir null");
    return;
  }

  const std::string backup = temp.path() + "/backup/";
  if (!MakeFreshFolder(files_, backup)) {
    Fail(temp, sink, "create backup dir error");
    return;
  }

  // Anything but one bundle at the top leaves no clear choice of what to install.
  if (entries.size() != 1 || Extension(entries.front()) != "app") {
    Fail(temp, sink, "zip package does not hold exactly one app");
    return;
  }

  const std::string backup_path = backup + entries.front();
  bool backed_up = false;
  if (files_.Exists(target)) {
    if (!files_.MoveItem(target, backup_path).ok()) {
      Fail(temp, sink, "move app error");
      return;
    }
    backed_up = true;
  }

  if (files_.MoveItem(extraction + entries.front(), target).ok()) {
    temp.Remove();
    sink.OnInstallEnd(true, 0, "");
    return;
  }
  if (backed_up) {
    if (platform::FileError restored = files_.MoveItem(backup_path, target); !restored.ok()) {
      // The backup is the only copy of the previous version left: keep it.
      temp.Keep();
      LOG(ERROR) << "[auto_updater] cannot restore the previous app (" << restored.reason
                 << "); it stays at " << backup_path;
    }
  }
  Fail(temp, sink, "moveItemAtPath zipfrom to app fail");
}

}  // namespace app_shell
