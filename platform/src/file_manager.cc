/*
 * Performs file operations on POSIX paths and maps each errno to a FileError code with a message
 * that names the path. Copying walks the tree with lstat and recreates symlinks, regular files
 * (with mode, user xattrs and times) and folders; a failed copy removes whatever it made. Removing
 * a folder first renames it to a hidden sibling, then unlinks its files in parallel and removes
 * the folders deepest first. Moving tries an atomic rename that refuses to replace, and falls back
 * to copy plus remove across file systems.
 */
#include "platform/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/atomic_rename.h"
#include "platform/scoped_fd.h"

namespace platform {
namespace {

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

FileError MakeError(int code, int error, const std::string& path) {
  return FileError{code, error, ErrorText(error) + ": " + path};
}

// These errors mean the system refused the change, as opposed to the path being absent or the disk
// being full.
bool IsRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A failure while changing the file system.
FileError WriteError(int error, const std::string& path) {
  // Any errno not listed below maps to the unknown write code, while errno itself is still kept in
  // the error.
  int code = kFileWriteUnknownError;
  if (IsRefusal(error)) {
    code = kFileWriteNoPermissionError;
  } else if (error == ENOENT) {
    code = kFileNoSuchFileError;
  } else if (error == EEXIST || error == ENOTEMPTY) {
    code = kFileWriteFileExistsError;
  } else if (error == ENOSPC || error == EDQUOT) {
    code = kFileWriteOutOfSpaceError;
  }
  return MakeError(code, error, path);
}

// A failure while reading what is there.
FileError ReadError(int error, const std::string& path) {
  int code = kFileReadUnknownError;
  if (error == EACCES || error == EPERM) {
    code = kFileReadNoPermissionError;
  } else if (error == ENOENT || error == ENOTDIR) {
    code = kFileReadNoSuchFileError;
  }
  return MakeError(code, error, path);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// User attributes only: the others need privileges or belong to the system.
void CopyUserXattrs(const std::string& from, const std::string& to) {
  // The first call, with a null buffer, asks only for the size of the name list. The list may
  // change before the second call, so the length that call returns is used, and any failure
  // silently skips the copying of attributes.
  const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<size_t>(size), '\0');
  const ssize_t got = ::llistxattr(from.c_str(), names.data(), names.size());
  if (got <= 0) return;
  names.resize(static_cast<size_t>(got));
  // The list holds NUL-separated names; each step reads one name and then skips past its
  // terminator.
  for (size_t pos = 0; pos < names.size();) {
    const std::string name(names.c_str() + pos);
    pos += name.size() + 1;
    if (name.rfind("user.", 0) != 0) continue;
    const ssize_t value_size = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (value_size < 0) continue;
    std::string value(static_cast<size_t>(value_size), '\0');
    const ssize_t value_got = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (value_got < 0) continue;
    ::lsetxattr(to.c_str(), name.c_str(), value.data(), static_cast<size_t>(value_got), 0);
  }
}

FileError CopyFileData(const std::string& from, const std::string& to, const struct stat& st,
                       bool* created) {
  ScopedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return ReadError(errno, from);
  // O_EXCL refuses an existing destination and O_NOFOLLOW refuses a symlink there. The file starts
  // at 0600 and gets its real mode only after the data is written, so others cannot read it while
  // it is partly written.
  ScopedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) return WriteError(errno, to);
  *created = true;
  bool use_copy_range = true;
  std::unique_ptr<char[]> buffer;
  constexpr size_t kBufferSize = 256 * 1024;
  while (true) {
    if (use_copy_range) {
      // copy_file_range copies up to 1 GiB per call inside the kernel and returns 0 at end of
      // input. Errors meaning it is unsupported for these files switch to a plain read/write loop
      // with a 256 KiB buffer, which continues from the current offsets.
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return WriteError(errno, to);
      }
      use_copy_range = false;
      buffer = std::make_unique<char[]>(kBufferSize);
    }
    const ssize_t n = ::read(in.get(), buffer.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadError(errno, from);
    if (n == 0) break;
    // write may accept fewer bytes than asked, so the rest of the chunk is written again until all
    // n bytes are done.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.get() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return WriteError(errno, to);
      done += w;
    }
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return WriteError(errno, to);
  CopyUserXattrs(from, to);
  // Times are set after the data is written, because the writes above would otherwise change the
  // modification time.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  // Errors from closing are reported, because a deferred write failure may only show up there.
  if (const int error = out.Close(); error != 0) return WriteError(error, to);
  return {};
}

// `created` tells whether anything was made at `to`, so a failure knows what to undo.
FileError CopyTree(const std::string& from, const std::string& to, bool* created) {
  *created = false;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return ReadError(errno, from);
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return ReadError(errno, from);
    // readlink adds no terminator, so the string is cut to the n bytes it returned.
    target.resize(static_cast<size_t>(n));
    if (::symlink(target.c_str(), to.c_str()) != 0) return WriteError(errno, to);
    *created = true;
    return {};
  }
  if (S_ISREG(st.st_mode)) return CopyFileData(from, to, st, created);
  // Devices, sockets and pipes are not copied; they fail with ENOTSUP.
  if (!S_ISDIR(st.st_mode)) return MakeError(kFileReadUnknownError, ENOTSUP, from);

