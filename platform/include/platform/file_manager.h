// File operations with the error codes of the macOS file manager, so callers can tell
// a refused operation (kFileWriteNoPermissionError) from other failures.
#pragma once

#include <string>
#include <vector>

namespace platform {

inline constexpr int kFileNoSuchFileError = 4;
inline constexpr int kFileReadUnknownError = 256;
inline constexpr int kFileReadNoPermissionError = 257;
inline constexpr int kFileReadNoSuchFileError = 260;
inline constexpr int kFileWriteUnknownError = 512;
inline constexpr int kFileWriteNoPermissionError = 513;
inline constexpr int kFileWriteFileExistsError = 516;
inline constexpr int kFileWriteOutOfSpaceError = 640;

struct FileError {
  int code = 0;          // 0 on success, else one of the codes above.
  int system_error = 0;  // The errno behind the failure.
  std::string reason;    // Why it failed, for logs and messages.

  bool ok() const { return code == 0; }
};

// The FileError a failed change of the file system at `path` with errno `error` gives.
FileError FileErrorFromErrno(int error, const std::string& path);

// Stateless; every method may be called from any thread. Methods are virtual so a
// caller can be handed a manager that fails on purpose.
class FileManager {
 public:
  virtual ~FileManager() = default;

  // The real file system.
  static FileManager& Default();

  // Whether anything (a dangling link too) is at `path`.
  virtual bool Exists(const std::string& path) const;
  // Whether `path` is a folder or a link to one.
  virtual bool IsDirectory(const std::string& path) const;

  // The names in the folder, without "." and "..", sorted bytewise.
  virtual FileError ContentsOfDirectory(const std::string& path,
                                        std::vector<std::string>* names) const;

  // Creates the folder and any missing parents; an existing folder is fine.
  virtual FileError CreateDirectory(const std::string& path) const;

  // Removes a file, link or whole folder. A folder is first renamed aside in its own
  // parent, so a refused removal leaves it untouched rather than half emptied.
  virtual FileError RemoveItem(const std::string& path) const;

  // Copies a file, link or folder tree to `to`, which must not exist. Modes,
  // modification times and user extended attributes come along; links are copied as
  // links. A failed copy removes what it created.
  virtual FileError CopyItem(const std::string& from, const std::string& to) const;

  // Moves `from` to `to`, which must not exist; across file systems by copy and
  // removal.
  virtual FileError MoveItem(const std::string& from, const std::string& to) const;

  // Swaps what the two names point at in one step (both exist, one file system). A file
  // system that cannot swap fails with system_error EINVAL (see atomic_rename.h).
  virtual FileError ExchangeItems(const std::string& a, const std::string& b) const;

  // Renames in one step within one file system; fails when `to` exists.
  virtual FileError RenameItem(const std::string& from, const std::string& to) const;
};

}  // namespace platform
