// A small memory file system mounted on a temporary folder for the life of the object: a
// disk that really fills up (writes fail with ENOSPC). Needs the right to mount (root);
// Mount() says why when it cannot.
#pragma once

#include <cstdint>
#include <string>

#include "support/scoped_temp_dir.h"

namespace peers {

class ScopedTmpfs {
 public:
  ScopedTmpfs() = default;
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool Mount(uint64_t size_bytes, std::string* error);
  std::string path() const { return dir_.path().string(); }

 private:
  testing_support::ScopedTempDir dir_;
  bool mounted_ = false;
};

}  // namespace peers
