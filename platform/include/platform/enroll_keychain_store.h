// The per-user store of generic-password items behind the stand-in "security" tool.
//
// The store is one file (platform::KeychainFile() by default), readable and writable by its
// owner only, in a folder only the owner can enter. Every change holds an exclusive lock
// on a lock file beside it for the whole read-modify-write and replaces the file atomically
// (temporary file, then rename), so concurrent writers in separate processes lose nothing
// and readers never see half a file. A KeychainStore object has no state of its own beyond
// the path; it may be used from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct KeychainItem {
  std::string service;   // "svce"
  std::string account;   // "acct"
  std::string label;     // printed as attribute 0x00000007; defaults to the service
  std::string password;  // the secret
  std::string kind;      // "desc"
  std::string comment;   // "icmt"
  std::string creator;   // "crtr", four characters
  std::string type;      // "type", four characters
  std::string generic;   // "gena"
  std::string created;   // "cdat", e.g. "20240115091234Z"
  std::string modified;  // "mdat"
  std::vector<std::string> trusted_apps;  // -T paths
};

// Attributes an item must have to match; unset ones match anything.
struct KeychainQuery {
  std::optional<std::string> service;
  std::optional<std::string> account;
  std::optional<std::string> label;
  std::optional<std::string> kind;
  std::optional<std::string> comment;
  std::optional<std::string> creator;
  std::optional<std::string> type;
  std::optional<std::string> generic;

  bool Matches(const KeychainItem& item) const;
};

class KeychainStore {
 public:
  enum class Status {
    kOk,
    kNotFound,    // no item matches
    kExists,      // an item with this service and account exists and no update was asked
    kUnreadable,  // the file is damaged: nothing is changed
    kIoError,     // the file or its folder cannot be read, created or written
  };

  explicit KeychainStore(std::string path);

  const std::string& path() const { return path_; }

  // The first matching item.
  Status Find(const KeychainQuery& query, KeychainItem* found) const;

  // Adds the item (service and account name it). An existing one is replaced when update is
  // set, keeping its creation date and any attribute the new item leaves empty.
  Status Add(const KeychainItem& item, bool update);

  // Removes the first matching item and hands it back.
  Status Delete(const KeychainQuery& query, KeychainItem* deleted);

  // Formats a time as the store's date text ("YYYYMMDDhhmmssZ", UTC).
  static std::string DateText(long long seconds_since_epoch);

 private:
  std::string path_;
};

}  // namespace platform
