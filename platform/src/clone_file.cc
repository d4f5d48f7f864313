#include "platform/clone_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/scoped_fd.h"

namespace platform {
namespace {

// Copies the rest of `in` to `out` in the kernel, or by reads and writes where the kernel
// cannot (another file system type on an old kernel, for example). 0 or an errno.
int CopyContents(int in, int out) {
  for (;;) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (copied == 0) return 0;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
      return errno;
    }
    break;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t count = ::read(in, buffer.data(), buffer.size());
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < count;) {
      const ssize_t written = ::write(out, buffer.data() + done, static_cast<size_t>(count - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += written;
    }
  }
}

}  // namespace

FileError CloneOrCopyFile(const std::string& from, const std::string& to) {
  ScopedFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return FileErrorFromErrno(errno, from);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return FileErrorFromErrno(errno, from);
  if (!S_ISREG(info.st_mode)) return FileErrorFromErrno(EINVAL, from);
  ScopedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return FileErrorFromErrno(errno, to);

  // The macOS build clones with clonefile(), which also creates `to`; here the kernel's
  // clone ioctl shares the blocks on file systems that can (btrfs, XFS), and everywhere
  // else the copy below runs.
  int error = ::ioctl(out.get(), FICLONE, in.get()) == 0 ? 0 : CopyContents(in.get(), out.get());
  if (error == 0 && ::fchmod(out.get(), info.st_mode & 07777) != 0) error = errno;
  if (error == 0) error = out.Close();
  if (error != 0) {
    out.reset();
    ::unlink(to.c_str());
    return FileErrorFromErrno(error, to);
  }
  return {};
}

}  // namespace platform
