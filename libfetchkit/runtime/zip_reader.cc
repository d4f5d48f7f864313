/*
 * Extracts a zip archive into a folder and reads an archive's global comment, reading the file
 * through a descriptor of its own that minizip uses via the Stream* callbacks over an
 * ArchiveStream. Unzip opens an Archive and hands its handle to an Extractor, which walks the
 * entries in archive order. Each header is decoded by ReadEntryInfo, its name is checked, missing
 * folders are made, and regular files are written at once while symbolic links are only queued.
 * After the last entry, CreateLinks creates every queued link and then re-checks each one on disk,
 * removing them all if any leads outside the destination.
 */
#include "runtime/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/fd_io.h"
#include "platform/scoped_fd.h"
#include "runtime/logging.h"

namespace runtime {
namespace {

using platform::ScopedFd;

// One buffer of this size is allocated per Extractor and reused for every file it inflates.
constexpr size_t kCopyBufferSize = 256 * 1024;
// Longest name kept; the name buffer is one byte longer so minizip has room for a terminator.
constexpr size_t kMaxNameLength = 65535;
// readlink is given one byte more than this, so a result filling the whole buffer reveals a longer
// target and is refused.
constexpr size_t kMaxLinkTargetLength = 4095;
// Bounds how many on-disk links ResolvesInside follows, so a cycle of links fails instead of
// looping forever.
constexpr int kMaxLinkHops = 40;
// Host-system codes from the upper byte of "version made by"; only for these two are the upper 16
// bits of the external attributes read as a Unix mode.
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMacOsX = 19;
constexpr uint16_t kExtendedTimestampId = 0x5455;
// Directory bit of the MS-DOS attributes in the low byte of the external attributes, consulted
// only when no Unix mode is present.
constexpr unsigned long kMsDosDirectoryAttribute = 0x10;

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Entry names are user data: they only reach the log when INFO logging is on.
std::string Shown(std::string_view name) {
  // Without INFO logging every entry name is replaced by the same placeholder.
  if (!IsLoggingEnabled()) return "(redacted)";
  // Built in steps: "literal" + std::string trips a false -Wrestrict in GCC 12 at -O3.
  std::string shown = "'";
  shown.append(name);
  shown.push_back('\'');
  return shown;
}

// minizip reads the archive through these callbacks over a descriptor opened by us,
// so an open failure keeps the system's error and reads go straight to pread.
struct ArchiveStream {
  int fd = -1;
  uint64_t offset = 0;
  int error = 0;
};

// The stream handle minizip keeps is `opaque` itself, i.e. the Archive's ArchiveStream; the file
// name is ignored because the descriptor is already open.
voidpf ZCALLBACK StreamOpen(voidpf opaque, const void* /*filename*/, int /*mode*/) {
  return opaque;
}

// Reads at the stream's own offset with pread, continuing after short reads and retrying on EINTR;
// it stops at end of file or on an error (kept for StreamError), so it may return fewer bytes than
// asked.
uLong ZCALLBACK StreamRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<ArchiveStream*>(stream);
  uLong done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(s->fd, static_cast<char*>(buf) + done, size - done, static_cast<off_t>(s->offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      s->error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<uLong>(n);
    s->offset += static_cast<uint64_t>(n);
  }
  return done;
}

// The archive is opened read-only, so every write fails and records EBADF.
uLong ZCALLBACK StreamWrite(voidpf, voidpf stream, const void*, uLong) {
  static_cast<ArchiveStream*>(stream)->error = EBADF;
  return 0;
}

ZPOS64_T ZCALLBACK StreamTell(voidpf, voidpf stream) {
  return static_cast<ArchiveStream*>(stream)->offset;
}

// Seeking only moves the stored offset; SEEK_END takes the file size from fstat. An offset beyond
// the end is accepted, and a later read there returns 0 bytes.
long ZCALLBACK StreamSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<ArchiveStream*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->offset;
      break;
    case ZLIB_FILEFUNC_SEEK_END: {
      struct stat st {};
      if (::fstat(s->fd, &st) != 0) {
        s->error = errno;
        return -1;
      }
      base = static_cast<uint64_t>(st.st_size);
      break;
    }
    default:
      return -1;
  }
  s->offset = base + offset;
  return 0;
}

