// Analytics events kept on disk between runs, when the network would not take them.
//
// One file per event in a folder of the user's data folder, readable only by the user
// (folder 0700, files 0600). A file is written under a temporary name and renamed into
// place, so a reader sees a whole event or none. File names sort in event order: the
// event's own time first, then the writing process and a per-process counter.
//
// The folder holds at most max_bytes of event files; writing more drops the oldest first.
// A file that cannot be read back (cut short, foreign, another format version) is removed
// when met, and never stops the others from being read.
//
// Two processes may use the folder at once. Writers never wait for each other: a unique
// name and the rename keep their files apart. Only one process at a time replays the
// folder: the one that holds the lock file (see Claim), so no event is sent twice. The lock
// goes away with its process, however that ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/file_path.h"

namespace app_shell {

// One event waiting for the network.
struct SpooledEvent {
  std::string owner_url;   // The collection URL of the reporter that made it.
  std::string url;         // Where it goes; the secondary URL or owner_url.
  std::string body;        // The envelope, exactly as first built.
  int64_t created_us = 0;  // When the event was reported, microseconds since the epoch.
  uint64_t order = 0;      // Breaks ties between events of the same microsecond.
};

class EventSpool {
 public:
  // The right to replay the folder, held by one process at a time. Released when the last
  // holder lets go.
  class Lock;

  struct Claim {
    std::shared_ptr<Lock> lock;
    std::vector<SpooledEvent> events;      // In event order.
    std::vector<runtime::FilePath> files;  // The file of each event, same index.
  };

  static constexpr size_t kDefaultMaxBytes = 1024 * 1024;

  EventSpool(runtime::FilePath dir, size_t max_bytes);

  // The folder used when nothing else is configured: "fetchkit/event_spool" in the user's
  // data folder.
  static runtime::FilePath DefaultDir();

  // Writes `events` (in any order) and then trims the folder to its size cap, oldest first.
  // Returns how many of them are on disk afterwards.
  size_t Write(const std::vector<SpooledEvent>& events) const;

  // When no other holder has the lock: the readable events of `owner_url`, with the lock.
  // Unreadable files are removed on the way. Null when another holder replays the folder.
  std::optional<Claim> ClaimFor(const std::string& owner_url) const;

  // Removes the file of an event that was delivered. A missing file is not an error.
  static void Remove(const runtime::FilePath& file);

  const runtime::FilePath& dir() const { return dir_; }
  size_t max_bytes() const { return max_bytes_; }

  // The file format, for the tests of unreadable files.
  static std::string Encode(const SpooledEvent& event);
  static std::optional<SpooledEvent> Decode(const std::string& text);

 private:
  bool EnsureDir() const;
  // Event files, oldest first, with their sizes.
  std::vector<std::pair<runtime::FilePath, size_t>> ListFiles() const;
  void TrimToCap() const;

  const runtime::FilePath dir_;
  const size_t max_bytes_;
};

}  // namespace app_shell
