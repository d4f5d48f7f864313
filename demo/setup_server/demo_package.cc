/*
 * Loads a zip archive whole and either keeps it as it is or splits it around a run of zero bytes,
 * so the result is a larger archive that is still valid. Grow copies the entries into head_ and
 * appends a local header for the padding entry. It fills tail_ with the original central
 * directory, a central header for that entry, and the end-of-directory record with its counts,
 * size and offset rewritten. Read stitches head_, padding_size_ zeros and tail_ back together at
 * any offset. ComputeDigests streams the whole result through Read once, so Open fills the three
 * parts before taking the digests.
 */
#include "demo_package.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "runtime/string_util.h"

namespace demo {
namespace {

constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr uint64_t kLimit32 = 0xffffffffu;
// 1 January 2024, 00:00, in the archive's date and time fields.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;

// Zip integers are little-endian: the low byte comes first.
uint16_t Get16(const std::vector<char>& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t Get32(const std::vector<char>& bytes, size_t at) {
  return Get16(bytes, at) | static_cast<uint32_t>(Get16(bytes, at + 2)) << 16;
}

void Put16(std::vector<char>& bytes, uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xff));
  bytes.push_back(static_cast<char>(value >> 8));
}

void Put32(std::vector<char>& bytes, uint32_t value) {
  Put16(bytes, static_cast<uint16_t>(value & 0xffff));
  Put16(bytes, static_cast<uint16_t>(value >> 16));
}

void Set16(std::vector<char>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void Set32(std::vector<char>& bytes, size_t at, uint32_t value) {
  Set16(bytes, at, static_cast<uint16_t>(value & 0xffff));
  Set16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// The CRC-32 of the padding is taken over zeros fed one mebibyte at a time, so no padding-sized
// buffer is needed; a count of 0 gives the CRC of no data.
uint32_t ZeroCrc(uint64_t count) {
  static const std::vector<unsigned char> zeros(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  while (count > 0) {
    const auto step = static_cast<uInt>(std::min<uint64_t>(count, zeros.size()));
    crc = crc32(crc, zeros.data(), step);
    count -= step;
  }
  return static_cast<uint32_t>(crc);
}

// The position of the end-of-directory record: the last signature with its comment
// reaching exactly to the end of the archive.
bool FindEndOfDirectory(const std::vector<char>& archive, size_t* at) {
  if (archive.size() < kEndOfDirectorySize) return false;
  // Scans backwards from the last position where a 22-byte record fits. i-- > 0 tests before
  // decrementing, so i reaches 0 without wrapping.
  for (size_t i = archive.size() - kEndOfDirectorySize + 1; i-- > 0;) {
    if (Get32(archive, i) == kEndOfDirectorySignature &&
        i + kEndOfDirectorySize + Get16(archive, i + 20) == archive.size()) {
      *at = i;
      return true;
    }
    // The record lies at most 22 bytes plus a 65535-byte comment from the end, so the scan stops
    // there.
    if (archive.size() - i > kEndOfDirectorySize + 0xffff) break;
  }
  return false;
}

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool DemoPackage::Open(const std::string& path, uint64_t size, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<char> archive{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  // Size 0 keeps the archive unchanged in head_, with no padding and an empty tail_.
  if (size == 0) {
    head_ = std::move(archive);
  } else if (!Grow(std::move(archive), size, error)) {
    return false;
  }
  if (!ComputeDigests()) {
    *error = "cannot compute the package digest";
    return false;
  }
  return true;
}

// The archive becomes: its entries, a local header and the padding bytes, its central
// directory, a central header for the padding entry and an updated end-of-directory record
// (the comment, which names the volume, is kept).
bool DemoPackage::Grow(std::vector<char> archive, uint64_t size, std::string* error) {
  size_t end_at = 0;
  if (!FindEndOfDirectory(archive, &end_at)) {
    *error = "not a zip archive";
    return false;
  }
  // End-of-directory fields: the total entry count is at offset 10, the directory size at 12 and
  // the directory offset at 16.
  const uint16_t entries = Get16(archive, end_at + 10);
  const uint32_t directory_size = Get32(archive, end_at + 12);
  const uint32_t directory_at = Get32(archive, end_at + 16);
  // 0xffff entries marks the 64-bit form, and the directory must end before the record that points
  // to it.
  if (entries == 0xffff || uint64_t{directory_at} + directory_size > end_at) {
    *error = "unsupported zip archive";
    return false;
  }
  const size_t name_length = std::strlen(kPaddingName);
  // fixed is everything except the padding bytes: the original archive, both new headers and two
  // copies of the name. A 1000-byte archive gives 1000 + 30 + 46 + 44 = 1120, so a size of 5000
  // leaves 3880 padding bytes.
  const uint64_t fixed = archive.size() + kLocalHeaderSize + kCentralHeaderSize + 2 * name_length;
  // The upper bound keeps the new directory offset (directory_at, the local header, the name and
  // the padding) within 32 bits.
  if (size < fixed || size - fixed + directory_at + kLocalHeaderSize + name_length > kLimit32) {
    *error = "--package-size must lie between " + std::to_string(fixed) + " and " +
             std::to_string(kLimit32 - directory_at - kLocalHeaderSize - name_length + fixed) +
             " bytes";
    return false;
  }
  padding_size_ = size - fixed;
  const auto padding32 = static_cast<uint32_t>(padding_size_);
  // Both headers carry this CRC and equal compressed and uncompressed sizes, because the data is
  // stored.
  const uint32_t crc = ZeroCrc(padding_size_);

  // head_ keeps every local entry, and those end where the central directory begins.
  head_.assign(archive.begin(), archive.begin() + directory_at);
  Put32(head_, kLocalHeaderSignature);
  Put16(head_, 10);  // Version needed: stored data.
  Put16(head_, 0);   // Flags.
  Put16(head_, 0);   // Method: stored.
  Put16(head_, kDosTime);
  Put16(head_, kDosDate);
  Put32(head_, crc);
  Put32(head_, padding32);
  Put32(head_, padding32);
  Put16(head_, static_cast<uint16_t>(name_length));
  Put16(head_, 0);  // Extra field length.
  head_.insert(head_.end(), kPaddingName, kPaddingName + name_length);

  // The original central headers keep their offsets unchanged, because nothing before directory_at
  // moves.
  tail_.assign(archive.begin() + directory_at, archive.begin() + directory_at + directory_size);
  Put32(tail_, kCentralHeaderSignature);
  Put16(tail_, (3 << 8) | 30);  // Made by: Unix, so the mode below counts.
  Put16(tail_, 10);
  Put16(tail_, 0);
  Put16(tail_, 0);
  Put16(tail_, kDosTime);
  Put16(tail_, kDosDate);
  Put32(tail_, crc);
  Put32(tail_, padding32);
  Put32(tail_, padding32);
  Put16(tail_, static_cast<uint16_t>(name_length));
  Put16(tail_, 0);  // Extra field length.
  Put16(tail_, 0);  // Comment length.
  Put16(tail_, 0);  // Disk number.
  Put16(tail_, 0);  // Internal attributes.
  // The Unix mode goes in the upper 16 bits of the external attributes.
  Put32(tail_, 0100644u << 16);
  // The padding entry's local header starts where the old directory started.
  Put32(tail_, directory_at);
  tail_.insert(tail_.end(), kPaddingName, kPaddingName + name_length);

  const size_t new_end_at = tail_.size();
  tail_.insert(tail_.end(), archive.begin() + end_at, archive.end());
  // Offset 8 holds the entry count on this disk and offset 10 the total; both grow by one.
  Set16(tail_, new_end_at + 8, static_cast<uint16_t>(Get16(tail_, new_end_at + 8) + 1));
  Set16(tail_, new_end_at + 10, static_cast<uint16_t>(entries + 1));
  Set32(tail_, new_end_at + 12,
        static_cast<uint32_t>(directory_size + kCentralHeaderSize + name_length));
  // The directory now starts after head_ and the padding.
  Set32(tail_, new_end_at + 16, static_cast<uint32_t>(head_.size() + padding_size_));
  return true;
}

size_t DemoPackage::Read(uint64_t offset, char* buffer, size_t length) const {
  size_t copied = 0;
  // Each pass copies from whichever part holds offset, up to that part's end, so one call may span
  // all three parts. For example, with a 1000-byte head_ and 3880 padding bytes, offset 4900 reads
  // tail_ from its byte 20.
  while (copied < length && offset < size()) {
    size_t step = 0;
    if (offset < head_.size()) {
      step = std::min<uint64_t>(length - copied, head_.size() - offset);
      std::memcpy(buffer + copied, head_.data() + offset, step);
    } else if (offset < head_.size() + padding_size_) {
      step = std::min<uint64_t>(length - copied, head_.size() + padding_size_ - offset);
      std::memset(buffer + copied, 0, step);
    } else {
      const uint64_t at = offset - head_.size() - padding_size_;
      step = std::min<uint64_t>(length - copied, tail_.size() - at);
      std::memcpy(buffer + copied, tail_.data() + at, step);
    }
    copied += step;
    offset += step;
  }
  return copied;
}

bool DemoPackage::ComputeDigests() {
  using ScopedContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;
  ScopedContext md5(EVP_MD_CTX_new());
  ScopedContext sha256(EVP_MD_CTX_new());
  if (!md5 || !sha256 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1) {
    return false;
  }
  // One 1 MiB buffer feeds both digests, so memory stays bounded for any package size.
  std::vector<char> buffer(1 << 20);
  for (uint64_t offset = 0; offset < size();) {
    const size_t count = Read(offset, buffer.data(), buffer.size());
    if (EVP_DigestUpdate(md5.get(), buffer.data(), count) != 1 ||
        EVP_DigestUpdate(sha256.get(), buffer.data(), count) != 1) {
      return false;
    }
    offset += count;
  }
  const auto finish = [](EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    // A failed finish yields an empty string, which the return below reports as failure.
    if (EVP_DigestFinal_ex(context, digest, &digest_size) != 1) return std::string();
    return runtime::LowerHex(digest, digest_size);
  };
  md5_ = finish(md5.get());
  sha256_ = finish(sha256.get());
  return !md5_.empty() && !sha256_.empty();
}

}  // namespace demo