// Nothing to close here: the descriptor belongs to the Archive's ScopedFd.
int ZCALLBACK StreamClose(voidpf, voidpf) { return 0; }

int ZCALLBACK StreamError(voidpf, voidpf stream) {
  return static_cast<ArchiveStream*>(stream)->error;
}

struct UnzFileCloser {
  void operator()(void* file) const { unzClose(static_cast<unzFile>(file)); }
};
using ScopedUnzFile = std::unique_ptr<void, UnzFileCloser>;

// An archive opened for reading: the descriptor, the callbacks and the minizip handle
// live and die together.
class Archive {
 public:
  // Returns false and sets `error` (an errno value, or 0 for "not a zip archive").
  bool Open(const std::string& path, int* error) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.valid()) {
      *error = errno;
      return false;
    }
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    stream_.fd = fd_.get();
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = StreamOpen;
    funcs.zread_file = StreamRead;
    funcs.zwrite_file = StreamWrite;
    funcs.ztell64_file = StreamTell;
    funcs.zseek64_file = StreamSeek;
    funcs.zclose_file = StreamClose;
    funcs.zerror_file = StreamError;
    funcs.opaque = &stream_;
    // unzOpen2_64 reads the central directory through the callbacks; a null result with
    // stream_.error still 0 means the reads worked but no zip structure was found. funcs.opaque
    // points at stream_, so the Archive must not be moved once opened.
    unz_.reset(unzOpen2_64(path.c_str(), &funcs));
    if (!unz_) {
      *error = stream_.error;
      return false;
    }
    return true;
  }

  unzFile get() const { return static_cast<unzFile>(unz_.get()); }

 private:
  ScopedFd fd_;
  ArchiveStream stream_;
  // Members are destroyed in reverse order, so the minizip handle closes before the descriptor.
  ScopedUnzFile unz_;  // Last: closed before the stream it reads from.
};

struct EntryInfo {
  std::string name;
  bool is_directory = false;
  bool is_symlink = false;
  bool executable = false;
  bool encrypted = false;
  time_t mtime = 0;
  uint64_t size = 0;
};

