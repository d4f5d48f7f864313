/*
 * Rebuilds a bundle into a new staging folder from the installed copy and a delta file. ApplyDelta
 * opens the delta, reads its head, checks the installed folder, creates the staging folder and
 * runs a Builder, deleting that folder if the build fails. The Builder makes three passes over the
 * manifest: folders and files in order, then links, then folder modes in reverse. Each file is
 * either copied from the installed bundle and verified, or decoded with zstd from its payload,
 * with the installed file as prefix for a patch. ReadDeltaSummary reads only the head and totals
 * the file entries.
 */
#include "app_shell/delta/delta_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "app_shell/delta/delta_format.h"
#include "app_shell/delta/mapped_file.h"
#include "app_shell/delta/sha256.h"
#include "platform/clone_file.h"
#include "platform/fd_io.h"
#include "platform/scoped_fd.h"
#include "runtime/file_path.h"
#include "runtime/file_util.h"

namespace app_shell::delta {
namespace {

// One MiB for each of the Builder's read and decode buffers.
constexpr size_t kBufferSize = 1 << 20;
// How much of an installed file is digested between two looks at the cancel flag.
constexpr size_t kDigestStep = 16 << 20;

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Reads errno when called, so it must come straight after the failing system call.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Builds one staging folder from one delta; all state lives for that one build.
class Builder {
 public:
  // installed and staging are held by reference, so the Builder must not outlive the caller's
  // strings; ApplyDelta uses it as a temporary.
  Builder(int delta_fd, const std::string& installed, const std::string& staging,
          const std::atomic<bool>* cancel)
      : delta_fd_(delta_fd), installed_(installed), staging_(staging), cancel_(cancel) {}

  // Empty on success, else why not.
  std::string Build(const DeltaHead& head) {
    // dctx_ is null when ZSTD_createDCtx could not allocate.
    if (!dctx_) return "out of memory";
    // Payloads lie back to back from here in the order of file entries; each file entry advances
    // the offset by its payload_size, whatever its source.
    uint64_t payload_offset = head.payload_offset;
    for (const Entry& entry : head.manifest.entries) {
      if (Cancelled()) return "cancelled";
      std::string failure;
      switch (entry.kind) {
        case EntryKind::kDirectory:
          // Created at 0700 so files can be written into it; the manifest's mode comes in the last
          // pass. Relies on each folder's entry preceding those inside it, and fails on a path
          // that already exists.
          if (::mkdir(Staged(entry.path).c_str(), 0700) != 0) {
            failure = SystemError("cannot create " + entry.path);
          }
          break;
        case EntryKind::kSymlink:
          // Links come last, so nothing is ever written through one.
          break;
        case EntryKind::kFile:
          failure = BuildFile(entry, payload_offset);
          payload_offset += entry.payload_size;
          break;
      }
      if (!failure.empty()) return failure;
    }
    for (const Entry& entry : head.manifest.entries) {
      if (entry.kind == EntryKind::kSymlink &&
          ::symlink(entry.link_target.c_str(), Staged(entry.path).c_str()) != 0) {
        return SystemError("cannot create link " + entry.path);
      }
    }
    // Folder modes last, deepest first, so a read-only folder is filled before it closes.
    for (auto it = head.manifest.entries.rbegin(); it != head.manifest.entries.rend(); ++it) {
      // Reverse manifest order reaches a folder's contents before the folder itself.
      if (it->kind == EntryKind::kDirectory && ::chmod(Staged(it->path).c_str(), it->mode) != 0) {
        return SystemError("cannot set the mode of " + it->path);
      }
    }
    return std::string();
  }

 private:
  // A null flag means the build cannot be cancelled; it is polled between entries, decode steps
  // and digest steps.
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }
  std::string Staged(const std::string& path) const { return staging_ + "/" + path; }
  std::string Installed(const std::string& path) const { return installed_ + "/" + path; }

  std::string BuildFile(const Entry& entry, uint64_t payload_offset) {
    // For a new file reference stays unopened; WritePayload only uses it for a patch.
    if (entry.source == FileSource::kUnchanged) return CopyUnchanged(entry);
    MappedFile reference;
    if (entry.source == FileSource::kPatch) {
      if (std::string failure = MapReference(entry, &reference); !failure.empty()) return failure;
    }
    return WritePayload(entry, payload_offset, reference);
  }

