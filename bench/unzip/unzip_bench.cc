// Helper for run.sh:
//   unzip_bench make-tree <folder> <file count> <total bytes>
//       writes a package-like tree: two thirds compressible text-like files, one third
//       random bytes, in nested folders.
//   unzip_bench extract <zip> <destination>
//       extracts with runtime::Unzip; exit status 0 on success.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "runtime/zip_reader.h"

namespace {

int MakeTree(const std::string& root, long files, long long total) {
  std::mt19937_64 random(42);
  const long long average = total / files;
  std::string buffer;
  for (long i = 0; i < files; ++i) {
    const std::string folder =
        root + "/Contents/Module" + std::to_string(i % 40) + "/Part" + std::to_string(i % 7);
    std::filesystem::create_directories(folder);
    // Sizes spread from a quarter to seven quarters of the average.
    const long long size = average / 4 + static_cast<long long>(random() % (average * 3 / 2 + 1));
    buffer.resize(static_cast<size_t>(size));
    if (i % 3 == 2) {
      for (auto& c : buffer) c = static_cast<char>(random());
    } else {
      static const char kWords[] = "the quick brown fox jumps over lazy dogs 0123456789 {}();\n";
      for (auto& c : buffer) c = kWords[random() % (sizeof kWords - 1)];
    }
    const std::string path = folder + "/file" + std::to_string(i) + (i % 3 == 2 ? ".bin" : ".txt");
    std::ofstream(path, std::ios::binary) << buffer;
    if (i % 50 == 0) ::chmod(path.c_str(), 0755);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "make-tree" && argc == 5) {
    return MakeTree(argv[2], std::atol(argv[3]), std::atoll(argv[4]));
  }
  if (verb == "extract" && argc == 4) return runtime::Unzip(argv[2], argv[3]) ? 0 : 1;
  std::fprintf(stderr,
               "usage: unzip_bench make-tree <folder> <files> <bytes> | extract <zip> <dest>\n");
  return 2;
}
