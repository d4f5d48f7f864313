/*
 * Calls statvfs on the path and climbs to its parent folders while the error is ENOENT, so a path
 * not made yet measures the volume it would land on.
 */
#include "app_shell/auto_updater/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace app_shell {

std::optional<int64_t> FreeDiskSpaceMegabytes(const runtime::FilePath& path, std::string* error) {
  runtime::FilePath probe = path;
  for (;;) {
    struct statvfs info {};
    if (::statvfs(probe.value().c_str(), &info) == 0) {
      const unsigned long long free_bytes =
          static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
      return static_cast<int64_t>(free_bytes / (1024ull * 1024ull));
    }
    const int failure = errno;
    const runtime::FilePath parent = probe.DirName();
    // Any other error, or reaching the root where DirName returns the same path, ends the climb.
    if (failure != ENOENT || parent == probe) {
      if (error != nullptr) *error = std::strerror(failure);
      return std::nullopt;
    }
    probe = parent;
  }
}

}  // namespace app_shell
