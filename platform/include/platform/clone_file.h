// Copies of files that share their blocks with the original where the file system can, so
// building a new version of a large bundle from the installed one costs little space or time
// for the files that did not change.
//
// Free function; safe from any thread.
#pragma once

#include <string>

#include "platform/file_manager.h"

namespace platform {

// Makes `to` (which must not exist) a copy of the regular file `from` with its permission
// bits: a clone sharing the blocks when the file system offers one, else a plain copy. A
// link at `from` is refused, not followed. A failed copy removes what it created.
FileError CloneOrCopyFile(const std::string& from, const std::string& to);

}  // namespace platform
