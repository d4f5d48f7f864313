// Free space of the file system that will hold a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/file_path.h"

namespace app_shell {

// Free space, in units of 1,048,576 bytes (truncated), available to this user on the file
// system holding `path`, or holding its nearest existing parent when `path` does not exist
// yet. Nullopt when the query fails; `error` (optional) then receives the reason.
// Thread-safe.
std::optional<int64_t> FreeDiskSpaceMegabytes(const runtime::FilePath& path, std::string* error);

}  // namespace app_shell
