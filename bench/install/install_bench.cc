// The installer's placement of a bundle (copy under a hidden name, swap, removal of the
// old bundle, each step journalled) on a large bundle; run.sh times it against `cp -a`.
//
//   install_bench make-tree <bundle> <file count> <total bytes> <seed>
//       writes a bundle-like tree: two thirds text-like files, one third random bytes,
//       in nested folders, a few executables and links.
//   install_bench place <source bundle> <applications folder> <journal folder>
//       puts the source at <applications folder>/<its name> as the installer does,
//       over what is there; exit status 0 on success.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_shell/auto_updater/bundle_swap.h"
#include "app_shell/auto_updater/install_journal.h"
#include "bundle_tree.h"
#include "platform/file_manager.h"

namespace {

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
    bench::MakeBundleTree(argv[2], std::atol(argv[3]), std::atoll(argv[4]),
                          static_cast<unsigned>(std::atol(argv[5])), bench::TreeLayout{60, 9});
    return 0;
  }
  if (verb == "place" && argc == 5) return Place(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: install_bench make-tree <bundle> <files> <bytes> <seed>\n"
               "       install_bench place <source bundle> <applications> <journal folder>\n");
  return 2;
}
