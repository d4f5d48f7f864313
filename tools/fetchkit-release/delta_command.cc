/*
 * Implements the release tool's delta command in two modes. Both unpack the old and new packages
 * into one scratch folder and find the bundle folder in each. Without --verify it builds a delta
 * file from old to new with CreateDelta and prints its size against the new package along with
 * per-file counts. With --verify it applies a given delta to the old bundle in a staging folder
 * and compares the result with the new bundle, entry by entry. Argument and setup errors return 2
 * through Fail; a refused verification prints a line and returns 1.
 */
#include "delta_command.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/delta/delta_apply.h"
#include "app_shell/delta/delta_create.h"
#include "app_shell/delta/sha256.h"
#include "runtime/file_path.h"
#include "runtime/file_util.h"
#include "runtime/zip_reader.h"

namespace release_tool {
namespace {

// Exit code 2 marks usage and setup errors, apart from 1, which Delta returns when verification
// refuses a delta.
int Fail(const std::string& message) {
  std::fprintf(stderr, "fetchkit-release: %s\n", message.c_str());
  return 2;
}

// A folder of our own under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp fills in the XXXXXX; on failure path_ stays empty and valid() reports false, which
    // Delta checks before any Join.
    std::string pattern = runtime::GetTempDir().Append("fetchkit-delta-XXXXXX").value();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    // A destructor cannot change the exit code, so a removal failure only prints a warning.
    if (!path_.empty() && !runtime::DeletePathRecursively(runtime::FilePath(path_))) {
      std::fprintf(stderr, "fetchkit-release: cannot remove %s\n", path_.c_str());
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool valid() const { return !path_.empty(); }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The names in `folder`, sorted bytewise; nullopt when it cannot be read.
std::optional<std::vector<std::string>> NamesIn(const std::string& folder) {
  // closedir is the deleter, so the directory is closed on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Sorting makes the order independent of the order readdir returns names in.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  // lstat: a link to a folder does not count as a folder, so a top-level link is never picked as
  // the bundle.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Extracts `package` into `folder` and finds its bundle: the one folder at the top, else
// the one ".app" folder there.
std::optional<std::string> ExtractBundle(const std::string& package, const std::string& folder,
                                         std::string* error) {
  if (!runtime::Unzip(package, folder)) {
    *error = "cannot extract " + package + " (a zip package or disk image is expected)";
    return std::nullopt;
  }
  const std::optional<std::vector<std::string>> names = NamesIn(folder);
  std::vector<std::string> folders;
  std::vector<std::string> apps;
  // An unreadable folder counts as empty and so ends in the "no single bundle folder" error.
  for (const std::string& name : names.value_or(std::vector<std::string>())) {
    if (!IsFolder(folder + "/" + name)) continue;
    folders.push_back(name);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) apps.push_back(name);
  }
  // For example, a top level holding the folders "Kit.app" and "Extras" has two folders but one
  // ".app", so Kit.app is chosen. The size > 4 test keeps a folder named just ".app" out.
  if (folders.size() == 1) return folder + "/" + folders.front();
  if (apps.size() == 1) return folder + "/" + apps.front();
  *error = package + " holds no single bundle folder at its top";
  return std::nullopt;
}

// Empty when the trees at `a` and `b` hold the same paths with the same kinds, permission
// bits, contents and link targets; else the first difference.
std::string CompareTrees(const std::string& a, const std::string& b, const std::string& path) {
  // An empty path stands for the two roots themselves.
  const std::string left = path.empty() ? a : a + "/" + path;
  const std::string right = path.empty() ? b : b + "/" + path;
  struct stat l {
  }, r{};
  // `a` is the tree being checked (in Delta, the built staging tree) and `b` the reference, which
  // the two messages reflect.
  if (::lstat(left.c_str(), &l) != 0) return path + " is missing from the built bundle";
  if (::lstat(right.c_str(), &r) != 0) return path + " is not in the new bundle";
  const std::string shown = path.empty() ? "the bundle folder" : path;
  // S_IFMT keeps only the kind bits: file, folder, link and so on.
  if ((l.st_mode & S_IFMT) != (r.st_mode & S_IFMT)) return shown + " is of another kind";
  if (S_ISLNK(l.st_mode)) {
    std::string targets[2];
    for (int i = 0; i < 2; ++i) {
      char buffer[4096];
      // readlink does not add a terminating NUL and returns -1 on error; a failed read gives an
      // empty target.
      const ssize_t size = ::readlink(i == 0 ? left.c_str() : right.c_str(), buffer, sizeof buffer);
      targets[i].assign(buffer, size > 0 ? static_cast<size_t>(size) : 0);
    }
    return targets[0] == targets[1] ? std::string() : shown + " links elsewhere";
  }
  // The root's own mode is not compared; every entry below it must match exactly.
  if (!path.empty() && (l.st_mode & 07777) != (r.st_mode & 07777)) {
    return shown + " has another mode";
  }
  if (S_ISREG(l.st_mode)) {
    // Sizes are compared first, before any content is hashed.
    if (l.st_size != r.st_size) return shown + " has another size";
    const auto left_digest = app_shell::delta::Sha256OfFile(left);
    const auto right_digest = app_shell::delta::Sha256OfFile(right);
    // A digest that cannot be computed counts as a difference.
    if (!left_digest || !right_digest || *left_digest != *right_digest) {
      return shown + " has other content";
    }
    return std::string();
  }
  const auto left_names = NamesIn(left);
  const auto right_names = NamesIn(right);
  if (!left_names || !right_names) return "cannot read " + shown;
  // The two name lists are merged, sorted and deduplicated, so a name found on one side only
  // reaches the "missing" checks in the recursive call. For example, left {a, c} and right {a, b}
  // give {a, b, c}, and "b" is reported as missing from the built bundle. The walk stops at the
  // first difference.
  std::vector<std::string> all = *left_names;
  all.insert(all.end(), right_names->begin(), right_names->end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (const std::string& name : all) {
    const std::string difference = CompareTrees(a, b, path.empty() ? name : path + "/" + name);
    if (!difference.empty()) return difference;
  }
  return std::string();
}

// "4.1 MB", or "12.3 kB" below a megabyte (decimal units, as file managers show sizes).
std::string SizeText(uint64_t bytes) {
  char text[32];
  const double size = static_cast<double>(bytes);
  // For example, 4100000 bytes shows as "4.1 MB" and 12345 bytes as "12.3 kB".
  if (bytes >= 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f MB", size / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f kB", size / 1e3);
  }
  return text;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int Delta(const CommandLine& line) {
  const std::optional<std::string> from = line.Get("from");
  const std::optional<std::string> to = line.Get("to");
  const bool verify = line.Has("verify");
  const std::optional<std::string> output = line.Get("o");
  if (!from || !to) return Fail("delta needs --from and --to");
  // Verifying takes exactly one positional argument, the delta file, and no -o; creating needs -o
  // and no positional argument.
  if (verify ? (output || line.positional().size() != 1)
             : (!output || !line.positional().empty())) {
    return Fail(verify ? "delta --verify takes the delta file, not -o"
                       : "delta needs -o DELTA and no other file");
  }
  // The old, new and built trees all live in the scratch folder and are removed on every return
  // from Delta.
  const ScratchFolder scratch;
  if (!scratch.valid()) return Fail("cannot create a temporary folder");

  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const std::optional<std::string> old_bundle = ExtractBundle(*from, scratch.Join("old"), &error);
  if (!old_bundle) return Fail(error);
  const std::optional<std::string> new_bundle = ExtractBundle(*to, scratch.Join("new"), &error);
  if (!new_bundle) return Fail(error);
  // Extraction time is taken before the modes split, but only the create mode reports it.
  const double extracted = SecondsSince(start);

  if (verify) {
    const std::string& delta = line.positional()[0];
    // The staging path is inside the scratch folder, so the built tree is removed with it.
    const std::string staging = scratch.Join("built");
    const app_shell::delta::ApplyResult result =
        app_shell::delta::ApplyDelta(delta, *old_bundle, staging);
    if (!result.ok) {
      std::printf("refused: %s\n", result.reason.c_str());
      return 1;
    }
    // The staging tree is passed first, so "missing from the built bundle" names what applying the
    // delta failed to produce.
    if (const std::string difference = CompareTrees(staging, *new_bundle, "");
        !difference.empty()) {
      std::printf("refused: %s\n", difference.c_str());
      return 1;
    }
    std::printf("ok: the delta builds the bundle of %s from that of %s\n", to->c_str(),
                from->c_str());
    return 0;
  }

  const auto created_at = std::chrono::steady_clock::now();
  app_shell::delta::DeltaStats stats;
  if (!app_shell::delta::CreateDelta(*old_bundle, *new_bundle, *output, &stats, &error)) {
    return Fail(error);
  }
  const double created = SecondsSince(created_at);
  struct stat package {};
  // The size is that of the --to package file itself, not of the extracted bundle; zero is
  // rejected because it is the divisor below.
  if (::stat(to->c_str(), &package) != 0 || package.st_size <= 0) return Fail("cannot read " + *to);
  const uint64_t package_bytes = static_cast<uint64_t>(package.st_size);
  // For example, 410000 delta bytes against a 4100000-byte package print "delta: 410.0 kB, 10.0 %
  // of the 4.1 MB package".
  std::printf("delta: %s, %.1f %% of the %s package\n", SizeText(stats.delta_bytes).c_str(),
              100.0 * static_cast<double>(stats.delta_bytes) / static_cast<double>(package_bytes),
              SizeText(package_bytes).c_str());
  std::printf(
      "files: %llu unchanged (%llu moved), %llu patched, %llu new, %llu removed\n",
      static_cast<unsigned long long>(stats.unchanged),
      static_cast<unsigned long long>(stats.moved), static_cast<unsigned long long>(stats.patched),
      static_cast<unsigned long long>(stats.added), static_cast<unsigned long long>(stats.removed));
  // The total adds extraction and creation; extraction is also shown on its own.
  std::printf("created in %.2f s (%.2f s extracting the packages)\n", created + extracted,
              extracted);
  return 0;
}

}  // namespace release_tool
