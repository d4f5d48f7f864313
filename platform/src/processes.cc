#include "platform/processes.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder with its links resolved and no trailing slash, as /proc names executables.
std::string CanonicalFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  std::string path = ::realpath(folder.c_str(), resolved) != nullptr ? resolved : folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool IsProcessAlive(int64_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A process that ended but was not reaped yet (its parent died, and the one that
  // inherited it is slow to reap) runs no more.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

std::vector<int64_t> ProcessesWithArguments(const std::vector<std::string>& arguments) {
  std::vector<int64_t> found;
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long long pid = ::strtoll(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string argument; std::getline(in, argument, '\0');) argv.push_back(argument);
    bool all = !argv.empty();
    for (const std::string& wanted : arguments) {
      all = all && std::find(argv.begin(), argv.end(), wanted) != argv.end();
    }
    if (all) found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<int64_t> ProcessesRunningFrom(const std::string& folder) {
  std::vector<int64_t> found;
  const std::string prefix = CanonicalFolder(folder) + "/";
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long long pid = ::strtoll(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    const std::string executable(target, static_cast<size_t>(n));
    if (executable.compare(0, prefix.size(), prefix) == 0) found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace platform