  // The new folder stays owner-only while it is being filled, and gets the source's mode only
  // after all its children are made.
  if (::mkdir(to.c_str(), 0700) != 0) return WriteError(errno, to);
  *created = true;
  std::vector<std::string> names;
  if (FileError error = FileManager::Default().ContentsOfDirectory(from, &names); !error.ok()) {
    return error;
  }
  for (const std::string& name : names) {
    bool child_created = false;
    if (FileError error = CopyTree(from + "/" + name, to + "/" + name, &child_created);
        !error.ok()) {
      return error;
    }
  }
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return WriteError(errno, to);
  CopyUserXattrs(from, to);
  // Times are set after every child is made, because creating entries inside the folder changes
  // its modification time.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return {};
}

// Trailing slashes are ignored: "a/b/" gives "a", "/a" gives "/", and "a" gives ".".
std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_not_of('/') == std::string::npos
                         ? std::string::npos
                         : path.rfind('/', path.find_last_not_of('/'));
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "a/b/" gives "b", "b" gives "b", and a path made only of slashes gives "/".
std::string BaseOf(const std::string& path) {
  const auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const auto slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1,
                     slash == std::string::npos ? end + 1 : end - slash);
}

// Removes a folder tree. The files go first, unlinked by several threads at once: on a
// file system that discards freed blocks each unlink waits for the disk, and a bundle of
// ten thousand files would otherwise take seconds. Then the folders, deepest first.
std::error_code RemoveTree(const std::string& root) {
  std::vector<std::string> files;
  std::vector<std::string> folders{root};
  // folders grows while it is being scanned, which makes this a breadth-first walk where every
  // folder comes after its parent. Walking the list in reverse later removes children before their
  // parents.
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string folder = folders[i];
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return std::error_code(errno, std::generic_category());
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      // Some file systems report DT_UNKNOWN, and lstat decides the type in that case. A symlink to
      // a folder is listed as a file and unlinked, not followed.
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      (is_folder ? folders : files).push_back(path);
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<int> failure{0};
  const auto unlink_some = [&] {
    // Each thread claims the next index atomically, so every file is unlinked by exactly one
    // thread. ENOENT is ignored because the file is already gone.
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      if (::unlink(files[i].c_str()) != 0 && errno != ENOENT) {
        int none = 0;
        // Only the first error is kept; later errors find failure already nonzero and leave it
        // unchanged.
        failure.compare_exchange_strong(none, errno);
      }
    }
  };
  constexpr size_t kFilesPerThread = 512;
  constexpr size_t kMaxThreads = 8;
  std::vector<std::thread> helpers;
  // One helper is started for each further 512 files, up to seven helpers, with the calling thread
  // as the eighth worker. For example, 1500 files give two helpers, so three threads in all.
  for (size_t t = 1; t < kMaxThreads && t * kFilesPerThread < files.size(); ++t) {
    helpers.emplace_back(unlink_some);
  }
  unlink_some();
  for (std::thread& helper : helpers) helper.join();
  // The folders are left in place if any file could not be unlinked.
  if (failure.load() != 0) return std::error_code(failure.load(), std::generic_category());

  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0 && errno != ENOENT) {
      return std::error_code(errno, std::generic_category());
    }
  }
  return {};
}

