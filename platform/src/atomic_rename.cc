#include "platform/atomic_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/scoped_fd.h"

namespace platform {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

FileError ExchangePaths(const std::string& a, const std::string& b) {
  // The macOS build swaps with the system's own call (renamex_np with RENAME_SWAP); here
  // the kernel's exchange does the same in one step.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  return FileErrorFromErrno(errno, a);
}

bool IsExchangeUnsupported(const FileError& error) {
  return !error.ok() && (error.system_error == EINVAL || error.system_error == ENOSYS ||
                         error.system_error == EOPNOTSUPP);
}

FileError RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return FileErrorFromErrno(errno, from);
  // A file system that cannot refuse by itself: check, then rename. Only our own names
  // are renamed this way, so nothing else races for `to`.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return FileErrorFromErrno(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return FileErrorFromErrno(errno, from);
}

bool SyncFolder(const std::string& folder) {
  ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace platform
