// The package the demo server offers: the package tool's disk image (a zip archive), either
// as it is or grown to a requested size by one more stored entry of zero bytes, so that a
// large download still ends in a package that mounts and installs. Only a few kilobytes are
// held in memory whatever the size; the zero bytes are produced as they are read.
//
// Immutable after `Open`; `Read` may be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

class DemoPackage {
 public:
  // The name of the entry that pads a grown package, beside the application bundle.
  static constexpr char kPaddingName[] = "QEOverseas-padding.bin";

  DemoPackage() = default;
  DemoPackage(const DemoPackage&) = delete;
  DemoPackage& operator=(const DemoPackage&) = delete;

  // Reads the archive at `path`. `size` 0 keeps it as it is; otherwise the package is
  // exactly `size` bytes, which must leave room for the padding entry's headers and stay
  // below 4 GiB (the archive carries 32-bit offsets). False with `error` set otherwise.
  bool Open(const std::string& path, uint64_t size, std::string* error);

  uint64_t size() const { return head_.size() + padding_size_ + tail_.size(); }
  // Lower-case hex MD5 and SHA-256 of the whole package, computed by `Open`.
  const std::string& md5() const { return md5_; }
  const std::string& sha256() const { return sha256_; }

  // Copies up to `length` bytes from `offset` into `buffer`; returns how many were copied
  // (0 at or past the end).
  size_t Read(uint64_t offset, char* buffer, size_t length) const;

 private:
  bool Grow(std::vector<char> archive, uint64_t size, std::string* error);
  // Fills md5_ and sha256_ from one read; false when the crypto library fails.
  bool ComputeDigests();

  // Everything before the padding bytes, the count of padding bytes, everything after.
  std::vector<char> head_;
  uint64_t padding_size_ = 0;
  std::vector<char> tail_;
  std::string md5_;
  std::string sha256_;
};

}  // namespace demo
