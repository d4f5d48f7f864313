#include "support/peers/scoped_tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace peers {

bool ScopedTmpfs::Mount(uint64_t size_bytes, std::string* error) {
  const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0700";
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *error = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return false;
  }
  mounted_ = true;
  return true;
}

ScopedTmpfs::~ScopedTmpfs() {
  // Lazily, so a file still open somewhere cannot keep the folder from being removed.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace peers
