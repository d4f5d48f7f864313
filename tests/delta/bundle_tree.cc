/*
 * Builds test bundles on disk and compares two trees. WriteFile, MakeFolder and MakeLink each
 * resolve a relative path under a root and create any missing parents. The first two then set the
 * exact mode with chmod and throw if that fails. SomeBytes gives content that depends only on the
 * seed, so equal seeds give identical files. DiffTrees compares two TreeSnapshot results path by
 * path.
 */
#include "bundle_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/tree_snapshot.h"

namespace delta_testing {
namespace fs = std::filesystem;

void WriteFile(const std::string& root, const std::string& path, const std::string& content,
               mode_t mode) {
  const fs::path full = fs::path(root) / path;
  fs::create_directories(full.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is flushed before
  // chmod. chmod also restores any mode bits that the process umask removed when the file was
  // created.
  std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
  if (::chmod(full.c_str(), mode) != 0) throw std::runtime_error("chmod " + full.string());
}

void MakeFolder(const std::string& root, const std::string& path, mode_t mode) {
  const fs::path full = fs::path(root) / path;
  fs::create_directories(full);
  if (::chmod(full.c_str(), mode) != 0) throw std::runtime_error("chmod " + full.string());
}

void MakeLink(const std::string& root, const std::string& path, const std::string& target) {
  const fs::path full = fs::path(root) / path;
  fs::create_directories(full.parent_path());
  fs::create_symlink(target, full);
}

std::string SomeBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Runs of a small alphabet with random bytes between them.
  for (size_t i = 0; i < size; ++i) {
    // About one byte in four is fully random; the others are drawn from the five-byte table.
    bytes[i] =
        static_cast<char>(random() % 4 == 0 ? random() : "\x00\x48\x89\xe5\x0f"[random() % 5]);
  }
  return bytes;
}

std::string DiffTrees(const std::string& a, const std::string& b) {
  const auto left = testing_support::TreeSnapshot(a);
  const auto right = testing_support::TreeSnapshot(b);
  // Paths of a that are missing from b, or that differ, are reported before paths that only b
  // holds.
  for (const auto& [path, what] : left) {
    const auto other = right.find(path);
    if (other == right.end()) return path + " only in " + a;
    if (other->second != what) return path + ": " + what + " vs " + other->second;
  }
  for (const auto& [path, what] : right) {
    if (left.count(path) == 0) return path + " only in " + b;
  }
  return std::string();
}

}  // namespace delta_testing
