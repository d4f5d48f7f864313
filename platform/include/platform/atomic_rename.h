// Renames that either happen whole or not at all, and the identity of a file system
// entry, so an installer can put a folder in place without a moment in which its name
// is empty or half filled, and can tell afterwards which folder ended up where.
//
// Free functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_manager.h"

namespace platform {

// Which entry a name points at: stays the same across renames in one file system.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the entry at `path` itself (a link is not followed); nullopt when
// nothing is there.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Swaps what the two names point at in one step; both must exist on one file system.
// kFileWriteUnknownError with system_error EINVAL or ENOSYS when this file system
// cannot swap: the caller then goes the two-rename way.
FileError ExchangePaths(const std::string& a, const std::string& b);

// Whether a failed ExchangePaths only means the file system cannot swap.
bool IsExchangeUnsupported(const FileError& error);

// Renames `from` to `to` in one step; fails when `to` exists or lies on another file
// system (never copies).
FileError RenameNoReplace(const std::string& from, const std::string& to);

// Makes the names in `folder` (renames, creations, removals) durable. False when the
// folder cannot be opened or flushed.
bool SyncFolder(const std::string& folder);

}  // namespace platform