  std::string CopyUnchanged(const Entry& entry) {
    const std::string target = Staged(entry.path);
    const platform::FileError copied =
        platform::CloneOrCopyFile(Installed(entry.source_path), target);
    if (!copied.ok()) {
      // Missing-file, link-loop and invalid-argument errors are reported as a changed installed
      // file; any other error as a copy failure.
      if (copied.system_error == ENOENT || copied.system_error == ELOOP ||
          copied.system_error == EINVAL) {
        return "file changed by the user: " + entry.source_path;
      }
      return "cannot copy " + entry.source_path + ": " + copied.reason;
    }
    uint64_t size = 0;
    // The copy, not the source, is digested; a match shows the source held the recorded content
    // when copied.
    const std::optional<Sha256Digest> digest = Sha256OfFile(target, &size);
    if (!digest) return SystemError("cannot read " + entry.path);
    if (size != entry.size || *digest != entry.sha256) {
      return "file changed by the user: " + entry.source_path;
    }
    // The mode comes from the manifest, not from the installed file.
    if (::chmod(target.c_str(), entry.mode) != 0) {
      return SystemError("cannot set the mode of " + entry.path);
    }
    return std::string();
  }

  std::string MapReference(const Entry& entry, MappedFile* reference) {
    std::string error;
    // A missing file or a size other than source_size fails before any hashing.
    if (!reference->Open(Installed(entry.source_path), &error) ||
        reference->size() != entry.source_size) {
      return "file changed by the user: " + entry.source_path;
    }
    Sha256 sha;
    // Example: a 40 MiB file is hashed in steps at 0, 16 and 32 MiB, the last of 8 MiB, with a
    // cancel check before each; an empty file skips the loop.
    for (size_t done = 0; done < reference->size(); done += kDigestStep) {
      if (Cancelled()) return "cancelled";
      sha.Update(reference->data() + done, std::min(kDigestStep, reference->size() - done));
    }
    // A mismatch stops the patch before zstd uses the file as its prefix.
    if (sha.Finish() != entry.source_sha256) {
      return "file changed by the user: " + entry.source_path;
    }
    return std::string();
  }

  // Decodes the entry's payload into its staged file, checking size and digest.
  std::string WritePayload(const Entry& entry, uint64_t payload_offset,
                           const MappedFile& reference) {
    const bool patch = entry.source == FileSource::kPatch;
    const std::string failed = (patch ? "patch failed: " : "corrupt payload: ") + entry.path;
    ZSTD_DCtx* dctx = dctx_.get();
    // dctx_ is reused for every file, so the last file's prefix and window limit must be cleared.
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
    // The window a frame may ask for is bounded by what its file needs, which bounds the
    // memory a damaged or hostile payload can claim.
    const int window_log = patch ? PatchWindowLog(entry.source_size, entry.size) : kMaxNewWindowLog;
    size_t status = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log);
    if (!ZSTD_isError(status) && patch && reference.size() > 0) {
      status = ZSTD_DCtx_refPrefix(dctx, reference.data(), reference.size());
    }
    // status holds the first error of either setup call.
    if (ZSTD_isError(status)) return failed + ": " + ZSTD_getErrorName(status);

    const std::string target = Staged(entry.path);
    platform::ScopedFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return SystemError("cannot create " + entry.path);

