/*
 * Stores unsent events one JSON file each, behind a magic line, in a private folder, and hands
 * them back to one process at a time. Write encodes each event and writes it under a dot-prefixed
 * temporary name. It syncs the file, renames it to a name built from the event's time, pid and
 * order, and trims the folder. TrimToCap drops files from the front of the sorted listing until
 * the total fits max_bytes_. ClaimFor takes a non-blocking flock on the folder's lock file,
 * decodes every event file in name order, deletes those that do not decode and returns the given
 * owner's events.
 */
#include "app_shell/data_reporter/event_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "platform/fd_io.h"
#include "runtime/file_util.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

// The first line of every event file; a file without it is not ours or not this version.
constexpr char kMagic[] = "fetchkit-event-spool 1\n";
constexpr char kEventSuffix[] = ".event";
constexpr char kLockName[] = "lock";

// An open file descriptor, closed when the owner lets go.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  ~ScopedDescriptor() {
    // A negative descriptor marks a failed open and is never closed.
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  const int fd_;
};

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Sorts by event time, then by writer and counter: zero-padded so that text order is
// event order.
std::string FileNameFor(const SpooledEvent& event) {
  // created_us 42, pid 7 and order 3 give
  // "00000000000000000042-0000000007-00000000000000000003.event". That is 58 characters, inside
  // the buffer.
  char name[96];
  std::snprintf(name, sizeof(name), "%020" PRId64 "-%010d-%020" PRIu64 "%s", event.created_us,
                static_cast<int>(::getpid()), event.order, kEventSuffix);
  return name;
}

}  // namespace

class EventSpool::Lock {
 public:
  explicit Lock(int fd) : fd_(fd) {}
  // Closing the descriptor releases the lock.
 private:
  ScopedDescriptor fd_;
};

EventSpool::EventSpool(runtime::FilePath dir, size_t max_bytes)
    : dir_(std::move(dir)), max_bytes_(max_bytes) {}

runtime::FilePath EventSpool::DefaultDir() {
  return runtime::GetAppDataDir().Append("fetchkit").Append("event_spool");
}

