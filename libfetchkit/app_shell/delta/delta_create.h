// Writes a delta file (see delta_format.h) that turns one version of a bundle into another.
// For release tools and tests; runs on the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace app_shell::delta {

struct DeltaStats {
  uint64_t files = 0;      // files in the new bundle
  uint64_t unchanged = 0;  // taken as they are from the old bundle, renamed ones included
  uint64_t moved = 0;      // of those, taken from another path
  uint64_t patched = 0;
  uint64_t added = 0;    // carried whole (new, or a patch would not be smaller)
  uint64_t removed = 0;  // old files whose path the new bundle no longer has
  uint64_t new_bundle_bytes = 0;
  uint64_t delta_bytes = 0;
};

// Compares the bundles (folders) and writes the delta to `out_path`, replacing a file there.
// A file is unchanged when a file with its SHA-256 is anywhere in the old bundle (the one at
// the same path preferred); a patch against the old file of the same path when that patch is
// smaller than the file compressed on its own; otherwise new. False with a one-line `error`
// (and no file at `out_path`) when a bundle cannot be read or the delta cannot be written.
bool CreateDelta(const std::string& old_bundle_dir, const std::string& new_bundle_dir,
                 const std::string& out_path, DeltaStats* stats, std::string* error);

}  // namespace app_shell::delta