// Splits on "/" and drops empty and "." components but keeps ".."; for example "a//./b/" gives
// {"a", "b"}.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Joins at most the first `count` components with "/"; a count beyond the size joins all of them.
std::string JoinPath(const std::vector<std::string>& parts, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (!joined.empty()) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Absolute names and names with a ".." component would be written outside the
// destination folder.
bool IsSafeName(std::string_view name, const std::vector<std::string>& parts) {
  // An empty component list means the name held only slashes and dots, e.g. "/" or "./.".
  if (name.empty() || name.front() == '/' || parts.empty()) return false;
  for (const std::string& part : parts) {
    if (part == "..") return false;
  }
  return true;
}

// Only the year is shifted, since tm_unz holds the full year; tm_isdst of -1 lets mktime decide
// daylight saving for this local time.
time_t DosTimeToTime(const tm_unz& dos) {
  struct tm t {};
  t.tm_sec = static_cast<int>(dos.tm_sec);
  t.tm_min = static_cast<int>(dos.tm_min);
  t.tm_hour = static_cast<int>(dos.tm_hour);
  t.tm_mday = static_cast<int>(dos.tm_mday);
  t.tm_mon = static_cast<int>(dos.tm_mon);
  t.tm_year = static_cast<int>(dos.tm_year) - 1900;
  t.tm_isdst = -1;
  return ::mktime(&t);
}

// The extended-timestamp extra field carries the modification time in UTC with
// one-second precision; the DOS time is local and two-second grained.
bool ExtendedTimestamp(const unsigned char* extra, size_t size, time_t* mtime) {
  // Each extra-field record is a little-endian 16-bit id and 16-bit length followed by that many
  // bytes; a record running past `size` ends the search with false.
  size_t pos = 0;
  while (pos + 4 <= size) {
    const uint16_t id = static_cast<uint16_t>(extra[pos] | (extra[pos + 1] << 8));
    const uint16_t length = static_cast<uint16_t>(extra[pos + 2] | (extra[pos + 3] << 8));
    const size_t data = pos + 4;
    if (data + length > size) return false;
    // Bit 0 of the timestamp flags byte says a modification time follows, e.g. record bytes 55 54
    // 05 00 01 plus four time bytes.
    if (id == kExtendedTimestampId && length >= 5 && (extra[data] & 1) != 0) {
      // The four bytes are little-endian and are reinterpreted as signed, so times before 1970
      // stay negative.
      const uint32_t value = static_cast<uint32_t>(extra[data + 1]) |
                             (static_cast<uint32_t>(extra[data + 2]) << 8) |
                             (static_cast<uint32_t>(extra[data + 3]) << 16) |
                             (static_cast<uint32_t>(extra[data + 4]) << 24);
      *mtime = static_cast<time_t>(static_cast<int32_t>(value));
      return true;
    }
    pos = data + length;
  }
  return false;
}

bool ReadEntryInfo(unzFile zip, std::string* name_buffer, std::vector<unsigned char>* extra,
                   EntryInfo* entry) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, name_buffer->data(), name_buffer->size(), extra->data(),
                              extra->size(), nullptr, 0) != UNZ_OK) {
    return false;
  }
  // info.size_filename is the stored length, which may exceed what fitted in the buffer, hence the
  // clamp.
  entry->name.assign(name_buffer->data(), std::min<size_t>(info.size_filename, kMaxNameLength));
  // Cutting at the first NUL keeps an embedded NUL from hiding the rest of the name from the
  // checks.
  entry->name.resize(std::strlen(entry->name.c_str()));
  const unsigned host = static_cast<unsigned>(info.version >> 8);
  const mode_t mode =
      (host == kHostUnix || host == kHostMacOsX) ? static_cast<mode_t>(info.external_fa >> 16) : 0;
  entry->is_symlink = S_ISLNK(mode);
  // A symlink is never a directory; otherwise a trailing slash, a Unix directory mode, or (with no
  // Unix mode) the DOS directory bit makes one.
  entry->is_directory =
      !entry->is_symlink && ((!entry->name.empty() && entry->name.back() == '/') || S_ISDIR(mode) ||
                             (mode == 0 && (info.external_fa & kMsDosDirectoryAttribute) != 0));
  // Only a regular file with at least one execute bit counts as executable.
  entry->executable = S_ISREG(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  entry->encrypted = (info.flag & 1) != 0;
  entry->size = info.uncompressed_size;
  // The extended timestamp wins; its length is clamped to the buffer, and without one the local
  // DOS time is used.
  if (!ExtendedTimestamp(extra->data(), std::min<size_t>(info.size_file_extra, extra->size()),
                         &entry->mtime)) {
    entry->mtime = DosTimeToTime(info.tmu_date);
  }
  return true;
}

