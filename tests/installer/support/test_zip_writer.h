// Writes zip archives entry by entry, including entries no careful archiver would
// write (".." names, absolute names, links pointing anywhere), so tests can show how
// the reader treats them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct TestZipEntry {
  enum class Kind { kFile, kDirectory, kSymlink };

  std::string name;
  std::string data;  // File contents, or a link's target.
  Kind kind = Kind::kFile;
  unsigned mode = 0644;  // Permission bits stored with the entry.
  int64_t mtime = 0;     // Stored as an extended timestamp when non-zero.
  bool stored = false;   // Store uncompressed instead of deflating.
};

TestZipEntry ZipFile(std::string name, std::string data, unsigned mode = 0644);
TestZipEntry ZipDirectory(std::string name);
TestZipEntry ZipSymlink(std::string name, std::string target);

// Writes the archive; false when minizip reports a failure.
bool WriteTestZip(const std::string& path, const std::vector<TestZipEntry>& entries,
                  const std::string& comment = "");

}  // namespace testing_support
