// A read-only memory mapping of a whole file, so a patch can use an installed file of any
// size as its reference without reading it onto the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace app_shell::delta {

// Owns one mapping; move-only. An empty file maps to an empty, valid view.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the regular file at `path` (a link is refused). False with `error` (one line) when
  // it cannot be opened or mapped.
  bool Open(const std::string& path, std::string* error);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Reset();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace app_shell::delta
