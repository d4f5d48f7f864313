/*
 * Walks a tree recursively and describes each entry: its kind, its permission bits and either an
 * MD5 of a regular file's content or a link's target. Entries are keyed by path relative to the
 * root in a sorted map, so two snapshots compare with ==.
 */
#include "support/tree_snapshot.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "support/file_digest.h"

namespace testing_support {

std::map<std::string, std::string> TreeSnapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> snapshot;
  if (!fs::exists(fs::symlink_status(root))) return snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    // lstat describes a link itself rather than its target; the iterator does not descend through
    // directory links by default.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    std::ostringstream text;
    if (S_ISLNK(st.st_mode)) {
      text << "link -> " << fs::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
      text << "folder mode " << std::oct << (st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
      text << "file mode " << std::oct << (st.st_mode & 07777) << " md5 "
           << Md5Hex(ReadFile(path.string()));
    } else {
      // Unknown kinds keep the full st_mode, type bits included.
      text << "other, mode " << std::oct << st.st_mode;
    }
    snapshot[path.lexically_relative(root).string()] = text.str();
  }
  return snapshot;
}

}  // namespace testing_support