std::string AsideName(const std::string& path) {
  // The process id and a counter that grows with each call keep the names of concurrent removals
  // apart, both within this process and across processes: "d/x" becomes "d/.x.removing-<pid>-<n>".
  static std::atomic<unsigned> counter{0};
  return ParentOf(path) + "/." + BaseOf(path) + ".removing-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

FileError FileErrorFromErrno(int error, const std::string& path) { return WriteError(error, path); }

FileManager& FileManager::Default() {
  static FileManager* const manager = new FileManager();
  return *manager;
}

bool FileManager::Exists(const std::string& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool FileManager::IsDirectory(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileError FileManager::ContentsOfDirectory(const std::string& path,
                                           std::vector<std::string>* names) const {
  names->clear();
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return ReadError(errno, path);
  while (true) {
    // errno is cleared before each readdir because a null return can mean either the end of the
    // folder or a failure; only a set errno tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return ReadError(errno, path);
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  // Names are sorted so the listing does not depend on the order in which the file system returns
  // them.
  std::sort(names->begin(), names->end());
  return {};
}

FileError FileManager::CreateDirectory(const std::string& path) const {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return WriteError(error.value(), path);
  // The path is checked afterwards, so an existing non-folder at that path is reported as EEXIST.
  if (!IsDirectory(path)) return WriteError(EEXIST, path);
  return {};
}

FileError FileManager::RemoveItem(const std::string& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return WriteError(errno, path);
  // Non-folders, including symlinks to folders, are removed with a single unlink.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return WriteError(errno, path);
    return {};
  }
  std::string doomed = path;
  const std::string aside = AsideName(path);
  // Renaming first makes the folder disappear from its name at once, so it is never seen half
  // removed under that name. If the rename fails for a reason other than refusal, the tree is
  // removed in place instead.
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    doomed = aside;
  } else if (IsRefusal(errno)) {
    return WriteError(errno, path);
  }
  const std::error_code error = RemoveTree(doomed);
  if (error) {
    // Put what is left back under its name rather than leave it hidden.
    if (doomed != path) ::rename(doomed.c_str(), path.c_str());
    return WriteError(error.value(), path);
  }
  return {};
}

FileError FileManager::CopyItem(const std::string& from, const std::string& to) const {
  // An existing destination is refused up front, and CopyTree also refuses at each create, because
  // it uses O_EXCL, mkdir and symlink.
  if (Exists(to)) return WriteError(EEXIST, to);
  bool created = false;
  FileError error = CopyTree(from, to, &created);
  if (!error.ok() && created) {
    std::error_code ignored;
    // Only what this copy made is removed; created stays false when the first create at to failed.
    std::filesystem::remove_all(to, ignored);
  }
  return error;
}

FileError FileManager::MoveItem(const std::string& from, const std::string& to) const {
  // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing to.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // The file system cannot refuse to replace by itself.
    if (Exists(to)) return WriteError(EEXIST, to);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    error = errno;
  }
  // Errors other than a cross-device move are final. An ENOENT error names from when the source is
  // what is missing, and otherwise names to.
  if (error != EXDEV) return WriteError(error, error == ENOENT && !Exists(from) ? from : to);
  if (FileError copied = CopyItem(from, to); !copied.ok()) return copied;
  // If the source cannot be removed, the copy is removed as well, so the item is not left in both
  // places.
  if (FileError removed = RemoveItem(from); !removed.ok()) {
    RemoveItem(to);
    return removed;
  }
  return {};
}

FileError FileManager::ExchangeItems(const std::string& a, const std::string& b) const {
  return ExchangePaths(a, b);
}

FileError FileManager::RenameItem(const std::string& from, const std::string& to) const {
  return RenameNoReplace(from, to);
}

}  // namespace platform
