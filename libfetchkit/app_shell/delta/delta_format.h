// The delta file: everything needed to build one version of a bundle from another that is
// installed. Layout (integers little-endian):
//
//   header    8 bytes magic "FKDELTA" + format version (1)
//             8 bytes compressed manifest size
//             32 bytes SHA-256 of the compressed manifest
//   manifest  one zstd frame (content size recorded) holding the encoded Manifest
//   payloads  one zstd frame per file whose source is kPatch or kNew, in manifest order,
//             back to back, each exactly the payload_size its entry names
//
// The file ends with the last payload; its length is therefore known from the header and
// the manifest, so a truncated or extended delta is refused before anything is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/delta/sha256.h"

namespace app_shell::delta {

inline constexpr char kDeltaMagic[8] = {'F', 'K', 'D', 'E', 'L', 'T', 'A', 1};
inline constexpr size_t kHeaderSize = 8 + 8 + 32;
// Bounds that keep a hostile or broken delta from asking for unbounded memory while
// reading the manifest: far above what a bundle of 100,000 files needs.
inline constexpr uint64_t kMaxManifestBytes = 256ull << 20;
inline constexpr size_t kMaxPathBytes = 4096;
// A patch's window must cover the installed file and the new one (zstd's 64-bit limit).
inline constexpr int kMaxPatchWindowLog = 31;
// The window a new file's payload may use (128 MiB; the levels the writer uses stay below).
inline constexpr int kMaxNewWindowLog = 27;

enum class EntryKind : uint8_t { kFile = 0, kDirectory = 1, kSymlink = 2 };

// Where a file's content comes from.
enum class FileSource : uint8_t {
  kUnchanged = 0,  // the installed file at source_path, as it is
  kPatch = 1,      // a zstd patch against the installed file at source_path
  kNew = 2,        // the payload alone
};

struct Entry {
  std::string path;  // relative to the bundle root, '/' between components
  EntryKind kind = EntryKind::kFile;
  uint32_t mode = 0;  // permission bits (07777 at most); unused for links
  // Files:
  uint64_t size = 0;
  Sha256Digest sha256{};
  FileSource source = FileSource::kNew;
  std::string source_path;       // kUnchanged, kPatch
  uint64_t source_size = 0;      // kPatch: the installed file's size
  Sha256Digest source_sha256{};  // kPatch: the installed file's digest
  uint64_t payload_size = 0;     // kPatch, kNew: compressed bytes in the delta
  // Links:
  std::string link_target;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Every entry of the new bundle, sorted bytewise by path, so a folder always comes before
// what it holds.
struct Manifest {
  std::vector<Entry> entries;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The zstd window (log2) that a patch of a `source_size`-byte file into a `size`-byte file
// needs; above kMaxPatchWindowLog when the pair is too large to patch.
int PatchWindowLog(uint64_t source_size, uint64_t size);

// The manifest as bytes, before compression.
std::string EncodeManifest(const Manifest& manifest);

// Reads encoded manifest bytes and checks them whole: safe relative paths in strict order,
// every parent a folder listed before, sources that make sense, sizes that add up. nullopt
// with a one-line `error` otherwise.
std::optional<Manifest> DecodeManifest(std::string_view bytes, std::string* error);

// Header and compressed manifest, ready for the payloads to follow. nullopt with `error`
// when the manifest is too large.
std::optional<std::string> EncodeDeltaHead(const Manifest& manifest, std::string* error);

struct DeltaHead {
  Manifest manifest;
  uint64_t payload_offset = 0;  // where the first payload starts
};

// Reads and checks the header and manifest of the delta open at `fd`, and that the file is
// exactly as long as they say. nullopt with a one-line `error` otherwise.
std::optional<DeltaHead> ReadDeltaHead(int fd, std::string* error);

// Reads exactly `size` bytes at `offset` of `fd` (a delta file is read at known offsets);
// false on an error or an early end.
bool ReadExactlyAt(int fd, uint64_t offset, char* data, size_t size);

}  // namespace app_shell::delta
