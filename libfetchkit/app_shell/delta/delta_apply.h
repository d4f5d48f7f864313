// Builds a new version of a bundle from the installed one and a delta file (see
// delta_format.h). Runs on the calling thread; safe to call from several threads for
// different staging folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace app_shell::delta {

struct DeltaSummary {
  uint64_t new_bundle_bytes = 0;  // sum of the new bundle's file sizes (space check)
  uint64_t file_count = 0;
};

// Reads the header and manifest only; nullopt + *error (one line) when it is not a delta.
std::optional<DeltaSummary> ReadDeltaSummary(const std::string& delta_path, std::string* error);

struct ApplyResult {
  bool ok = false;
  std::string reason;  // one line for the log when !ok (e.g. "file changed by the user:
                       // Contents/Resources/x.dat", "patch failed: ...", "digest mismatch: ...")
};

// Builds the complete new bundle at `staging` (must not exist; its parent must) from the
// installed bundle and the delta: unchanged files cloned where the file system can, else
// copied; patched and new files written; modes, links, empty files and empty folders as the
// manifest says. Every installed file a patch reads is checked against its recorded
// SHA-256 before use, and every built file against the manifest's digest (for an unchanged
// file that check of the clone is the check of its source). On failure, or once `*cancel`
// becomes true, removes everything it built and says why.
//
// Memory: a patch maps the installed file rather than reading it; decoding holds at most
// one window of the file being built (for a patch about the new file's size).
ApplyResult ApplyDelta(const std::string& delta_path, const std::string& installed_bundle,
                       const std::string& staging, const std::atomic<bool>* cancel = nullptr);

}  // namespace app_shell::delta