    Sha256 sha;
    uint64_t written = 0;
    uint64_t read_at = payload_offset;
    const uint64_t end = payload_offset + entry.payload_size;
    size_t pending = 1;  // zstd's hint: 0 once the frame is complete
    ZSTD_inBuffer in{in_.data(), 0, 0};
    for (;;) {
      if (Cancelled()) return "cancelled";
      // When input runs out, up to one buffer more of the payload is read; once all is read,
      // decoding goes on with empty input until zstd reports the frame complete.
      if (in.pos == in.size) {
        if (read_at == end) {
          if (pending == 0) break;
          // All input given; what zstd still holds must come out without more.
        } else {
          const size_t count = static_cast<size_t>(std::min<uint64_t>(end - read_at, in_.size()));
          if (!ReadExactlyAt(delta_fd_, read_at, in_.data(), count)) {
            return SystemError("cannot read the delta");
          }
          read_at += count;
          in = ZSTD_inBuffer{in_.data(), count, 0};
        }
      }
      // A complete frame with payload bytes still unread means the payload holds more than one
      // frame.
      if (pending == 0) return failed + ": data after the end of its frame";
      ZSTD_outBuffer out_buffer{out_.data(), out_.size(), 0};
      const size_t in_before = in.pos;
      pending = ZSTD_decompressStream(dctx, &out_buffer, &in);
      if (ZSTD_isError(pending)) return failed + ": " + ZSTD_getErrorName(pending);
      // No output, no input consumed and nothing left to read, with the frame still open, means
      // the payload stops mid-frame; without this the loop would spin.
      if (out_buffer.pos == 0 && in.pos == in_before && read_at == end && pending != 0) {
        return failed + ": the payload ends inside its frame";
      }
      // Checked before writing, so the file never grows past entry.size and entry.size - written
      // never wraps. Example: size 100 with 90 written leaves room for 10; an 11-byte step fails.
      if (out_buffer.pos > entry.size - written) return "digest mismatch: " + entry.path;
      sha.Update(out_.data(), out_buffer.pos);
      if (!platform::WriteAll(out.get(), out_.data(), out_buffer.pos)) {
        return SystemError("cannot write " + entry.path);
      }
      written += out_buffer.pos;
    }
    // Catches a payload that ends short of entry.size as well as wrong content.
    if (written != entry.size || sha.Finish() != entry.sha256) {
      return "digest mismatch: " + entry.path;
    }
    if (::fchmod(out.get(), entry.mode) != 0) {
      return SystemError("cannot set the mode of " + entry.path);
    }
    // Close returns a deferred write error as an errno value; putting it back in errno lets
    // SystemError name it.
    if (const int error = out.Close(); error != 0) {
      errno = error;
      return SystemError("cannot write " + entry.path);
    }
    return std::string();
  }

  const int delta_fd_;
  const std::string& installed_;
  const std::string& staging_;
  const std::atomic<bool>* const cancel_;
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx_{ZSTD_createDCtx()};
  std::vector<char> in_ = std::vector<char>(kBufferSize);
  std::vector<char> out_ = std::vector<char>(kBufferSize);
};

platform::ScopedFd OpenDelta(const std::string& path, std::string* error) {
  platform::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) *error = SystemError("cannot open the delta " + path);
  return fd;
}

}  // namespace

// Counts file entries only, unchanged ones included, since their bytes are part of the new bundle.
std::optional<DeltaSummary> ReadDeltaSummary(const std::string& delta_path, std::string* error) {
  const platform::ScopedFd fd = OpenDelta(delta_path, error);
  if (!fd.valid()) return std::nullopt;
  const std::optional<DeltaHead> head = ReadDeltaHead(fd.get(), error);
  if (!head) return std::nullopt;
  DeltaSummary summary;
  for (const Entry& entry : head->manifest.entries) {
    if (entry.kind != EntryKind::kFile) continue;
    summary.new_bundle_bytes += entry.size;
    ++summary.file_count;
  }
  return summary;
}

ApplyResult ApplyDelta(const std::string& delta_path, const std::string& installed_bundle,
                       const std::string& staging, const std::atomic<bool>* cancel) {
  ApplyResult result;
  const platform::ScopedFd fd = OpenDelta(delta_path, &result.reason);
  if (!fd.valid()) return result;
  const std::optional<DeltaHead> head = ReadDeltaHead(fd.get(), &result.reason);
  if (!head) return result;
  struct stat installed {};
  // stat follows links, so an installed bundle reached through a link to a folder passes.
  if (::stat(installed_bundle.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode)) {
    result.reason = "the installed bundle is missing: " + installed_bundle;
    return result;
  }
  // mkdir fails if staging exists, so the build starts empty; failures before this point leave
  // nothing to remove.
  if (::mkdir(staging.c_str(), 0755) != 0) {
    result.reason = SystemError("cannot create the staging folder " + staging);
    return result;
  }
  result.reason = Builder(fd.get(), installed_bundle, staging, cancel).Build(*head);
  result.ok = result.reason.empty();
  // Only the staging folder this call created is removed, on any failure including cancellation.
  if (!result.ok && !runtime::DeletePathRecursively(runtime::FilePath(staging))) {
    result.reason +=
        " (and the staging folder could not be removed: " + std::string(std::strerror(errno)) + ")";
  }
  return result;
}

}  // namespace app_shell::delta