// Follows `target` from the folder `link_dir` (relative to the destination) the way
// the kernel would and answers whether every step stays inside the destination. With
// `root` set, links met on the way are read from disk below `root`; without it the
// check is purely textual.
bool ResolvesInside(const std::string* root, const std::vector<std::string>& link_dir,
                    std::string_view target) {
  // `position` holds components relative to the destination; a ".." with nothing left to pop
  // leaves it. From link folder {"a"}, "../b" ends at {"b"} and passes, while "../../x" fails at
  // its second "..".
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> position = link_dir;
  std::deque<std::string> pending;
  for (auto& part : SplitPath(target)) pending.push_back(std::move(part));
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (position.empty()) return false;
      position.pop_back();
      continue;
    }
    position.push_back(std::move(part));
    if (root == nullptr) continue;
    const std::string on_disk = *root + "/" + JoinPath(position, position.size());
    struct stat st {};
    // Paths that are missing or are not links are walked through as plain components.
    if (::lstat(on_disk.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxLinkHops) return false;
    std::string next(kMaxLinkTargetLength + 1, '\0');
    const ssize_t n = ::readlink(on_disk.c_str(), next.data(), next.size());
    if (n <= 0 || static_cast<size_t>(n) > kMaxLinkTargetLength) return false;
    next.resize(static_cast<size_t>(n));
    // An absolute target anywhere on the way fails, as the first check does for the starting
    // target.
    if (next.front() == '/') return false;
    // The link's own component is replaced by its target's components, placed ahead of what
    // remains, so they resolve from the link's folder.
    position.pop_back();
    auto parts = SplitPath(next);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

struct PendingLink {
  std::string name;
  std::string target;
};

// Extracts one archive into one folder. Used once, on the calling thread.
class Extractor {
 public:
  Extractor(unzFile zip, std::string dest) : zip_(zip), dest_(std::move(dest)) {
    buffer_.resize(kCopyBufferSize);
  }

  // Order matters: all folders and files are written before any link exists, and links are created
  // and verified last.
  bool Run() {
    if (!MakeDestination()) return false;
    std::string name_buffer(kMaxNameLength + 1, '\0');
    // 65536 bytes hold any extra field, whose length is a 16-bit number.
    std::vector<unsigned char> extra(65536);
    int status = unzGoToFirstFile(zip_);
    while (status == UNZ_OK) {
      EntryInfo entry;
      if (!ReadEntryInfo(zip_, &name_buffer, &extra, &entry)) {
        LOG(ERROR) << "Cannot read ZIP entry information";
        return false;
      }
      if (!ExtractEntry(entry)) return false;
      status = unzGoToNextFile(zip_);
    }
    // Any status other than UNZ_OK ends the loop; only the end-of-list status counts as success.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
      LOG(ERROR) << "Cannot read the next ZIP entry";
      return false;
    }
    return CreateLinks();
  }

 private:
  bool ExtractEntry(const EntryInfo& entry) {
    const std::vector<std::string> parts = SplitPath(entry.name);
    // "./" names the destination itself.
    if (parts.empty() && entry.is_directory && !entry.name.empty() && entry.name.front() != '/') {
      return true;
    }
    if (!IsSafeName(entry.name, parts)) {
      LOG(ERROR) << "Found unsafe entry " << Shown(entry.name) << " in ZIP";
      return false;
    }
    const std::string relative = JoinPath(parts, parts.size());
    if (entry.is_directory) return MakeDirectories(parts);
    if (!MakeParentDirectories(parts)) return false;
    if (entry.is_symlink) return QueueLink(entry, parts, relative);
    return ExtractFile(entry, relative);
  }

  bool MakeParentDirectories(const std::vector<std::string>& parts) {
    // IsSafeName guarantees at least one component here, so dropping the last one is valid.
    return MakeDirectories(std::vector<std::string>(parts.begin(), parts.end() - 1));
  }

  // Creates the folder `parts` (relative to the destination) and its missing parents.
  // Every existing component must be a real folder: a link there would send this and
  // later entries elsewhere.
  bool MakeDirectories(const std::vector<std::string>& parts) {
    std::string relative;
    for (const std::string& part : parts) {
      if (!relative.empty()) relative += '/';
      relative += part;
      // made_ lets later entries skip re-checking folders this run already created or verified.
      if (made_.count(relative) != 0) continue;
      const std::string path = dest_ + "/" + relative;
      struct stat st {};
      const bool exists = ::lstat(path.c_str(), &st) == 0;
      if ((exists && !S_ISDIR(st.st_mode)) ||
          (!exists && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)) {
        LOG(ERROR) << "Cannot create directory " << Shown(JoinPath(parts, parts.size()));
        return false;
      }
      made_.insert(relative);
    }
    return true;
  }

  // The destination itself may be reached through links (a temporary folder often is).
  bool MakeDestination() {
    std::error_code error;
    // Unlike MakeDirectories, this follows links in the destination path itself.
    std::filesystem::create_directories(dest_, error);
    if (error || !std::filesystem::is_directory(dest_, error)) {
      LOG(ERROR) << "Cannot create directory " << Shown(dest_);
      return false;
    }
    return true;
  }

  bool ExtractFile(const EntryInfo& entry, const std::string& relative) {
    const std::string path = dest_ + "/" + relative;
    // O_EXCL fails on any existing name and O_NOFOLLOW on a link, so nothing is overwritten or
    // written through a link.
    ScopedFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!out.valid()) {
      LOG(ERROR) << "Cannot create file " << Shown(relative);
      LOG(ERROR) << "Cannot extract file " << Shown(relative) << " from ZIP";
      return false;
    }
    // A partly written file is removed so a failure leaves no truncated output.
    if (!WriteContents(entry, out.get()) || !FinishFile(entry, &out)) {
      out.reset();
      if (::unlink(path.c_str()) != 0) {
        LOG(ERROR) << "Cannot delete partially extracted file " << Shown(relative);
      }
      LOG(ERROR) << "Cannot extract file " << Shown(relative) << " from ZIP";
      return false;
    }
    return true;
  }

  // Inflates the current entry into `fd`. A CRC mismatch or short data fails.
  bool WriteContents(const EntryInfo& entry, int fd) {
    if (entry.encrypted) return false;
    if (unzOpenCurrentFile(zip_) != UNZ_OK) return false;
    bool ok = true;
    while (true) {
      // A negative count is a decompression error; the loop ends when 0 bytes remain.
      const int n = unzReadCurrentFile(zip_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      if (!platform::WriteAll(fd, buffer_.data(), static_cast<size_t>(n))) {
        ok = false;
        break;
      }
    }
    // Closing is checked because minizip reports a CRC mismatch of a fully read entry from
    // unzCloseCurrentFile.
    if (unzCloseCurrentFile(zip_) != UNZ_OK) ok = false;
    return ok;
  }

  static bool FinishFile(const EntryInfo& entry, ScopedFd* out) {
    // The access time is left unchanged (UTIME_OMIT); the modification time becomes the entry's,
    // with zero nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {entry.mtime, 0}};
    if (::futimens(out->get(), times) != 0) return false;
    if (entry.executable) {
      struct stat st {};
      if (::fstat(out->get(), &st) != 0) return false;
      const mode_t mode = st.st_mode & 07777;
      // Each read bit shifted right by two becomes the matching execute bit: 0644 gives 0755 and
      // 0640 gives 0750.
      if (::fchmod(out->get(), mode | ((mode & 0444) >> 2)) != 0) return false;
    }
    // Close is checked since write errors can surface only when the file is closed.
    return out->Close() == 0;
  }

  bool QueueLink(const EntryInfo& entry, const std::vector<std::string>& parts,
                 const std::string& relative) {
    std::string target;
    if (!ReadLinkTarget(entry, &target)) {
      LOG(ERROR) << "Cannot extract file " << Shown(relative) << " from ZIP";
      return false;
    }
    const std::vector<std::string> link_dir(parts.begin(), parts.end() - 1);
    // A first, purely textual check; links are verified on disk once all exist.
    if (!ResolvesInside(nullptr, link_dir, target)) {
      LOG(ERROR) << "Found unsafe entry " << Shown(relative) << " in ZIP";
      return false;
    }
    links_.push_back({relative, std::move(target)});
    return true;
  }

  bool ReadLinkTarget(const EntryInfo& entry, std::string* target) {
    // A link target must be 1 to kMaxLinkTargetLength bytes and unencrypted.
    if (entry.encrypted || entry.size == 0 || entry.size > kMaxLinkTargetLength) return false;
    if (unzOpenCurrentFile(zip_) != UNZ_OK) return false;
    target->resize(static_cast<size_t>(entry.size));
    const int n = unzReadCurrentFile(zip_, target->data(), static_cast<unsigned>(target->size()));
    const bool closed = unzCloseCurrentFile(zip_) == UNZ_OK;
    // Only a complete read without NUL bytes is accepted, since symlink takes a NUL-terminated
    // text.
    return closed && n == static_cast<int>(entry.size) && target->find('\0') == std::string::npos;
  }

  bool CreateLinks() {
    // `made` counts the links already created when one fails, and exactly those are removed.
    for (size_t made = 0; made < links_.size(); ++made) {
      const PendingLink& link = links_[made];
      const std::string path = dest_ + "/" + link.name;
      if (::symlink(link.target.c_str(), path.c_str()) != 0) {
        LOG(ERROR) << "Cannot create file " << Shown(link.name);
        LOG(ERROR) << "Cannot extract file " << Shown(link.name) << " from ZIP";
        // The links made so far passed only the textual check; together they may lead out.
        RemoveLinks(made);
        return false;
      }
    }
    // With every link in place, follow each one through the links it meets.
    for (const PendingLink& link : links_) {
      // The last component is the link itself; the rest is the folder its target resolves from.
      auto parts = SplitPath(link.name);
      parts.pop_back();
      if (!ResolvesInside(&dest_, parts, link.target)) {
        LOG(ERROR) << "Found unsafe entry " << Shown(link.name) << " in ZIP";
        // Any unsafe link removes every link, since they all now exist on disk.
        RemoveLinks(links_.size());
        return false;
      }
    }
    return true;
  }

  // Removes the first `count` links of the archive from disk.
  void RemoveLinks(size_t count) {
    // unlink failures are ignored; the caller already reports the error.
    for (size_t i = 0; i < count && i < links_.size(); ++i) {
      ::unlink((dest_ + "/" + links_[i].name).c_str());
    }
  }

  // Not owned: the Archive that opened it must outlive this Extractor.
  unzFile zip_;
  std::string dest_;
  std::vector<char> buffer_;
  // Relative folder paths ("a", "a/b") already created or checked in this run.
  std::unordered_set<std::string> made_;
  // Queued links in archive order, with normalized relative names.
  std::vector<PendingLink> links_;
};

