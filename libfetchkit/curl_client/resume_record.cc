/*
 * Stores, reads and removes the small key-value file beside a partial download, and picks the
 * validator it keeps. WriteResumeRecord writes three space-separated lines to a temporary file and
 * renames it over the record. ReadResumeRecord parses them back and accepts the record only when
 * it has both a url line and a non-empty validator line.
 */
#include "curl_client/resume_record.h"

#include <cstdio>
#include <sstream>

#include "runtime/file_util.h"
#include "runtime/string_util.h"

namespace curl_httpclient {
namespace {

constexpr char kSuffix[] = ".resume";

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

runtime::FilePath ResumeRecordPath(const runtime::FilePath& destination) {
  return runtime::FilePath(destination.value() + kSuffix);
}

std::optional<ResumeRecord> ReadResumeRecord(const runtime::FilePath& destination) {
  std::string contents;
  if (!runtime::ReadFileToString(ResumeRecordPath(destination), &contents)) return std::nullopt;
  ResumeRecord record;
  bool has_url = false, has_validator = false;
  std::istringstream lines(contents);
  std::string line;
  // Each line splits at its first space. Lines without a space and unknown keys are skipped. A
  // repeated key overrides the earlier one, so a later empty validator cancels an earlier one.
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (key == "url") {
      record.url = value;
      has_url = true;
    } else if (key == "validator") {
      record.validator = value;
      has_validator = !value.empty();
    } else if (key == "total") {
      char* end = nullptr;
      const long long total = std::strtoll(value.c_str(), &end, 10);
      // total is taken only when the whole value is a number of at least -1: "total 12abc" leaves
      // end on 'a', so total stays -1.
      if (end != value.c_str() && *end == '\0' && total >= -1) record.total = total;
    }
  }
  if (!has_url || !has_validator) return std::nullopt;
  return record;
}

bool WriteResumeRecord(const runtime::FilePath& destination, const ResumeRecord& record) {
  // A line break in a value would split it across lines and misparse on read, and an empty
  // validator would make the read reject the record.
  if (HasLineBreak(record.url) || HasLineBreak(record.validator) || record.validator.empty()) {
    return false;
  }
  const runtime::FilePath path = ResumeRecordPath(destination);
  const runtime::FilePath temporary(path.value() + ".tmp");
  const std::string text = "url " + record.url + "\nvalidator " + record.validator + "\ntotal " +
                           runtime::NumberToString(record.total) + "\n";
  {
    runtime::ScopedFile file = runtime::OpenFile(temporary, "wb");
    if (!file) return false;
    // The flush makes a failed write show up here, before the file is closed.
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                         std::fflush(file.get()) == 0;
    if (!written) {
      file.reset();
      (void)runtime::DeleteFile(temporary);
      return false;
    }
  }
  if (!runtime::MovePath(temporary, path)) {
    (void)runtime::DeleteFile(temporary);
    return false;
  }
  return true;
}

bool RemoveResumeRecord(const runtime::FilePath& destination) {
  return runtime::DeleteFile(ResumeRecordPath(destination));
}

std::string ChooseValidator(const std::string& etag, const std::string& last_modified) {
  // For W/"abc" weak is true and Last-Modified is returned; for "abc" the ETag itself is returned.
  const bool weak = etag.size() >= 2 && (etag[0] == 'W' || etag[0] == 'w') && etag[1] == '/';
  if (!etag.empty() && !weak) return etag;
  return last_modified;
}

}  // namespace curl_httpclient
