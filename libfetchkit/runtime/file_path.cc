/*
 * Splits and joins slash-separated path text without touching the file system. DirName, BaseName
 * and ReplaceExtension first view the path without its trailing separators, then split it at the
 * last remaining "/". Extension and ReplaceExtension share one rule for where the final extension
 * starts, so a name whose only dot leads it, like ".profile", has none. Each method returns a new
 * value and leaves the object unchanged.
 */
#include "runtime/file_path.h"

namespace runtime {
namespace {

constexpr char kSeparator = '/';
constexpr char kExtensionSeparator = '.';

// Length of `path` without trailing separators; the root keeps its one separator.
size_t LengthWithoutTrailingSeparators(std::string_view path) {
  size_t length = path.size();
  while (length > 1 && path[length - 1] == kSeparator) --length;
  return length;
}

// Position of the dot that starts the final extension inside `base_name`, or npos.
// A leading dot marks a hidden file (".profile"), not an extension.
size_t FinalExtensionPosition(std::string_view base_name) {
  // For "..", rfind finds the second dot at 1, which would make "." look like an extension, so
  // ".." is excluded here; "." itself is covered by the dot == 0 rule below.
  if (base_name == "..") return std::string_view::npos;
  const size_t dot = base_name.rfind(kExtensionSeparator);
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

bool FilePath::IsAbsolute() const { return !path_.empty() && path_[0] == kSeparator; }

FilePath FilePath::Append(std::string_view component) const {
  if (path_.empty()) return FilePath(std::string(component));
  std::string joined = path_;
  if (joined.back() != kSeparator) joined.push_back(kSeparator);
  while (!component.empty() && component.front() == kSeparator) component.remove_prefix(1);
  joined.append(component);
  return FilePath(std::move(joined));
}

FilePath FilePath::DirName() const {
  const std::string_view path(path_.data(), LengthWithoutTrailingSeparators(path_));
  const size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) return FilePath(".");
  size_t end = slash;
  while (end > 0 && path[end - 1] == kSeparator) --end;
  if (end == 0) return FilePath(std::string(1, kSeparator));
  return FilePath(std::string(path.substr(0, end)));
}

FilePath FilePath::BaseName() const {
  const std::string_view path(path_.data(), LengthWithoutTrailingSeparators(path_));
  if (path == "/") return FilePath(std::string(path));
  const size_t slash = path.rfind(kSeparator);
  return FilePath(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

std::string FilePath::Extension() const {
  const std::string base = BaseName().value();
  const size_t dot = FinalExtensionPosition(base);
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

FilePath FilePath::ReplaceExtension(std::string_view extension) const {
  const std::string_view path(path_.data(), LengthWithoutTrailingSeparators(path_));
  const size_t slash = path.rfind(kSeparator);
  const size_t base_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view base = path.substr(base_start);
  if (base.empty() || base == "." || base == "..") return FilePath();

  const size_t dot = FinalExtensionPosition(base);
  std::string result(
      path.substr(0, dot == std::string_view::npos ? path.size() : base_start + dot));

  if (!extension.empty() && extension.front() == kExtensionSeparator) extension.remove_prefix(1);
  if (extension.empty()) return FilePath(std::move(result));
  result.push_back(kExtensionSeparator);
  result.append(extension);
  return FilePath(std::move(result));
}

}  // namespace runtime
