// Bundles made on disk for the delta tests, and a comparison of two bundles that names the
// first difference.
#pragma once

#include <sys/types.h>

#include <string>

namespace delta_testing {

// Writes `content` to root/path (parents made), then gives it `mode`.
void WriteFile(const std::string& root, const std::string& path, const std::string& content,
               mode_t mode = 0644);
void MakeFolder(const std::string& root, const std::string& path, mode_t mode = 0755);
void MakeLink(const std::string& root, const std::string& path, const std::string& target);

// Bytes that look like a program's: `size` pseudo-random bytes from `seed`, compressible
// about as well as machine code.
std::string SomeBytes(size_t size, unsigned seed);

// Empty when the two trees hold the same paths with the same kinds, permission bits,
// contents and link targets; else the first difference.
std::string DiffTrees(const std::string& a, const std::string& b);

}  // namespace delta_testing
