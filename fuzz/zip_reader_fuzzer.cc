// Arbitrary bytes as a zip archive: written to a file in a temporary folder of this process,
// extracted into a fresh folder beside it, which is removed again afterwards. Nothing may
// land outside the extraction folder, and no link left in it, also after a refused archive,
// may lead outside it.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/zip_reader.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool LinksStayInside(const std::string& folder) {
  std::error_code error;
  const fs::path base = fs::canonical(folder, error);
  if (error) return true;  // Nothing was extracted.
  for (auto it = fs::recursive_directory_iterator(base, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code link_error;
    if (!it->is_symlink(link_error)) continue;
    const fs::path target = fs::weakly_canonical(it->path(), link_error);
    if (link_error) continue;  // A loop: it leads nowhere.
    const fs::path relative = target.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return false;
  }
  return true;
}

// The process's scratch folder; removed when the fuzzer exits normally.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zip-fuzz-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string archive() const { return root_ + "/input.zip"; }
  std::string output() const { return root_ + "/out"; }
  // Everything in the scratch folder besides the archive and the extraction folder.
  bool OnlyOwnEntries() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_, error)) {
      const std::string name = entry.path().filename().string();
      if (name != "input.zip" && name != "out") return false;
    }
    return !error;
  }

 private:
  std::string root_;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& scratch = TheScratch();
  {
    std::ofstream file(scratch.archive(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(static_cast<bool>(file.flush()));
  }
  runtime::Unzip(scratch.archive(), scratch.output());
  Check(LinksStayInside(scratch.output()));
  std::string comment;
  runtime::ReadZipComment(scratch.archive(), &comment);
  Check(comment.size() <= size);
  Check(scratch.OnlyOwnEntries());

  std::error_code error;
  fs::remove_all(scratch.output(), error);
  Check(!error);
  return 0;
}