std::string EventSpool::Encode(const SpooledEvent& event) {
  const nlohmann::json record = {{"body", event.body},
                                 {"created_us", event.created_us},
                                 {"order", event.order},
                                 {"owner_url", event.owner_url},
                                 {"url", event.url}};
  // The error handler replaces invalid UTF-8 instead of throwing. The compact dump keeps the
  // record on one line after the magic line.
  return kMagic + record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<SpooledEvent> EventSpool::Decode(const std::string& text) {
  const std::string magic = kMagic;
  // A text shorter than the magic line fails this comparison, so a truncated header is rejected.
  if (text.compare(0, magic.size(), magic) != 0) return std::nullopt;
  const nlohmann::json record =
      nlohmann::json::parse(text.substr(magic.size()), nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  const auto text_field = [&](const char* key) {
    return record.contains(key) && record[key].is_string();
  };
  // Every type is checked before get, which would throw on a mismatch. A negative order does not
  // parse as unsigned, so it is rejected.
  if (!text_field("body") || !text_field("owner_url") || !text_field("url") ||
      !record.contains("created_us") || !record["created_us"].is_number_integer() ||
      !record.contains("order") || !record["order"].is_number_unsigned()) {
    return std::nullopt;
  }
  SpooledEvent event;
  event.body = record["body"].get<std::string>();
  event.owner_url = record["owner_url"].get<std::string>();
  event.url = record["url"].get<std::string>();
  event.created_us = record["created_us"].get<int64_t>();
  event.order = record["order"].get<uint64_t>();
  return event;
}

bool EventSpool::EnsureDir() const {
  if (!runtime::CreateDirectory(dir_)) {
    LOG(WARNING) << "[data_reporter] cannot create the event spool " << dir_.value();
    return false;
  }
  // The folder may predate us with looser rights; the events name the user's machine.
  return ::chmod(dir_.value().c_str(), 0700) == 0;
}

size_t EventSpool::Write(const std::vector<SpooledEvent>& events) const {
  if (events.empty() || !EnsureDir()) return 0;
  static std::atomic<uint64_t> temp_counter{0};
  std::vector<runtime::FilePath> written;
  for (const SpooledEvent& event : events) {
    const std::string contents = Encode(event);
    if (contents.size() > max_bytes_) continue;  // Could never fit; dropping it keeps others.
    const runtime::FilePath target = dir_.Append(FileNameFor(event));
    // The leading dot keeps ListFiles from seeing a half-written file. The pid and counter keep
    // concurrent writers' temporary names apart, and O_EXCL refuses a name that already exists.
    const runtime::FilePath temp = dir_.Append("." + std::to_string(::getpid()) + "-" +
                                               std::to_string(++temp_counter) + ".tmp");
    bool ok = false;
    {
      ScopedDescriptor fd(
          ::open(temp.value().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      // fsync before the rename, so the final name never points at contents that have not reached
      // the disk.
      ok = fd.valid() && platform::WriteAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
    }
    ok = ok && ::rename(temp.value().c_str(), target.value().c_str()) == 0;
    if (!ok) {
      ::unlink(temp.value().c_str());
      LOG(WARNING) << "[data_reporter] cannot keep an analytics event in " << dir_.value();
      continue;
    }
    written.push_back(target);
  }
  TrimToCap();
  // Counted after trimming, since TrimToCap may drop files just written when their event times are
  // the oldest in the folder.
  return static_cast<size_t>(std::count_if(
      written.begin(), written.end(), [](const auto& file) { return runtime::PathExists(file); }));
}

std::vector<std::pair<runtime::FilePath, size_t>> EventSpool::ListFiles() const {
  std::vector<std::pair<runtime::FilePath, size_t>> files;
  DIR* dir = ::opendir(dir_.value().c_str());
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !EndsWith(name, kEventSuffix)) continue;
    const runtime::FilePath path = dir_.Append(name);
    struct stat info;
    // lstat rather than stat, so a symbolic link with an event name is skipped and its target is
    // never read.
    if (::lstat(path.value().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.emplace_back(path, static_cast<size_t>(info.st_size));
  }
  ::closedir(dir);
  // All paths share the folder, so path order is file-name order, which is event order.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first.value() < b.first.value(); });
  return files;
}

void EventSpool::TrimToCap() const {
  const auto files = ListFiles();
  size_t total = 0;
  for (const auto& file : files) total += file.second;
  size_t dropped = 0;
  // Oldest first until the total fits: with a cap of 1000 and files of 400, 400 and 400, the first
  // file is removed and the loop stops at 800.
  for (const auto& [path, size] : files) {
    if (total <= max_bytes_) break;
    Remove(path);
    total -= size;
    ++dropped;
  }
  if (dropped > 0) {
    LOG(WARNING) << "[data_reporter] event spool over " << max_bytes_ << " bytes; dropped the "
                 << dropped << " oldest events";
  }
}

std::optional<EventSpool::Claim> EventSpool::ClaimFor(const std::string& owner_url) const {
  // A folder that was never created has nothing to replay, so the result is an empty claim with no
  // lock, not a refusal.
  if (!runtime::DirectoryExists(dir_)) return Claim{};
  if (!EnsureDir()) return std::nullopt;
  const std::string lock_path = dir_.Append(kLockName).value();
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  // The descriptor is wrapped before flock so that it is closed on the refusal path too.
  auto lock = std::make_shared<Lock>(fd);
  // LOCK_NB: when another holder has the lock, this returns at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;

  Claim claim;
  for (const auto& [path, size] : ListFiles()) {
    std::string text;
    std::optional<SpooledEvent> event;
    // A file over the cap is not read and is treated like one that fails to decode.
    if (size <= max_bytes_ && runtime::ReadFileToString(path, &text)) event = Decode(text);
    if (!event) {
      LOG(WARNING) << "[data_reporter] removing unreadable spooled event " << path.value();
      Remove(path);
      continue;
    }
    // Other owners' files stay for their own reporter, while unreadable files are removed whatever
    // their owner.
    if (event->owner_url != owner_url) continue;
    claim.events.push_back(std::move(*event));
    claim.files.push_back(path);
  }
  // With no events the lock is released on return, so the folder is free again at once.
  if (!claim.events.empty()) claim.lock = std::move(lock);
  return claim;
}

// unlink's result is ignored.
void EventSpool::Remove(const runtime::FilePath& file) { ::unlink(file.value().c_str()); }

}  // namespace app_shell
