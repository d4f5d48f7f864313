// Arbitrary bytes as a zip archive: written to a file in a temporary folder of this process,
// extracted into a fresh folder beside it, which is removed again afterwards. Nothing may
// land outside the extraction folder.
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

void Check(bool condition) {
  if (!condition) std::abort();
}

// The process's scratch folder; removed when the fuzzer exits normally.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zip-fuzz-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string archive() const { return root_ + "/input.zip"; }
  std::string output() const { return root_ + "/out"; }
  // Everything in the scratch folder besides the archive and the extraction folder.
  bool OnlyOwnEntries() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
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
  std::string comment;
  runtime::ReadZipComment(scratch.archive(), &comment);
  Check(comment.size() <= size);
  Check(scratch.OnlyOwnEntries());

  std::error_code error;
  std::filesystem::remove_all(scratch.output(), error);
  Check(!error);
  return 0;
}
