// The small file beside a partial download that says which version of the file the partial
// holds, so a later resume can ask the server for the rest of that version only.
//
// "<destination>.resume" holds three lines, "url <url>", "validator <value>" and
// "total <bytes>" (-1 when the length was not announced). The validator is the response's
// strong ETag or, without one, its Last-Modified date; a response with neither leaves no
// record, so its partial resumes the old way (a range without a condition).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/file_path.h"

namespace curl_httpclient {

struct ResumeRecord {
  std::string url;
  std::string validator;  // For If-Range: a quoted strong ETag or an HTTP date.
  int64_t total = -1;     // Length of the whole file; -1 when unknown.

  friend bool operator==(const ResumeRecord&, const ResumeRecord&) = default;
};

// "<destination>.resume".
runtime::FilePath ResumeRecordPath(const runtime::FilePath& destination);

// The record beside `destination`; nullopt when there is none or it cannot be read.
std::optional<ResumeRecord> ReadResumeRecord(const runtime::FilePath& destination);

// Replaces the record beside `destination` in one step (a temporary file renamed over it),
// so a crash leaves the old record or the new one, never half of one. False on failure.
bool WriteResumeRecord(const runtime::FilePath& destination, const ResumeRecord& record);

// Removes the record beside `destination`; true when none is left.
bool RemoveResumeRecord(const runtime::FilePath& destination);

// The validator If-Range may carry, from a response's ETag and Last-Modified values (either
// may be empty): the ETag unless it is weak ("W/..."), else Last-Modified; empty when
// neither serves.
std::string ChooseValidator(const std::string& etag, const std::string& last_modified);

}  // namespace curl_httpclient
