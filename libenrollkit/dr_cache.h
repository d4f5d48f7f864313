// The keychain cache of a finished registration: did, iid, the activation outcome and the
// platform UUID of the machine, as one short text, sealed, Base64-encoded and kept as the
// password of a generic-password item (service and label "KXdr_" + display name, account
// "Info"), read and written through the "security" tool.
#pragma once

#include <cstdint>
#include <cstdio>

struct dr_cache_record {
  uint64_t did;
  uint64_t iid;
  int32_t active_success;
  int32_t activated;
  char uuid[256];
};

// The record text's version; no other is read.
constexpr int kCacheRecordVersion = 3;

// Fills a zero-filled record from the item of display_name. Returns the line parser's status
// (0 or -1) plus the tool's exit code: 0 only when a complete version-3 record was read.
// cache_path is not consulted.
int32_t dr_cache_load(dr_cache_record* record, const char* display_name, const char* cache_path);

// Writes the record as the item of display_name, replacing an earlier one. Returns 0, -1
// when the record cannot be sealed or encoded, or the tool's non-zero status.
int32_t dr_cache_store(const dr_cache_record* record, const char* display_name,
                       const char* cache_path);

// What the load command's line parser fills: the record and the version it read.
struct dr_cache_load_state {
  dr_cache_record* record;
  int version;
};

// Line parser of the load command (context: a dr_cache_load_state). Each line is a
// Base64-encoded envelope; the first that opens to a text beginning with "version" is read.
// Returns 0 for a complete version-3 record, else -1 (a line that is not Base64 ends the
// reading at once).
int32_t cb_parse_keychain_load(FILE* stream, void* context);
