/*
 * Keeps keychain items in one text file made of a header line and then one line per item, whose
 * fields are hex-encoded key=value words. Every operation loads the whole file. Add and Delete
 * take an exclusive flock on a sibling .lock file, change the list in memory, and write it back
 * through a temporary file that is renamed over the store. Find reads without the lock. An item is
 * identified by its service and account pair, and queries match on whichever optional fields they
 * set.
 */
#include "platform/enroll_keychain_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <utility>

#include "platform/fd_io.h"
#include "platform/scoped_fd.h"

namespace platform {
namespace {

constexpr char kHeader[] = "fetchkit-keychain 1";

// Holds an flock on the store's lock file; released when it goes away.
class StoreLock {
 public:
  // Opens or creates path.lock with owner-only permissions and flocks it with the given operation,
  // retrying on EINTR. On any failure fd_ is reset and held() reports false, so callers must check
  // held() before touching the store.
  StoreLock(const std::string& store_path, int operation)
      : fd_(::open((store_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_.valid()) return;
    int result;
    do {
      result = ::flock(fd_.get(), operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) fd_.reset();
  }
  bool held() const { return fd_.valid(); }

 private:
  ScopedFd fd_;
};

// Encodes each byte as two lowercase digits, high nibble first, so values containing spaces, '='
// or newlines survive the word- and line-based format; for example "A" (0x41) becomes "41".
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

// The inverse of Hex: it accepts only lowercase digits and even lengths, and returns false on
// anything else. text is cleared first, so after a failure it may hold a partial result.
bool Unhex(const std::string& hex, std::string* text) {
  if (hex.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int byte = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return false;
      }
      byte = byte * 16 + digit;
    }
    *text += static_cast<char>(byte);
  }
  return true;
}

// Returns the directory part of path: "a/b/c" gives "a/b", "/c" gives "/", and a name with no
// slash gives ".".
std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the missing folders of path, each for its owner only.
bool EnsureFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (folder != "/" && folder != "." && !EnsureFolder(Folder(folder))) return false;
  // EEXIST counts as success, because another process may create the folder between the stat above
  // and this mkdir.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes the header, then one line per item: the word item, the eleven named fields in a fixed
// order, then one trst word per trusted app. Empty fields still appear, as key=.
std::string Serialize(const std::vector<KeychainItem>& items) {
  std::string out = std::string(kHeader) + "\n";
  for (const KeychainItem& item : items) {
    out += "item";
    const std::pair<const char*, const std::string*> fields[] = {
        {"svce", &item.service},  {"acct", &item.account}, {"labl", &item.label},
        {"pass", &item.password}, {"desc", &item.kind},    {"icmt", &item.comment},
        {"crtr", &item.creator},  {"type", &item.type},    {"gena", &item.generic},
        {"cdat", &item.created},  {"mdat", &item.modified}};
    for (const auto& [key, value] : fields) out += std::string(" ") + key + "=" + Hex(*value);
    for (const std::string& app : item.trusted_apps) out += " trst=" + Hex(app);
    out += "\n";
  }
  return out;
}

// Rebuilds an item from one line. Every word after the leading item must be key=hex, trst words
// accumulate, and one bad word fails the whole line. A repeated key keeps its last value.
bool ParseItem(const std::string& line, KeychainItem* item) {
  std::istringstream words(line);
  std::string word;
  if (!(words >> word) || word != "item") return false;
  while (words >> word) {
    const auto equals = word.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = word.substr(0, equals);
    std::string value;
    if (!Unhex(word.substr(equals + 1), &value)) return false;
    if (key == "trst") {
      item->trusted_apps.push_back(value);
      continue;
    }
    std::string* field = key == "svce"   ? &item->service
                         : key == "acct" ? &item->account
                         : key == "labl" ? &item->label
                         : key == "pass" ? &item->password
                         : key == "desc" ? &item->kind
                         : key == "icmt" ? &item->comment
                         : key == "crtr" ? &item->creator
                         : key == "type" ? &item->type
                         : key == "gena" ? &item->generic
                         : key == "cdat" ? &item->created
                         : key == "mdat" ? &item->modified
                                         : nullptr;
    if (field != nullptr) *field = value;  // keys of a later format are skipped
  }
  return true;
}

// Reads to end of file, retrying reads interrupted by EINTR. Data is appended to what data already
// holds, not written over it.
bool ReadAll(int fd, std::string* data) {
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    data->append(buffer, static_cast<size_t>(got));
  }
}

// A missing store and an empty file both count as an empty keychain, not an error. A wrong header
// or any item that cannot be parsed makes the whole store kUnreadable. Blank lines are skipped.
KeychainStore::Status Load(const std::string& path, std::vector<KeychainItem>* items) {
  items->clear();
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return errno == ENOENT ? KeychainStore::Status::kOk : KeychainStore::Status::kIoError;
  }
  std::string data;
  if (!ReadAll(fd.get(), &data)) return KeychainStore::Status::kIoError;
  std::istringstream in(data);
  std::string line;
  if (!std::getline(in, line)) return KeychainStore::Status::kOk;  // empty file: no items
  if (line != kHeader) return KeychainStore::Status::kUnreadable;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    KeychainItem item;
    if (!ParseItem(line, &item)) return KeychainStore::Status::kUnreadable;
    items->push_back(std::move(item));
  }
  return KeychainStore::Status::kOk;
}

