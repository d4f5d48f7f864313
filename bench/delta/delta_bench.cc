// Bundles for the delta benchmark: a large release and the next one, where a small share of
// the files changed.
//
//   delta_bench make-tree <bundle> <file count> <total bytes> <seed>
//       writes a bundle-like tree: two thirds text-like files, one third random bytes, in
//       nested folders, a few executables and links.
//   delta_bench next-version <old bundle> <new bundle> <changed per mille> <seed>
//       copies the old bundle and changes that share of its files: half edited in place
//       (a few runs of bytes rewritten), a quarter removed, and as many files added.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Content(std::mt19937_64& random, size_t size, bool binary) {
  std::string buffer(size, '\0');
  if (binary) {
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

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int MakeTree(const std::string& root, long files, long long total, unsigned seed) {
  std::mt19937_64 random(seed);
  const long long average = total / files;
  for (long i = 0; i < files; ++i) {
    const std::string folder = root + "/Contents/Frameworks/Module" + std::to_string(i % 50) +
                               ".framework/Versions/A/Part" + std::to_string(i % 7);
    // Sizes spread from a quarter to seven quarters of the average.
    const long long size = average / 4 + static_cast<long long>(random() % (average * 3 / 2 + 1));
    const bool binary = i % 3 == 2;
    const std::string path = folder + "/file" + std::to_string(i) + (binary ? ".bin" : ".txt");
    Write(path, Content(random, static_cast<size_t>(size), binary));
    if (i % 50 == 0) ::chmod(path.c_str(), 0755);
  }
  for (long m = 0; m < 50 && m < files; ++m) {
    const std::string framework =
        root + "/Contents/Frameworks/Module" + std::to_string(m) + ".framework";
    std::error_code ignored;
    fs::create_directory_symlink("A", framework + "/Versions/Current", ignored);
  }
  return 0;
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
      const std::string bytes = Content(random, static_cast<size_t>(length), true);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  for (size_t i = edited; i < edited + removed; ++i) fs::remove(files[i]);
  for (size_t i = 0; i < added; ++i) {
    const size_t size = static_cast<size_t>(average / 4 + random() % (average * 3 / 2 + 1));
    Write(fs::path(new_root) / "Contents/Resources/Added" / ("added" + std::to_string(i) + ".bin"),
          Content(random, size, i % 3 == 2));
  }
  std::printf("%zu files: %zu edited, %zu removed, %zu added\n", files.size(), edited, removed,
              added);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-tree" && argc == 6) {
    return MakeTree(argv[2], std::atol(argv[3]), std::atoll(argv[4]),
                    static_cast<unsigned>(std::atoi(argv[5])));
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
