/*
 * Wraps POSIX calls and std::filesystem in small functions that report failure as false, null or
 * -1 and leave the cause in errno. The std::filesystem calls run with an error_code, and
 * SetErrnoFrom copies its value into errno and turns it into the return value. Those functions
 * therefore follow the same convention as the direct system calls.
 */
#include "runtime/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;

// Returns true for no error, so a function can end with return SetErrnoFrom(error).
bool SetErrnoFrom(const std::error_code& error) {
  if (!error) return true;
  errno = error.value();
  return false;
}

}  // namespace

void FileCloser::operator()(FILE* file) const {
  if (file != nullptr) std::fclose(file);
}

bool PathExists(const FilePath& path) {
  struct stat info {};
  // stat follows symbolic links, so a link whose target is missing reports false.
  return ::stat(path.value().c_str(), &info) == 0;
}

bool DirectoryExists(const FilePath& path) {
  struct stat info {};
  return ::stat(path.value().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectory(const FilePath& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::error_code error;
  fs::create_directories(path.value(), error);
  if (error) return SetErrnoFrom(error);
  // create_directories succeeds quietly when a file already sits at the path.
  if (!DirectoryExists(path)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool DeleteFile(const FilePath& path) {
  struct stat info {};
  // lstat rather than stat, so a symbolic link is itself removed, never its target; a path that is
  // already gone counts as success.
  if (::lstat(path.value().c_str(), &info) != 0) return errno == ENOENT;
  // rmdir fails on a folder that still has entries.
  if (S_ISDIR(info.st_mode)) return ::rmdir(path.value().c_str()) == 0;
  return ::unlink(path.value().c_str()) == 0;
}

bool DeletePathRecursively(const FilePath& path) {
  std::error_code error;
  fs::remove_all(path.value(), error);
  return SetErrnoFrom(error);
}

bool MovePath(const FilePath& from, const FilePath& to) {
  if (::rename(from.value().c_str(), to.value().c_str()) == 0) return true;
  // Only a cross-device rename falls back to copying; any other failure keeps rename's errno.
  if (errno != EXDEV) return false;

  std::error_code error;
  // Recorded before copying, and with symlink_status so a dangling link counts as present, so that
  // the cleanup below only removes a target this call created.
  const bool target_existed = fs::exists(fs::symlink_status(to.value(), error));
  const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                       fs::copy_options::copy_symlinks;
  fs::copy(from.value(), to.value(), options, error);
  if (error) {
    // Leave nothing half-copied behind; the source is untouched.
    std::error_code ignored;
    if (!target_existed) fs::remove_all(to.value(), ignored);
    return SetErrnoFrom(error);
  }
  return DeletePathRecursively(from);
}

ScopedFile OpenFile(const FilePath& path, const char* mode) {
  return ScopedFile(std::fopen(path.value().c_str(), mode));
}

bool ReadFileToString(const FilePath& path, std::string* contents) {
  ScopedFile file = OpenFile(path, "rb");
  if (!file) return false;
  // Cleared only once the file is open, so a failed open leaves contents as they were.
  contents->clear();
  char buffer[64 * 1024];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    contents->append(buffer, count);
  }
  // fread returns 0 both at end of file and on an error; ferror tells them apart.
  return std::ferror(file.get()) == 0;
}

ReadOnlyFile::ReadOnlyFile(const FilePath& path)
    : fd_(::open(path.value().c_str(), O_RDONLY | O_CLOEXEC)) {}

int64_t ReadOnlyFile::GetLength() const {
  struct stat info {};
  if (!fd_.valid() || ::fstat(fd_.get(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t ReadOnlyFile::Read(int64_t offset, char* data, int64_t size) const {
  if (!fd_.valid() || offset < 0 || size < 0) {
    errno = EBADF;
    return -1;
  }
  ssize_t count;
  do {
    // pread takes its offset per call instead of moving a file position; interrupted calls are
    // retried.
    count = ::pread(fd_.get(), data, static_cast<size_t>(size), static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  return count;
}

FilePath GetExecutablePath() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? FilePath() : FilePath(executable.string());
}

FilePath GetTempDir() { return FilePath(platform::TempDir()); }

FilePath GetAppDataDir() { return FilePath(platform::AppSupportDir()); }

}  // namespace runtime