// Writes the items to a temporary file beside the store and renames it into place.
bool Save(const std::string& path, const std::vector<KeychainItem>& items) {
  // mkostemp replaces the X's with a unique suffix and opens the file exclusively. The file is set
  // to 0600, written, synced and closed before the rename, so the store is replaced only by fully
  // written data. On any failure the temporary file is unlinked and the old store stays in place.
  std::string temp = path + ".XXXXXX";
  ScopedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  const bool written = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), Serialize(items)) &&
                       ::fsync(fd.get()) == 0 && fd.Close() == 0;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string Now() { return KeychainStore::DateText(static_cast<long long>(std::time(nullptr))); }

// Two items are the same entry when their service and account match; no other field decides
// identity.
bool SameItem(const KeychainItem& a, const KeychainItem& b) {
  return a.service == b.service && a.account == b.account;
}

}  // namespace

// Each field set in the query must equal the item's field exactly, and unset fields match
// anything, so an empty query matches the first item. Password, dates and trusted apps are never
// compared.
bool KeychainQuery::Matches(const KeychainItem& item) const {
  const std::pair<const std::optional<std::string>*, const std::string*> checks[] = {
      {&service, &item.service}, {&account, &item.account}, {&label, &item.label},
      {&kind, &item.kind},       {&comment, &item.comment}, {&creator, &item.creator},
      {&type, &item.type},       {&generic, &item.generic}};
  for (const auto& [wanted, value] : checks) {
    if (wanted->has_value() && **wanted != *value) return false;
  }
  return true;
}

KeychainStore::KeychainStore(std::string path) : path_(std::move(path)) {}

// Formats the time in UTC as YYYYMMDDHHMMSSZ, so 0 gives "19700101000000Z". If gmtime_r fails, the
// zeroed buffer yields an empty string.
std::string KeychainStore::DateText(long long seconds_since_epoch) {
  const time_t when = static_cast<time_t>(seconds_since_epoch);
  struct tm utc {};
  char text[32] = {};
  if (::gmtime_r(&when, &utc) != nullptr) std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

// Returns the first matching item in file order; found may be null when the caller only tests
// whether a match exists.
KeychainStore::Status KeychainStore::Find(const KeychainQuery& query, KeychainItem* found) const {
  // Replacement is atomic, so a reader sees either the old file or the new one.
  std::vector<KeychainItem> items;
  const Status loaded = Load(path_, &items);
  if (loaded != Status::kOk) return loaded;
  for (const KeychainItem& item : items) {
    if (!query.Matches(item)) continue;
    if (found != nullptr) *found = item;
    return Status::kOk;
  }
  return Status::kNotFound;
}

KeychainStore::Status KeychainStore::Add(const KeychainItem& item, bool update) {
  // The folder is made before locking, because the lock file lives beside the store.
  if (!EnsureFolder(Folder(path_))) return Status::kIoError;
  StoreLock lock(path_, LOCK_EX);
  if (!lock.held()) return Status::kIoError;
  std::vector<KeychainItem> items;
  const Status loaded = Load(path_, &items);
  if (loaded != Status::kOk) return loaded;

  // The stored copy gets fresh timestamps, and when it has no label it takes the service as its
  // label. If an existing entry is found below, its created time is kept.
  KeychainItem fresh = item;
  if (fresh.label.empty()) fresh.label = fresh.service;
  fresh.modified = Now();
  fresh.created = fresh.modified;
  bool replaced = false;
  for (KeychainItem& existing : items) {
    if (!SameItem(existing, fresh)) continue;
    // With update false, a duplicate service/account pair is refused as kExists and nothing is
    // written.
    if (!update) return Status::kExists;
    fresh.created = existing.created;
    // Empty fields of the new item inherit the old values, so an update can change only the
    // password. The label is inherited only when the caller gave none, because fresh.label was
    // already filled from the service.
    if (item.label.empty()) fresh.label = existing.label;
    const std::pair<std::string*, const std::string*> kept[] = {
        {&fresh.kind, &existing.kind},
        {&fresh.comment, &existing.comment},
        {&fresh.creator, &existing.creator},
        {&fresh.type, &existing.type},
        {&fresh.generic, &existing.generic}};
    for (const auto& [field, old] : kept) {
      if (field->empty()) *field = *old;
    }
    if (fresh.trusted_apps.empty()) fresh.trusted_apps = existing.trusted_apps;
    existing = fresh;
    replaced = true;
    break;
  }
  if (!replaced) items.push_back(fresh);
  return Save(path_, items) ? Status::kOk : Status::kIoError;
}

KeychainStore::Status KeychainStore::Delete(const KeychainQuery& query, KeychainItem* deleted) {
  struct stat st {};
  // A missing store means there is nothing to delete; checking first also avoids creating a lock
  // file for it.
  if (::stat(path_.c_str(), &st) != 0) return Status::kNotFound;
  StoreLock lock(path_, LOCK_EX);
  if (!lock.held()) return Status::kIoError;
  std::vector<KeychainItem> items;
  const Status loaded = Load(path_, &items);
  if (loaded != Status::kOk) return loaded;
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (!query.Matches(*it)) continue;
    if (deleted != nullptr) *deleted = *it;
    // Only the first match is removed, and the store is rewritten only when a match was found.
    items.erase(it);
    return Save(path_, items) ? Status::kOk : Status::kIoError;
  }
  return Status::kNotFound;
}

}  // namespace platform
