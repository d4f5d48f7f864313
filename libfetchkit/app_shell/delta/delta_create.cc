/*
 * Writes a delta file that turns an old bundle folder into a new one. WriteDelta lists both
 * bundles, then DeltaWriter decides for each new file whether it matches an old file by digest, is
 * patched against the old file at the same path, or is stored whole, appending compressed payloads
 * to an unnamed scratch file. Only then is the manifest complete enough to encode the head, which
 * is written at the start of the output, followed by the payloads copied from the scratch file.
 * CreateDelta removes the output path on any failure and fills stats only on success.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_c_stableInBuffer: compress straight from the mapping
#include "app_shell/delta/delta_create.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app_shell/delta/delta_format.h"
#include "app_shell/delta/mapped_file.h"
#include "app_shell/delta/sha256.h"
#include "platform/scoped_fd.h"

namespace app_shell::delta {
namespace {

// Size of the compressor's output buffer and of the fallback copy buffer.
constexpr size_t kChunkSize = 1 << 20;

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Small files get zstd's strongest settings; large ones a level that keeps a release build
// to seconds per file.
int LevelFor(uint64_t size) {
  // Example: a 5 MiB file gets level 19, a 20 MiB file 12, a 100 MiB file 7.
  if (size < (8u << 20)) return 19;
  if (size < (64u << 20)) return 12;
  return 7;
}

// Lists everything under `root` (links not followed), sorted bytewise by path.
bool ListBundle(const std::string& root, std::vector<Entry>* entries, std::string* error) {
  // A stack of relative folder paths, starting with "" for the root, so the walk needs no
  // recursion; the final sort fixes the order.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const std::string folder_path = folder.empty() ? root : root + "/" + folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_path.c_str()), ::closedir);
    if (!dir) {
      *error = SystemError("cannot read " + folder_path);
      return false;
    }
    // readdir returns null both at the end and on error; only errno tells them apart.
    errno = 0;
    while (const dirent* item = ::readdir(dir.get())) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      Entry entry;
      entry.path = folder.empty() ? name : folder + "/" + name;
      const std::string full = root + "/" + entry.path;
      struct stat info {};
      // lstat, not stat, so a link is recorded as a link and never followed.
      if (::lstat(full.c_str(), &info) != 0) {
        *error = SystemError("cannot read " + full);
        return false;
      }
      // Keeps permission bits plus setuid, setgid and sticky, dropping the file-type bits.
      entry.mode = info.st_mode & 07777;
      if (S_ISDIR(info.st_mode)) {
        entry.kind = EntryKind::kDirectory;
        pending.push_back(entry.path);
      } else if (S_ISLNK(info.st_mode)) {
        entry.kind = EntryKind::kSymlink;
        entry.mode = 0;
        // One byte more than lstat's size: a result filling the whole buffer means the link
        // changed since lstat, and is an error. readlink adds no terminating zero, hence the
        // resize.
        std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t size = ::readlink(full.c_str(), target.data(), target.size());
        if (size < 0 || static_cast<size_t>(size) >= target.size()) {
          *error = SystemError("cannot read the link " + full);
          return false;
        }
        target.resize(static_cast<size_t>(size));
        entry.link_target = std::move(target);
      } else if (S_ISREG(info.st_mode)) {
        entry.kind = EntryKind::kFile;
        const std::optional<Sha256Digest> digest = Sha256OfFile(full, &entry.size);
        if (!digest) {
          *error = SystemError("cannot read " + full);
          return false;
        }
        entry.sha256 = *digest;
      } else {
        *error = full + " is neither a file, a folder nor a link";
        return false;
      }
      entries->push_back(std::move(entry));
    }
    if (errno != 0) {
      *error = SystemError("cannot read " + folder_path);
      return false;
    }
  }
  // std::string compares bytes as unsigned, and a prefix sorts first, so each folder comes before
  // everything inside it.
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return true;
}

// A file without a name beside the delta, for the payloads until the manifest is known.
platform::ScopedFd OpenScratch(const std::string& out_path, std::string* error) {
  const size_t slash = out_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : out_path.substr(0, slash + 1);
  // O_TMPFILE makes a file with no name in the output's folder. Example: "out/x.delta" gives
  // folder "out/"; a path without "/" uses ".".
  platform::ScopedFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  std::string pattern = out_path + ".payloads-XXXXXX";
  // Without O_TMPFILE, a named file is made and unlinked at once, so it vanishes when the
  // descriptor closes.
  fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) {
    *error = SystemError("cannot create a scratch file beside " + out_path);
    return fd;
  }
  ::unlink(pattern.c_str());
  return fd;
}

bool WriteAt(int fd, uint64_t offset, const char* data, size_t size) {
  while (size > 0) {
    // pwrite may write less than asked or be interrupted; the loop resumes at the new offset.
    const ssize_t count = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    data += count;
    size -= static_cast<size_t>(count);
    offset += static_cast<uint64_t>(count);
  }
  return true;
}

// Copies `size` bytes from `in` at `from` to `out` at `to` (the ranges do not overlap).
bool CopyRange(int in, uint64_t from, int out, uint64_t to, uint64_t size) {
  while (size > 0) {
    loff_t in_offset = static_cast<loff_t>(from);
    loff_t out_offset = static_cast<loff_t>(to);
    // Up to 1 GiB per call; an error or zero copied hands the rest to the read/write loop below,
    // which fails on error or early end of input.
    const ssize_t copied =
        ::copy_file_range(in, &in_offset, out, &out_offset,
                          static_cast<size_t>(std::min<uint64_t>(size, 1 << 30)), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;
    from += static_cast<uint64_t>(copied);
    to += static_cast<uint64_t>(copied);
    size -= static_cast<uint64_t>(copied);
  }
  std::vector<char> buffer(kChunkSize);
  while (size > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
    const ssize_t got = ::pread(in, buffer.data(), count, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAt(out, to, buffer.data(), static_cast<size_t>(got))) return false;
    from += static_cast<uint64_t>(got);
    to += static_cast<uint64_t>(got);
    size -= static_cast<uint64_t>(got);
  }
  return true;
}

class DeltaWriter {
 public:
  DeltaWriter(std::string old_root, std::string new_root, int scratch)
      : old_root_(std::move(old_root)), new_root_(std::move(new_root)), scratch_(scratch) {}

  // Fills in the source and payload of each file of `manifest`, appending payloads to the
  // scratch file. False with `error` when a file cannot be read or compressed.
  bool AddSources(const std::vector<Entry>& old_entries, Manifest* manifest, DeltaStats* stats,
                  std::string* error) {
    // by_digest finds any old file with the same content, old_files the old file at the same path;
    // both point into old_entries.
    std::map<Sha256Digest, std::vector<const Entry*>> by_digest;
    std::map<std::string, const Entry*, std::less<>> old_files;
    for (const Entry& entry : old_entries) {
      if (entry.kind != EntryKind::kFile) continue;
      by_digest[entry.sha256].push_back(&entry);
      old_files[entry.path] = &entry;
    }
    for (Entry& entry : manifest->entries) {
      if (entry.kind != EntryKind::kFile) continue;
      ++stats->files;
      stats->new_bundle_bytes += entry.size;
      const auto same_path = old_files.find(entry.path);
      // Content present anywhere in the old bundle costs no payload. The same path is preferred
      // when it holds this content, else the first old file with it, the smallest path since
      // old_entries is sorted. Example: new a/x matching old b/y gets source_path b/y and counts
      // as moved.
      if (const auto found = by_digest.find(entry.sha256); found != by_digest.end()) {
        const bool here = same_path != old_files.end() && same_path->second->sha256 == entry.sha256;
        entry.source = FileSource::kUnchanged;
        entry.source_path = here ? entry.path : found->second.front()->path;
        ++stats->unchanged;
        if (!here) ++stats->moved;
        continue;
      }
      // Only an old file at the same path with different content can be a patch reference; a path
      // new to the bundle is stored whole.
      const Entry* old_file = same_path != old_files.end() ? same_path->second : nullptr;
      if (!AddPayload(old_file, &entry, error)) return false;
      ++(entry.source == FileSource::kPatch ? stats->patched : stats->added);
    }
    // A path counts as removed only if no entry of any kind has it in the new bundle.
    std::map<std::string, bool, std::less<>> new_paths;
    for (const Entry& entry : manifest->entries) new_paths[entry.path] = true;
    for (const auto& [path, entry] : old_files) {
      if (new_paths.count(path) == 0) ++stats->removed;
    }
    return true;
  }

  uint64_t payload_bytes() const { return end_; }

 private:
  bool AddPayload(const Entry* old_file, Entry* entry, std::string* error) {
    MappedFile input;
    if (!input.Open(new_root_ + "/" + entry->path, error)) return false;
    // The size recorded while listing must still hold, since the manifest carries it.
    if (input.size() != entry->size) {
      *error = "the new bundle changed while read: " + entry->path;
      return false;
    }
    const uint64_t start = end_;
    // The whole-file payload is always written first, so every changed file has a payload even
    // when no patch is tried.
    std::optional<uint64_t> whole = Compress(input, nullptr, 0, start, error);
    if (!whole) return false;
    entry->source = FileSource::kNew;
    entry->payload_size = *whole;
    end_ = start + *whole;

    // No patch without a same-path old file, against an empty one, or when the window both sizes
    // need exceeds kMaxPatchWindowLog.
    if (old_file == nullptr || old_file->size == 0 ||
        PatchWindowLog(old_file->size, entry->size) > kMaxPatchWindowLog) {
      return true;
    }
    MappedFile reference;
    if (!reference.Open(old_root_ + "/" + old_file->path, error)) return false;
    const int window_log = PatchWindowLog(old_file->size, entry->size);
    const std::optional<uint64_t> patch = Compress(input, &reference, window_log, end_, error);
    if (!patch) return false;
    // A patch is kept only when strictly smaller; a tie keeps the whole file, which needs no
    // reference. Example: whole 1000 bytes at 0 and patch 300 at 1000; the patch is copied to
    // 0..300 and end_ becomes 300. The ranges cannot overlap since the patch is the smaller.
    if (*patch < *whole) {
      // The patch was written right after the whole file; move it down over it.
      if (!CopyRange(scratch_, end_, scratch_, start, *patch)) {
        *error = SystemError("cannot write the scratch file");
        return false;
      }
      entry->source = FileSource::kPatch;
      entry->source_path = old_file->path;
      entry->source_size = old_file->size;
      entry->source_sha256 = old_file->sha256;
      entry->payload_size = *patch;
      end_ = start + *patch;
    }
    // Drops whatever lies past the kept payload: the whole payload's tail or an unused patch.
    if (::ftruncate(scratch_, static_cast<off_t>(end_)) != 0) {
      *error = SystemError("cannot write the scratch file");
      return false;
    }
    return true;
  }

  // Compresses `input` as one frame into the scratch file at `offset`, against `reference`
  // when given (zstd's patch mode: the old file as a prefix, long-distance matching, a
  // window over both). The frame's size, or nullopt with `error`.
  std::optional<uint64_t> Compress(const MappedFile& input, const MappedFile* reference,
                                   int window_log, uint64_t offset, std::string* error) {
    ZSTD_CCtx* cctx = cctx_.get();
    // A pointer for empty input, whose mapping may have no data to point at.
    static const uint8_t kEmpty = 0;
    // cctx_ is reused, so the last file's prefix, window and level are cleared first.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    size_t status = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, LevelFor(input.size()));
    // Lets zstd read straight from the mapping instead of copying it; the whole input is given at
    // once and stays unchanged.
    if (!ZSTD_isError(status)) status = ZSTD_CCtx_setParameter(cctx, ZSTD_c_stableInBuffer, 1);
    // The frame header then records the content size, and zstd reports an error if the input
    // differs.
    if (!ZSTD_isError(status)) status = ZSTD_CCtx_setPledgedSrcSize(cctx, input.size());
    if (reference != nullptr) {
      if (!ZSTD_isError(status)) {
        status = ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
      }
      if (!ZSTD_isError(status))
        status = ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
      if (!ZSTD_isError(status)) {
        status = ZSTD_CCtx_refPrefix(cctx, reference->data(), reference->size());
      }
    }
    ZSTD_inBuffer in{input.size() > 0 ? input.data() : &kEmpty, input.size(), 0};
    uint64_t written = 0;
    size_t remaining = 1;
    // With ZSTD_e_end, remaining reaches 0 once the whole frame is out; each call's output goes to
    // the scratch file at the next offset.
    while (!ZSTD_isError(status) && remaining != 0) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      remaining = ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end);
      if (ZSTD_isError(remaining)) {
        status = remaining;
        break;
      }
      if (!WriteAt(scratch_, offset + written, buffer_.data(), out.pos)) {
        *error = SystemError("cannot write the scratch file");
        return std::nullopt;
      }
      written += out.pos;
    }
    if (ZSTD_isError(status)) {
      *error = std::string("cannot compress: ") + ZSTD_getErrorName(status);
      return std::nullopt;
    }
    return written;
  }

  const std::string old_root_;
  const std::string new_root_;
  const int scratch_;
  // Next free offset in the scratch file, equal to the total payload size.
  uint64_t end_ = 0;
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx_{ZSTD_createCCtx()};
  std::vector<char> buffer_ = std::vector<char>(kChunkSize);
};

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteDelta(const std::string& old_bundle_dir, const std::string& new_bundle_dir,
                const std::string& out_path, DeltaStats* stats, std::string* error) {
  for (const std::string* folder : {&old_bundle_dir, &new_bundle_dir}) {
    if (!IsFolder(*folder)) {
      *error = *folder + " is not a folder";
      return false;
    }
  }
  std::vector<Entry> old_entries;
  Manifest manifest;
  if (!ListBundle(old_bundle_dir, &old_entries, error) ||
      !ListBundle(new_bundle_dir, &manifest.entries, error)) {
    return false;
  }
  const platform::ScopedFd scratch = OpenScratch(out_path, error);
  if (!scratch.valid()) return false;
  DeltaWriter writer(old_bundle_dir, new_bundle_dir, scratch.get());
  if (!writer.AddSources(old_entries, &manifest, stats, error)) return false;
  // Encoded only after AddSources, since the head carries each file's source and payload size.
  const std::optional<std::string> head = EncodeDeltaHead(manifest, error);
  if (!head) return false;

  // O_TRUNC replaces any existing file; it is opened only once all payloads are ready.
  platform::ScopedFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) {
    *error = SystemError("cannot create " + out_path);
    return false;
  }
  // Head at offset 0, payloads straight after it in scratch order; Close is checked so a deferred
  // write error is caught.
  if (!WriteAt(out.get(), 0, head->data(), head->size()) ||
      !CopyRange(scratch.get(), 0, out.get(), head->size(), writer.payload_bytes()) ||
      out.Close() != 0) {
    *error = SystemError("cannot write " + out_path);
    return false;
  }
  stats->delta_bytes = head->size() + writer.payload_bytes();
  return true;
}

}  // namespace

bool CreateDelta(const std::string& old_bundle_dir, const std::string& new_bundle_dir,
                 const std::string& out_path, DeltaStats* stats, std::string* error) {
  DeltaStats local;
  if (!WriteDelta(old_bundle_dir, new_bundle_dir, out_path, &local, error)) {
    ::unlink(out_path.c_str());
    return false;
  }
  if (stats != nullptr) *stats = local;
  return true;
}

}  // namespace app_shell::delta
