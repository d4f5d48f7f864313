// A file-system path held as UTF-8 text with "/" separators.
//
// A plain value: copyable, no I/O, safe to use from any thread as long as one object
// is not written while another thread reads it.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

class FilePath {
 public:
  FilePath() = default;
  explicit FilePath(std::string path) : path_(std::move(path)) {}

  const std::string& value() const { return path_; }
  bool empty() const { return path_.empty(); }

  // True when the path starts at the root ("/").
  bool IsAbsolute() const;

  // The path with `component` appended after one separator. Appending to an empty
  // path yields the component itself.
  FilePath Append(std::string_view component) const;

  // The folder holding this path: "/a/b" -> "/a", "/a" -> "/", "b" -> ".".
  FilePath DirName() const;

  // The last component: "/a/b.txt" -> "b.txt", "/" -> "/". Trailing separators are
  // ignored.
  FilePath BaseName() const;

  // The final extension of the base name with its dot ("b.tar.gz" -> ".gz"), empty
  // when there is none. A leading dot is not an extension: ".profile", "." and ".."
  // have none.
  std::string Extension() const;

  // Replaces the final extension of the base name:
  //   - a base name that is empty, "." or ".." yields an empty path;
  //   - a new extension that is empty or "." strips the old one;
  //   - otherwise the old one (if any) becomes "." + extension. A leading dot in
  //     `extension` is not doubled ("log" and ".log" give the same result).
  // Trailing separators are dropped first: "/a/b.txt/" -> "/a/b.log".
  FilePath ReplaceExtension(std::string_view extension) const;

  friend bool operator==(const FilePath&, const FilePath&) = default;

 private:
  std::string path_;
};

}  // namespace runtime
