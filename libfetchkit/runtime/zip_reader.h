// Extraction of zip archives (packages and disk-image stand-ins).
//
// Free functions without shared state; safe to call from any thread, also concurrently
// on different archives.
#pragma once

#include <string>

namespace runtime {

// Extracts every entry of the archive at `zip_path` into the folder `dest_dir` (created
// when missing). Returns true only when every entry was extracted; stops at the first
// failing entry and leaves what was extracted before it on disk.
//
// Entries that would land outside `dest_dir` are refused: absolute names, names with a
// ".." component, and symbolic links whose target does not resolve inside `dest_dir`.
// Symbolic links are created after all other entries, so no entry is ever written
// through a link taken from the archive. An existing file is never overwritten.
// Regular files keep the entry's modification time; a file marked executable gets
// execute permission for every class (owner, group, others) that may read it.
bool Unzip(const std::string& zip_path, const std::string& dest_dir);

// Reads the archive's global comment into `comment` (empty when there is none).
// Returns false when the file cannot be opened as a zip archive.
bool ReadZipComment(const std::string& zip_path, std::string* comment);

}  // namespace runtime
