/*
 * Turns a Manifest into the head of a delta file and back. EncodeDeltaHead serializes the entries
 * with EncodeManifest, compresses them as one zstd frame, digests the compressed bytes and puts
 * the header in front. ReadDeltaHead reverses this from an open descriptor: it checks size, magic,
 * version, digest and frame shape before DecodeManifest parses the entries with Reader and checks
 * each with CheckEntry. EncodeManifest and DecodeManifest must write and read each entry's fields
 * in the same order and widths, with the same choice of fields per kind and per source. Last, the
 * file's length must equal header plus manifest plus every payload_size.
 */
#include "app_shell/delta/delta_format.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace app_shell::delta {
namespace {

constexpr int kManifestLevel = 19;

// Writes the low `bytes` bytes of `value`, least significant first; bits above 8*bytes are not
// written. E.g. 0x1234 with 4 bytes gives 34 12 00 00.
void PutInt(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Length-prefixed text: a 4-byte little-endian size, then the raw bytes with no terminator, the
// form Reader::Text reads back.
void PutText(std::string* out, const std::string& text) {
  PutInt(out, text.size(), 4);
  out->append(text);
}

// Raw digest bytes with no length prefix; Reader::Digest reads back exactly the digest's fixed
// size.
void PutDigest(std::string* out, const Sha256Digest& digest) {
  out->append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Inverse of PutInt: bytes 34 12 give 0x1234. Each char goes through uint8_t first, so a byte such
// as 0xff is not sign-extended into the high bits.
uint64_t GetInt(const char* data, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(static_cast<uint8_t>(data[i])) << (8 * i);
  }
  return value;
}

// Reads the encoded fields front to back; every read after the first failure fails too.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // On a short buffer `value` is left untouched and the reader is marked failed; only a full read
  // advances the offset.
  bool Int(int bytes, uint64_t* value) {
    if (!Has(static_cast<size_t>(bytes))) return false;
    *value = GetInt(bytes_.data() + offset_, bytes);
    offset_ += static_cast<size_t>(bytes);
    return true;
  }
  // A size above `max` is refused before the buffer is checked, so a bogus length cannot cause a
  // large copy.
  bool Text(size_t max, std::string* text) {
    uint64_t size = 0;
    if (!Int(4, &size) || size > max || !Has(static_cast<size_t>(size))) return Fail();
    text->assign(bytes_.data() + offset_, static_cast<size_t>(size));
    offset_ += static_cast<size_t>(size);
    return true;
  }
  bool Digest(Sha256Digest* digest) {
    if (!Has(digest->size())) return false;
    std::memcpy(digest->data(), bytes_.data() + offset_, digest->size());
    offset_ += digest->size();
    return true;
  }
  // Zero once failed, so a reservation sized from it after a failure asks for nothing.
  size_t remaining() const { return failed_ ? 0 : bytes_.size() - offset_; }
  bool failed() const { return failed_; }

 private:
  // Written as a subtraction so offset_ + size cannot overflow; offset_ never passes bytes_.size()
  // because every advance is checked here first.
  bool Has(size_t size) {
    if (failed_ || bytes_.size() - offset_ < size) return Fail();
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string_view bytes_;
  size_t offset_ = 0;
  bool failed_ = false;
};

// A path inside the bundle: relative, no empty, "." or ".." component, no NUL.
bool IsSafeRelativePath(std::string_view path) {
  // The length bound is the same kMaxPathBytes that Reader::Text applies when decoding.
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  // Runs once past the last slash, so "a/" gives an empty last part and "/a" an empty first part,
  // and both are refused. For "a/b" the parts are "a" (end 1), then "b" (end 3); start becomes 4
  // and the loop stops.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Everything before the last slash, or empty for a top-level path: "a/b/c" gives "a/b", "c" gives
// "".
std::string_view ParentOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Adds only when the sum fits in 64 bits; on overflow `total` keeps its old value and false is
// returned.
bool AddChecked(uint64_t* total, uint64_t value) {
  if (*total > UINT64_MAX - value) return false;
  *total += value;
  return true;
}

// Checks one decoded entry against the rules the applier relies on. Empty when it holds.
std::string CheckEntry(const Entry& entry) {
  // Symlinks skip the mode check because their mode is neither written nor read.
  if (entry.kind != EntryKind::kSymlink && entry.mode > 07777) return "bad mode";
  switch (entry.kind) {
    case EntryKind::kDirectory:
      return std::string();
    case EntryKind::kSymlink:
      if (entry.link_target.empty() || entry.link_target.find('\0') != std::string::npos) {
        return "bad link target";
      }
      return std::string();
    case EntryKind::kFile:
      break;
  }
  // Only files reach here. Each source must carry just what it uses: a source path for kUnchanged
  // and kPatch, and a payload for kPatch and kNew but none for kUnchanged.
  switch (entry.source) {
    case FileSource::kUnchanged:
      if (!IsSafeRelativePath(entry.source_path)) return "bad source path";
      if (entry.payload_size != 0) return "unchanged file with a payload";
      return std::string();
    case FileSource::kPatch:
      if (!IsSafeRelativePath(entry.source_path)) return "bad source path";
      // E.g. patching a 1 GiB file into a 1.5 GiB one spans 2.5 GiB, which needs log 32, above 31,
      // so it is refused.
      if (PatchWindowLog(entry.source_size, entry.size) > kMaxPatchWindowLog) {
        return "patch too large";
      }
      if (entry.payload_size == 0) return "patch without a payload";
      return std::string();
    case FileSource::kNew:
      if (entry.payload_size == 0) return "new file without a payload";
      return std::string();
  }
  // Reached only for a source value outside the enum; DecodeManifest already refuses sources above
  // kNew.
  return "unknown source";
}

}  // namespace

// Finds the smallest log2 window, from 10 up to 63, whose size reaches source_size + size. Inputs
// above 2^62 yield 64, above kMaxPatchWindowLog, and the cap keeps the sum from overflowing. E.g.
// 1 MiB + 1 MiB = 2^21 gives 21; 1500 bytes gives 11.
int PatchWindowLog(uint64_t source_size, uint64_t size) {
  if (source_size > (1ull << 62) || size > (1ull << 62)) return 64;
  const uint64_t span = source_size + size;
  int log = 10;  // zstd's smallest window
  while (log < 63 && (1ull << log) < span) ++log;
  return log;
}

// A 4-byte count, then per entry its kind byte and path, then the fields of that kind; a file
// writes source_path unless kNew, source_size and source_sha256 only for kPatch, and payload_size
// unless kUnchanged.
std::string EncodeManifest(const Manifest& manifest) {
  std::string out;
  PutInt(&out, manifest.entries.size(), 4);
  for (const Entry& entry : manifest.entries) {
    PutInt(&out, static_cast<uint8_t>(entry.kind), 1);
    PutText(&out, entry.path);
    switch (entry.kind) {
      case EntryKind::kDirectory:
        PutInt(&out, entry.mode, 4);
        break;
      case EntryKind::kSymlink:
        PutText(&out, entry.link_target);
        break;
      case EntryKind::kFile:
        PutInt(&out, entry.mode, 4);
        PutInt(&out, entry.size, 8);
        PutDigest(&out, entry.sha256);
        PutInt(&out, static_cast<uint8_t>(entry.source), 1);
        if (entry.source != FileSource::kNew) PutText(&out, entry.source_path);
        if (entry.source == FileSource::kPatch) {
          PutInt(&out, entry.source_size, 8);
          PutDigest(&out, entry.source_sha256);
        }
        if (entry.source != FileSource::kUnchanged) PutInt(&out, entry.payload_size, 8);
        break;
    }
  }
  return out;
}

// Decodes and checks in one pass, stopping at the first problem; the error names the entry by
// index while its bytes are malformed, and by path once the path is known.
std::optional<Manifest> DecodeManifest(std::string_view bytes, std::string* error) {
  Reader reader(bytes);
  uint64_t count = 0;
  if (!reader.Int(4, &count)) {
    *error = "manifest too short";
    return std::nullopt;
  }
  Manifest manifest;
  // Each entry takes at least 9 bytes, which bounds what a lying count can reserve.
  manifest.entries.reserve(std::min<uint64_t>(count, reader.remaining() / 9));
  // Directories accepted so far; since paths must rise strictly, a folder listed after its child
  // is not found here and the child is refused.
  std::unordered_set<std::string> folders;
  uint64_t total_size = 0;
  uint64_t total_payload = 0;
  for (uint64_t i = 0; i < count; ++i) {
    Entry entry;
    uint64_t kind = 0;
    uint64_t value = 0;
    const std::string where = "manifest entry " + std::to_string(i);
    // Kinds above kSymlink are refused before the cast, so the switch below only meets listed
    // kinds.
    if (!reader.Int(1, &kind) || kind > static_cast<uint8_t>(EntryKind::kSymlink) ||
        !reader.Text(kMaxPathBytes, &entry.path)) {
      *error = where + " is malformed";
      return std::nullopt;
    }
    entry.kind = static_cast<EntryKind>(kind);
    bool read = true;
    switch (entry.kind) {
      case EntryKind::kDirectory:
        read = reader.Int(4, &value);
        entry.mode = static_cast<uint32_t>(value);
        break;
      case EntryKind::kSymlink:
        read = reader.Text(kMaxPathBytes, &entry.link_target);
        break;
      case EntryKind::kFile: {
        uint64_t source = 0;
        read = reader.Int(4, &value) && reader.Int(8, &entry.size) &&
               reader.Digest(&entry.sha256) && reader.Int(1, &source) &&
               source <= static_cast<uint8_t>(FileSource::kNew);
        // mode is taken even when a later field failed; the entry is then thrown away below.
        entry.mode = static_cast<uint32_t>(value);
        if (!read) break;
        entry.source = static_cast<FileSource>(source);
        if (entry.source != FileSource::kNew) {
          read = reader.Text(kMaxPathBytes, &entry.source_path);
        }
        if (read && entry.source == FileSource::kPatch) {
          read = reader.Int(8, &entry.source_size) && reader.Digest(&entry.source_sha256);
        }
        if (read && entry.source != FileSource::kUnchanged) {
          read = reader.Int(8, &entry.payload_size);
        }
        break;
      }
    }
    if (!read) {
      *error = where + " is malformed";
      return std::nullopt;
    }
    if (!IsSafeRelativePath(entry.path)) {
      *error = where + " has an unsafe path";
      return std::nullopt;
    }
    // Strict < on std::string compares bytewise, so both unsorted paths and duplicates are
    // refused.
    if (!manifest.entries.empty() && !(manifest.entries.back().path < entry.path)) {
      *error = "manifest paths out of order at " + entry.path;
      return std::nullopt;
    }
    const std::string_view parent = ParentOf(entry.path);
    // A top-level path has an empty parent and needs no folder entry.
    if (!parent.empty() && folders.count(std::string(parent)) == 0) {
      *error = "manifest lists " + entry.path + " without its folder";
      return std::nullopt;
    }
    if (const std::string problem = CheckEntry(entry); !problem.empty()) {
      *error = "manifest entry " + entry.path + ": " + problem;
      return std::nullopt;
    }
    // The totals serve only to catch overflow; they are not returned.
    if (entry.kind == EntryKind::kFile &&
        (!AddChecked(&total_size, entry.size) || !AddChecked(&total_payload, entry.payload_size))) {
      *error = "manifest sizes overflow";
      return std::nullopt;
    }
    if (entry.kind == EntryKind::kDirectory) folders.insert(entry.path);
    manifest.entries.push_back(std::move(entry));
  }
  // Decoding must use every byte, so trailing data is refused.
  if (reader.remaining() != 0) {
    *error = "manifest has bytes beyond its last entry";
    return std::nullopt;
  }
  return manifest;
}

// The header holds the compressed length and its digest, then the compressed bytes follow; the
// caller appends the payloads after the returned string.
std::optional<std::string> EncodeDeltaHead(const Manifest& manifest, std::string* error) {
  const std::string raw = EncodeManifest(manifest);
  // The same limit ReadDeltaHead applies to the decompressed size, so a head written here is not
  // refused for its raw size.
  if (raw.size() > kMaxManifestBytes) {
    *error = "the manifest is too large";
    return std::nullopt;
  }
  // ZSTD_compressBound is the worst-case output size, so one call suffices; the string is trimmed
  // to the real size afterwards.
  std::string compressed(ZSTD_compressBound(raw.size()), '\0');
  const size_t size =
      ZSTD_compress(compressed.data(), compressed.size(), raw.data(), raw.size(), kManifestLevel);
  if (ZSTD_isError(size)) {
    *error = std::string("cannot compress the manifest: ") + ZSTD_getErrorName(size);
    return std::nullopt;
  }
  compressed.resize(size);
  Sha256 sha;
  sha.Update(compressed.data(), compressed.size());
  // All eight magic bytes are written, the version byte included.
  std::string head(kDeltaMagic, sizeof(kDeltaMagic));
  PutInt(&head, compressed.size(), 8);
  PutDigest(&head, sha.Finish());
  head += compressed;
  return head;
}

// pread can return fewer bytes than asked, so the loop resumes at the advanced offset; EINTR is
// retried, and zero (end of file before `size` bytes) is false like an error. The descriptor's
// file position is not moved.
bool ReadExactlyAt(int fd, uint64_t offset, char* data, size_t size) {
  while (size > 0) {
    const ssize_t count = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data += count;
    size -= static_cast<size_t>(count);
    offset += static_cast<uint64_t>(count);
  }
  return true;
}

std::optional<DeltaHead> ReadDeltaHead(int fd, std::string* error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *error = std::string("cannot read the delta: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The file size bounds the manifest read below and is matched exactly against the expected
  // length at the end.
  const uint64_t file_size = static_cast<uint64_t>(info.st_size);
  char header[kHeaderSize];
  // Only the first seven bytes are compared, leaving the version byte apart so an unknown version
  // gets its own message.
  if (file_size < kHeaderSize || !ReadExactlyAt(fd, 0, header, sizeof(header)) ||
      std::memcmp(header, kDeltaMagic, sizeof(kDeltaMagic) - 1) != 0) {
    *error = "not a delta file";
    return std::nullopt;
  }
  if (header[7] != kDeltaMagic[7]) {
    *error = "delta format version " + std::to_string(static_cast<uint8_t>(header[7])) +
             " is not supported";
    return std::nullopt;
  }
  const uint64_t compressed_size = GetInt(header + 8, 8);
  // Both bounds are checked before allocating; the subtraction cannot wrap because file_size is at
  // least kHeaderSize here.
  if (compressed_size > kMaxManifestBytes || compressed_size > file_size - kHeaderSize) {
    *error = "truncated delta: the manifest is cut short";
    return std::nullopt;
  }
  std::string compressed(static_cast<size_t>(compressed_size), '\0');
  if (!ReadExactlyAt(fd, kHeaderSize, compressed.data(), compressed.size())) {
    *error = std::string("cannot read the delta's manifest: ") + std::strerror(errno);
    return std::nullopt;
  }
  Sha256 sha;
  sha.Update(compressed.data(), compressed.size());
  // The digest is checked before zstd sees the bytes, so corrupt data is refused without being
  // decompressed.
  if (std::memcmp(sha.Finish().data(), header + 16, 32) != 0) {
    *error = "manifest digest mismatch";
    return std::nullopt;
  }
  const unsigned long long raw_size =
      ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  // The content size must be recorded and within bounds so the buffer below is sized once; a found
  // frame size equal to the whole buffer means exactly one frame with nothing after it.
  if (raw_size == ZSTD_CONTENTSIZE_UNKNOWN || raw_size == ZSTD_CONTENTSIZE_ERROR ||
      raw_size > kMaxManifestBytes ||
      ZSTD_findFrameCompressedSize(compressed.data(), compressed.size()) != compressed.size()) {
    *error = "the manifest is not one zstd frame of known size";
    return std::nullopt;
  }
  std::string raw(static_cast<size_t>(raw_size), '\0');
  const size_t decoded =
      ZSTD_decompress(raw.data(), raw.size(), compressed.data(), compressed.size());
  if (ZSTD_isError(decoded) || decoded != raw.size()) {
    *error = "the manifest does not decompress";
    return std::nullopt;
  }
  std::optional<Manifest> manifest = DecodeManifest(raw, error);
  if (!manifest) return std::nullopt;

  DeltaHead head;
  head.payload_offset = kHeaderSize + compressed_size;
  uint64_t expected = head.payload_offset;
  for (const Entry& entry : manifest->entries) {
    // Saturates at UINT64_MAX on overflow, which no file size reaches, so such a manifest ends in
    // the truncated error.
    if (!AddChecked(&expected, entry.payload_size)) expected = UINT64_MAX;
  }
  if (file_size < expected) {
    *error = "truncated delta: " + std::to_string(file_size) + " of " + std::to_string(expected) +
             " bytes";
    return std::nullopt;
  }
  if (file_size > expected) {
    *error = "the delta has " + std::to_string(file_size - expected) + " bytes beyond its end";
    return std::nullopt;
  }
  head.manifest = std::move(*manifest);
  return head;
}

}  // namespace app_shell::delta
