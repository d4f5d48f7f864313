// Pieces shared by the reliability tests: the built library loaded as a host loads it, a
// process environment that keeps everything the library touches inside one temporary folder,
// application bundles and disk images built on the fly, and a digest of a folder tree to
// tell a byte-exact install from a damaged one.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell_downloader_api.h"
#include "support/file_digest.h"
#include "support/scoped_temp_dir.h"

namespace reliability {

// The exports of the built library, resolved once per process; the handle stays open.
struct Library {
  downloader::IShellDownloader* (*create_downloader)() = nullptr;
  void (*destroy_downloader)(downloader::IShellDownloader*) = nullptr;

  static const Library& Built();
  bool complete() const { return create_downloader != nullptr && destroy_downloader != nullptr; }
};

// The application bundle every test installs.
inline constexpr char kAppName[] = "QEOverseas.app";

// One temporary root with the folders the library and its stand-in tools use, pointed to by
// the process environment for the object's lifetime. Set once, before the library starts
// threads, and restored at the end.
class HostEnvironment {
 public:
  HostEnvironment();
  ~HostEnvironment();
  HostEnvironment(const HostEnvironment&) = delete;
  HostEnvironment& operator=(const HostEnvironment&) = delete;

  // Points the server origins at `origin`.
  void SetOrigins(const std::string& origin);
  void Set(const char* name, const std::string& value);

  std::string Join(const std::string& name) const { return root_.Join(name); }
  std::string applications() const { return Join("Applications"); }
  std::string installed_app() const { return Join(std::string("Applications/") + kAppName); }
  std::string volumes() const { return Join("Volumes"); }
  std::string tmp() const { return Join("tmp"); }
  std::string cache() const { return Join("data/app_shell_cache_2020"); }

 private:
  testing_support::ScopedTempDir root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The init record the tests use: app id "2020", installer version "100", silent install.
class InitRecord {
 public:
  explicit InitRecord(std::string setting_origin);
  const downloader::ShellDownloaderInitInfo& info() const { return info_; }

 private:
  std::string origin_;
  downloader::ShellDownloaderInitInfo info_{};
};

// A settings answer offering `version` at `url` with digest `md5`.
std::string SettingsAnswer(const std::string& version, const std::string& url,
                           const std::string& md5);

// Writes an application bundle named kAppName into `folder`: Info.plist, a launcher script, a
// version file, `payload_bytes` of pseudo-random (incompressible) data and a framework with
// symbolic links. False when a file could not be written.
bool MakeApp(const std::string& folder, const std::string& version, size_t payload_bytes,
             uint32_t seed);

// Zips `folder`/kAppName into a disk image at `image`. False when `zip` failed.
bool MakeDiskImage(const std::string& folder, const std::string& image);

// Copies a folder tree, symbolic links as links.
bool CopyTree(const std::string& from, const std::string& to);

// A text naming every entry below `root` with its kind, content digest, executable bit and
// link target, in a fixed order; empty when `root` does not exist.
std::string TreeDigest(const std::string& root);

// The names inside `folder` (not recursive); empty when it does not exist.
std::vector<std::string> FolderEntries(const std::string& folder);

using testing_support::Md5Hex;
using testing_support::ReadFile;

// Polls `done` every 20 ms until it holds or `timeout` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Lowers the soft limit on the size of files this process (and the programs it starts)
// may write, with SIGXFSZ ignored so that a write past it fails with EFBIG instead of
// ending the process. The hard limit stays, so a program may raise its own soft limit
// again. Restored when the object goes away.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  void (*saved_handler_)(int) = nullptr;
  bool ok_ = false;
};

}  // namespace reliability
