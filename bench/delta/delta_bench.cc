// Bundles for the delta benchmark: a large release and the next one, where a small share of
// the files changed.
//
//   delta_bench make-tree <bundle> <file count> <total bytes> <seed>
//       writes a bundle-like tree: two thirds text-like files, one third random bytes, in
//       nested folders, a few executables and links.
//   delta_bench next-version <old bundle> <new bundle> <changed per mille> <seed>
//       copies the old bundle and changes that share of its files: half edited in place
//       (a few runs of bytes rewritten), a quarter removed, and as many files added.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bundle_tree.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int NextVersion(const std::string& old_root, const std::string& new_root, long per_mille,
                unsigned seed) {
  fs::create_directories(fs::path(new_root).parent_path());
  fs::copy(old_root, new_root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(new_root)) {
    if (!item.is_symlink() && item.is_regular_file()) {
      files.push_back(item.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::mt19937_64 random(seed);
  std::shuffle(files.begin(), files.end(), random);
  const size_t changed = files.size() * static_cast<size_t>(per_mille) / 1000;
  const size_t edited = changed / 2;
  const size_t removed = changed / 4;
  const size_t added = changed - edited - removed;
  uint64_t total = 0;
  for (const auto& file : files) total += fs::file_size(file);
  const uint64_t average = total / files.size();

  for (size_t i = 0; i < edited; ++i) {
    std::fstream file(files[i], std::ios::binary | std::ios::in | std::ios::out);
    const uint64_t size = fs::file_size(files[i]);
    // A few runs of up to 2 KB rewritten, as a rebuilt library differs from its last build.
    for (int run = 0; run < 4 && size > 0; ++run) {
      const uint64_t length = std::min<uint64_t>(size, 64 + random() % 2048);
      file.seekp(static_cast<std::streamoff>(random() % (size - length + 1)));
      const std::string bytes = bench::TreeFileContent(random, static_cast<size_t>(length), true);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  for (size_t i = edited; i < edited + removed; ++i) fs::remove(files[i]);
  for (size_t i = 0; i < added; ++i) {
    const size_t size = static_cast<size_t>(average / 4 + random() % (average * 3 / 2 + 1));
    Write(fs::path(new_root) / "Contents/Resources/Added" / ("added" + std::to_string(i) + ".bin"),
          bench::TreeFileContent(random, size, i % 3 == 2));
  }
  std::printf("%zu files: %zu edited, %zu removed, %zu added\n", files.size(), edited, removed,
              added);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-tree" && argc == 6) {
    bench::MakeBundleTree(argv[2], std::atol(argv[3]), std::atoll(argv[4]),
                          static_cast<unsigned>(std::atoi(argv[5])), bench::TreeLayout{50, 7});
    return 0;
  }
  if (command == "next-version" && argc == 6) {
    return NextVersion(argv[2], argv[3], std::atol(argv[4]),
                       static_cast<unsigned>(std::atoi(argv[5])));
  }
  std::fprintf(stderr,
               "usage: delta_bench make-tree BUNDLE FILES BYTES SEED\n"
               "       delta_bench next-version OLD NEW PER_MILLE SEED\n");
  return 2;
}