// Keeps a lone "/" but strips "/tmp/out//" to "/tmp/out", so appending "/" and a name never
// doubles the slash.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool Unzip(const std::string& zip_path, const std::string& dest_dir) {
  Archive archive;
  int error = 0;
  if (!archive.Open(zip_path, &error)) {
    LOG(ERROR) << "Cannot open " << zip_path << ": "
               << (error != 0 ? ErrorText(error) : std::string("not a ZIP archive"));
    return false;
  }
  // The destination is checked only after the archive opened, so an unopenable archive is reported
  // first.
  if (dest_dir.empty()) {
    LOG(ERROR) << "Cannot create directory " << Shown(dest_dir);
    return false;
  }
  Extractor extractor(archive.get(), StripTrailingSlashes(dest_dir));
  return extractor.Run();
}

bool ReadZipComment(const std::string& zip_path, std::string* comment) {
  comment->clear();
  Archive archive;
  int error = 0;
  if (!archive.Open(zip_path, &error)) return false;
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(archive.get(), &info) != UNZ_OK) return false;
  // No comment: success with `comment` left empty.
  if (info.size_comment == 0) return true;
  // One extra byte for minizip's terminator; the returned count of copied bytes trims the string.
  std::string text(info.size_comment + 1, '\0');
  const int n = unzGetGlobalComment(archive.get(), text.data(), text.size());
  if (n < 0) return false;
  text.resize(static_cast<size_t>(n));
  *comment = std::move(text);
  return true;
}

}  // namespace runtime
