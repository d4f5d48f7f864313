// A temporary folder that is removed with everything in it when the object goes away. Set
// FETCHKIT_KEEP_TEST_TMP=1 to keep it for a look after a failure; its path is then printed.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testing_support {

// Whether the developer asked to keep the tests' temporary folders (FETCHKIT_KEEP_TEST_TMP=1).
inline bool KeepTestTemporaryFiles() {
  const char* keep = ::getenv("FETCHKIT_KEEP_TEST_TMP");
  return keep != nullptr && std::strcmp(keep, "1") == 0;
}

// Removes `root` and everything below it, including folders a test left without write or
// search permission for their owner.
inline void RemoveTestTree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(root, ignored))) {
    fs::remove(root, ignored);
    return;
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator it(root, ignored), end; it != end; it.increment(ignored)) {
    RemoveTestTree(it->path());
  }
  fs::remove(root, ignored);
}

class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fetchkit-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScopedTempDir() {
    if (KeepTestTemporaryFiles()) {
      std::fprintf(stderr, "kept %s\n", path_.c_str());
    } else {
      RemoveTestTree(path_);
    }
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Join(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
