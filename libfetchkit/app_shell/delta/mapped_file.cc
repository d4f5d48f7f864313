/*
 * Maps a file read-only and owns the mapping: Open first drops any previous mapping through Reset,
 * and the destructor and move assignment release it the same way. A moved-from object is left
 * empty, so only one owner ever unmaps.
 */
#include "app_shell/delta/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/scoped_fd.h"

namespace app_shell::delta {

MappedFile::~MappedFile() { Reset(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // The self-move check keeps Reset from unmapping the very mapping about to be taken.
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void MappedFile::Reset() {
  // mapped_ tells a real mapping from the empty view of a zero-length file, which has nothing to
  // unmap.
  if (mapped_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

bool MappedFile::Open(const std::string& path, std::string* error) {
  Reset();
  // O_NOFOLLOW makes opening a final symlink fail, which is how links are refused.
  const platform::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  // mmap refuses a zero length, so an empty file keeps the null, zero-size view and still
  // succeeds.
  if (info.st_size == 0) return true;
  void* data =
      ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) {
    *error = "cannot map " + path + ": " + std::strerror(errno);
    return false;
  }
  // Read once front to back (digest), then wherever the patch points.
  ::madvise(data, static_cast<size_t>(info.st_size), MADV_WILLNEED);
  // The descriptor closes when fd leaves scope; the mapping stays valid without it.
  data_ = static_cast<uint8_t*>(data);
  size_ = static_cast<size_t>(info.st_size);
  mapped_ = true;
  return true;
}

}  // namespace app_shell::delta
