// The installer's placement of a bundle (copy under a hidden name, swap, removal of the
// old bundle, each step journalled) on a large bundle; run.sh times it against `cp -a`.
//
//   install_bench make-tree <bundle> <file count> <total bytes> <seed>
//       writes a bundle-like tree: two thirds text-like files, one third random bytes,
//       in nested folders, a few executables and links.
//   install_bench place <source bundle> <applications folder> <journal folder>
//       puts the source at <applications folder>/<its name> as the installer does,
//       over what is there; exit status 0 on success.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app_shell/auto_updater/bundle_swap.h"
#include "app_shell/auto_updater/install_journal.h"
#include "platform/file_manager.h"

namespace {

int MakeTree(const std::string& root, long files, long long total, unsigned seed) {
  std::mt19937_64 random(seed);
  const long long average = total / files;
  std::string buffer;
  for (long i = 0; i < files; ++i) {
    const std::string folder = root + "/Contents/Frameworks/Module" + std::to_string(i % 60) +
                               ".framework/Versions/A/Part" + std::to_string(i % 9);
    std::filesystem::create_directories(folder);
    // Sizes spread from a quarter to seven quarters of the average.
    const long long size = average / 4 + static_cast<long long>(random() % (average * 3 / 2 + 1));
    buffer.resize(static_cast<size_t>(size));
    if (i % 3 == 2) {
      for (size_t j = 0; j + 8 <= buffer.size(); j += 8) {
        const uint64_t word = random();
        std::memcpy(&buffer[j], &word, 8);
      }
    } else {
      static const char kWords[] = "the quick brown fox jumps over lazy dogs 0123456789 {}();\n";
      for (auto& c : buffer) c = kWords[random() % (sizeof kWords - 1)];
    }
    const std::string path = folder + "/file" + std::to_string(i) + (i % 3 == 2 ? ".bin" : ".txt");
    std::ofstream(path, std::ios::binary) << buffer;
    if (i % 50 == 0) ::chmod(path.c_str(), 0755);
  }
  for (long m = 0; m < 60 && m < files; ++m) {
    const std::string framework =
        root + "/Contents/Frameworks/Module" + std::to_string(m) + ".framework";
    std::error_code ignored;
    std::filesystem::create_directory_symlink("A", framework + "/Versions/Current", ignored);
  }
  return 0;
}

int Place(const std::string& source, const std::string& applications,
          const std::string& journal_folder) {
  const std::string name = std::filesystem::path(source).filename().string();
  const app_shell::HiddenNames hidden(applications + "/" + name);
  app_shell::InstallRecord record;
  record.pid = ::getpid();
  record.target = hidden.target();
  record.staging = hidden.Staging(record.pid);
  record.aside = hidden.Aside(record.pid);
  const app_shell::InstallJournal journal(journal_folder);
  const app_shell::PlainBundleOperations operations(platform::FileManager::Default());
  const app_shell::PlaceOutcome outcome = app_shell::PlaceBundle(
      journal, &record, operations, [&] { return operations.Copy(source, record.staging); });
  journal.Remove();
  if (outcome.result != app_shell::PlaceResult::kPlaced) {
    std::fprintf(stderr, "install_bench: %s\n", outcome.error.reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "make-tree" && argc == 6) {
    return MakeTree(argv[2], std::atol(argv[3]), std::atoll(argv[4]),
                    static_cast<unsigned>(std::atol(argv[5])));
  }
  if (verb == "place" && argc == 5) return Place(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: install_bench make-tree <bundle> <files> <bytes> <seed>\n"
               "       install_bench place <source bundle> <applications> <journal folder>\n");
  return 2;
}
