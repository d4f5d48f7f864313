// Synchronous file and folder operations for worker tasks.
//
// Every function is thread-safe in itself; callers coordinate access to the same
// path. Errors are reported as false / null / -1 with errno left as the failing call
// set it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/scoped_fd.h"
#include "runtime/file_path.h"

namespace runtime {

struct FileCloser {
  void operator()(FILE* file) const;
};

// A buffered file stream that is closed when the owner lets go.
using ScopedFile = std::unique_ptr<FILE, FileCloser>;

bool PathExists(const FilePath& path);
bool DirectoryExists(const FilePath& path);

// Creates `path` and every missing parent. Succeeds when the folder already exists.
[[nodiscard]] bool CreateDirectory(const FilePath& path);

// Deletes a file or an empty folder. A missing path counts as success.
[[nodiscard]] bool DeleteFile(const FilePath& path);

// Deletes a file or a whole tree. A missing path counts as success.
[[nodiscard]] bool DeletePathRecursively(const FilePath& path);

// Renames `from` to `to`; when they sit on different volumes, copies and then deletes
// the source. An existing file at `to` is replaced.
[[nodiscard]] bool MovePath(const FilePath& from, const FilePath& to);

// Opens a buffered stream with an fopen mode ("wb", "ab", "rb"). Null on failure.
[[nodiscard]] ScopedFile OpenFile(const FilePath& path, const char* mode);

// Reads the whole file into `contents`. False when it cannot be opened or read.
[[nodiscard]] bool ReadFileToString(const FilePath& path, std::string* contents);

// A file opened for reading only, closed with the object. Not for concurrent use of
// one object from several threads.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const FilePath& path);
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool IsValid() const { return fd_.valid(); }

  // Size from the file's information, -1 when not open or unknown.
  int64_t GetLength() const;

  // Reads up to `size` bytes at `offset`; returns the count read (0 at the end) or -1.
  [[nodiscard]] int64_t Read(int64_t offset, char* data, int64_t size) const;

 private:
  platform::ScopedFd fd_;
};

// The running program's executable file.
FilePath GetExecutablePath();

// The user's temporary folder.
FilePath GetTempDir();

// The folder for per-user application data ("Application Support").
FilePath GetAppDataDir();

}  // namespace runtime
