/*
 * Builds bundle-like trees that repeat exactly: MakeBundleTree draws every file size and, through
 * TreeFileContent, every byte from one generator seeded once, so the same arguments give the same
 * tree.
 */
#include "bundle_tree.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace bench {

std::string TreeFileContent(std::mt19937_64& random, size_t size, bool binary) {
  std::string buffer(size, '\0');
  if (binary) {
    // Only whole 8-byte words are written, so the last size % 8 bytes stay zero.
    for (size_t j = 0; j + 8 <= buffer.size(); j += 8) {
      const uint64_t word = random();
      std::memcpy(&buffer[j], &word, 8);
    }
  } else {
    static const char kWords[] = "the quick brown fox jumps over lazy dogs 0123456789 {}();\n";
    for (auto& c : buffer) c = kWords[random() % (sizeof kWords - 1)];
  }
  return buffer;
}

void MakeBundleTree(const std::string& root, long files, long long total, unsigned seed,
                    const TreeLayout& layout) {
  std::mt19937_64 random(seed);
  const long long average = total / files;
  for (long i = 0; i < files; ++i) {
    const std::string folder = root + "/Contents/Frameworks/Module" +
                               std::to_string(i % layout.modules) + ".framework/Versions/A/Part" +
                               std::to_string(i % layout.parts);
    std::filesystem::create_directories(folder);
    // Sizes run from average/4 to average*7/4; an average of 1000 gives 250 to 1750 bytes.
    const long long size = average / 4 + static_cast<long long>(random() % (average * 3 / 2 + 1));
    const bool binary = i % 3 == 2;
    const std::string path = folder + "/file" + std::to_string(i) + (binary ? ".bin" : ".txt");
    std::ofstream(path, std::ios::binary)
        << TreeFileContent(random, static_cast<size_t>(size), binary);
    if (i % 50 == 0) ::chmod(path.c_str(), 0755);
  }
  // Only modules below the file count have a folder, since file i lands in module i % modules.
  for (long m = 0; m < layout.modules && m < files; ++m) {
    const std::string framework =
        root + "/Contents/Frameworks/Module" + std::to_string(m) + ".framework";
    std::error_code ignored;
    // Errors are ignored, so a link that already exists is left as it is.
    std::filesystem::create_directory_symlink("A", framework + "/Versions/Current", ignored);
  }
}

}  // namespace bench
