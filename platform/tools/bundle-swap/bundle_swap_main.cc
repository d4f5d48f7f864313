// The installer's own helper for the renames it must do with administrator rights:
// swapping the installed bundle with its staged replacement in one step, and renaming
// without replacing. It ships with the installer and runs through the privileged
// launcher; on macOS it swaps with the system's swap call, here with the kernel's.
//
//   bundle-swap exchange <a> <b>   exit 0, 1 on failure, 3 when the file system cannot swap
//   bundle-swap rename <from> <to> exit 0, 1 on failure (also when <to> exists)
#include <iostream>
#include <string>

#include "platform/atomic_rename.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kCannotSwap = 3;

int Usage() {
  std::cerr << "Usage: bundle-swap exchange <a> <b>\n"
               "       bundle-swap rename <from> <to>\n";
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const std::string verb = argv[1];
  platform::FileError error;
  if (verb == "exchange") {
    error = platform::ExchangePaths(argv[2], argv[3]);
    if (platform::IsExchangeUnsupported(error)) return kCannotSwap;
  } else if (verb == "rename") {
    error = platform::RenameNoReplace(argv[2], argv[3]);
  } else {
    return Usage();
  }
  if (error.ok()) return 0;
  std::cerr << "bundle-swap: " << verb << " failed - " << error.reason << "\n";
  return kFailed;
}
